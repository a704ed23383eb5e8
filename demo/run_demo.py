"""The demo: a controller switches stop bars on the stand-in web service and the plug-in, running
in the stand-in simulator, follows. Starts the service with the demo airport, points the plug-in at
it, runs the scenario and prints what changed at each step, with a map of the lights and a picture
of the control panel at each step."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "service"))
from stubctl import StubService, ends_with_this_process  # noqa: E402


def describe(counts):
    return ", ".join(f"{n} {name}" for name, n in sorted(counts.items())) or "nothing"


# How long a simulator run may take. A run is watched through the frame count xpsim-run writes:
# one whose count stands still for STALL_S (or for twice its scenario's longest step, when that is
# longer) is stuck and is stopped; one still advancing frames runs on, however busy the machine,
# up to HARD_CAP_S, far inside the 90 minutes a CI run has for everything.
STALL_S = 120
HARD_CAP_S = 1200


def scenario_seconds(path):
    """The scenario's own length in seconds of its clock, and its longest step."""
    try:
        with open(path) as f:
            sc = json.load(f)
    except (OSError, ValueError):
        return 0.0, 0.0
    dt = float(sc.get("dt", 1.0 / 60.0))
    steps = sc.get("steps") or [{"frames": sc.get("frames", 300)}]
    lengths = []
    for st in steps:
        n = float(st.get("frames", 0)) * dt + float(st.get("seconds", 0))
        n += float(st.get("timeout", 0)) if "untilLog" in st else 0.0
        n += float((st.get("reloadScript") or {}).get("stall", 0))
        lengths.append(n)
    return sum(lengths), max(lengths, default=0.0)


class RunStuck(RuntimeError):
    pass


def frames_so_far(progress):
    try:
        with open(progress) as f:
            return int(f.read().strip() or -1)
    except (OSError, ValueError):
        return -1


def wait_for_run(proc, progress, scenario, stall_s=None, hard_cap_s=None):
    """Waits for xpsim-run while it makes progress; stops it and raises RunStuck when its frame
    count stood still too long or the hard cap passed. Returns its exit code."""
    total, longest = scenario_seconds(scenario)
    stall = stall_s if stall_s is not None else max(STALL_S, 2 * longest)
    cap = hard_cap_s if hard_cap_s is not None else HARD_CAP_S
    start = last_move = time.monotonic()
    last = -1
    while True:
        try:
            return proc.wait(timeout=0.5)
        except subprocess.TimeoutExpired:
            pass
        now = time.monotonic()
        frames = frames_so_far(progress)
        if frames > last:
            last, last_move = frames, now
        why = None
        if now - last_move > stall:
            why = f"no frame for {stall:.0f} s (at frame {last})"
        elif now - start > cap:
            why = f"still running after the hard cap of {cap:.0f} s (at frame {last})"
        if why:
            proc.kill()
            proc.wait()
            raise RunStuck(f"xpsim-run on {os.path.basename(scenario)} ({total:.0f} s of scenario) stopped: {why}")


def run(build, out, scenario, tree=None, settings_over=None, appdata=""):
    """Runs a scenario into out. The plug-in's per-user folder (APPDATA, where the xPilot bridge's
    files live) is appdata; empty gives it none, so that no run reaches the user's own."""
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ, APPDATA=appdata)
    with StubService(data=os.path.join(HERE, "airport.json")) as svc:
        with open(os.path.join(HERE, "settings.json")) as f:
            settings = json.load(f)
        settings.update(settings_over or {})
        settings["server_port"] = svc.port
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(settings, f)
            settings_path = f.name
        progress = os.path.join(out, "progress.txt")
        try:
            with tempfile.TemporaryFile("w+") as err:
                proc = subprocess.Popen(
                    [os.path.join(build, "sim", "xpsim-run"), "--xpl", os.path.join(build, "lin_x64", "Stoplume.xpl"),
                     "--root", os.path.join(out, "xplane"), "--scenario", scenario, "--settings", settings_path,
                     "--tree", tree or os.path.join(HERE, "tree"), "--service", svc.base_url, "--report", out,
                     "--progress", progress],
                    stdout=subprocess.DEVNULL, stderr=err, text=True, env=env, preexec_fn=ends_with_this_process())
                try:
                    wait_for_run(proc, progress, scenario)
                finally:
                    err.seek(0)
                    sys.stderr.write(err.read())
        finally:
            os.unlink(settings_path)
            if os.path.exists(progress):
                os.unlink(progress)
    with open(os.path.join(out, "report.json")) as f:
        return proc.returncode, json.load(f)


def print_report(report, out):
    ident = report["identity"]
    print(f"plug-in: {ident['name']} ({ident['signature']}): {ident['description']}")
    for snap in report["snapshots"]:
        print(f"step {snap['name']}: {snap['note']}")
        print(f"  instances: {describe(snap['counts'])}; picture {os.path.join(out, snap['picture'])}")
        if snap.get("panelPicture"):
            print(f"  control panel: {os.path.join(out, snap['panelPicture'])}")
        if snap.get("cardPicture"):
            print(f"  FTG card: {os.path.join(out, snap['cardPicture'])}")
    reloads = report.get("sceneryReloads", {})
    if reloads.get("performed"):
        print(f"scenery reloads: {reloads['performed']}; go-aheads the xPilot bridge took: "
              f"{', '.join(report.get('bridgeGoAheads', [])) or 'none'}")
    print("log (Stoplume lines):")
    for line in report["log"]:
        print(f"  {line}")
    if report.get("stepError"):
        print(f"scenario stopped: {report['stepError']}")
    if not report.get("gl", {}).get("available", True):
        print(f"control panel pictures: none (no headless OpenGL: {report['gl']['why']})")
    v = report["violations"]
    leaks = report["leaks"]
    print("violations: " + ("none" if not v else "; ".join(v)))
    print("leaks: " + ("none" if not leaks else "; ".join(leaks)))


# --- Follow the Greens: the ground controller asks the pilot to follow the greens, the pilot
# accepts on the card (a click through the simulator's mouse) with a cut of the airport's taxiway
# lights and a scenery reload, and the greens lead along the assigned route up to the next lit
# stop bar; after the session the card offers the reload that restores the airport, that reload
# drops the pilot client's link, and the stand-in xPilot bridge (its files under out/ftg/appdata)
# puts the session back.
FTG_SCENARIO = os.path.join(HERE, "ftg_scenario.json")


def run_ftg(build, out):
    """Runs the Follow-the-Greens part into out/ftg; returns the exit code and the report."""
    ftg = os.path.join(out, "ftg")
    return run(build, ftg, FTG_SCENARIO, appdata=os.path.join(ftg, "appdata"))


# --- The put-back: the Stoplume Launcher took the demo airport's taxiway lights out of its apt.dat
# and left its list of them; the plug-in puts them back around the aircraft while nobody controls
# them. A run of its own, written to <out>/putback/.
PUTBACK = os.path.join(HERE, "putback")


def run_putback(build, out):
    """Runs the put-back scenario with the launcher's files in the plug-in folder; returns the
    exit code, the report and the folder it was written to."""
    out = os.path.join(out, "putback")
    tree = tempfile.mkdtemp(prefix="stoplume-putback-")
    try:
        shutil.copytree(os.path.join(HERE, "tree"), tree, dirs_exist_ok=True)
        plugin = os.path.join(tree, "Resources", "plugins", "Stoplume")
        os.makedirs(plugin, exist_ok=True)
        shutil.copy(os.path.join(PUTBACK, "slm_taken.json"), plugin)
        apt = os.path.join(out, "xplane", "Custom Scenery", "Demo - ZDMO Demo Field", "Earth nav data", "apt.dat")
        with open(os.path.join(plugin, "ftg_manifest.json"), "w") as f:
            json.dump([{"icao": "ZDMO", "owner": "launcher", "file": apt}], f, indent=1)
        rc, report = run(build, out, os.path.join(PUTBACK, "scenario.json"), tree=tree,
                         settings_over={"taxi_putback_radius_m": 500})
    finally:
        shutil.rmtree(tree, ignore_errors=True)
    return rc, report, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", default="out/demo")
    ap.add_argument("--scenario", default=os.path.join(HERE, "scenario.json"))
    a = ap.parse_args()
    rc, report = run(os.path.abspath(a.build), os.path.abspath(a.out), a.scenario)
    print_report(report, a.out)
    print("Follow the Greens:")
    ftg_rc, ftg_report = run_ftg(os.path.abspath(a.build), os.path.abspath(a.out))
    print_report(ftg_report, os.path.join(a.out, "ftg"))
    print()
    print("put-back of the launcher's runs:")
    prc, preport, pout = run_putback(os.path.abspath(a.build), os.path.abspath(a.out))
    print_report(preport, pout)
    return rc or ftg_rc or prc


if __name__ == "__main__":
    sys.exit(main())
