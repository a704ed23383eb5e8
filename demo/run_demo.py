"""The demo: a controller switches stop bars on the stand-in web service and the plug-in, running
in the stand-in simulator, follows. Starts the service with the demo airport, points the plug-in at
it, runs the scenario and prints what changed at each step, with a map of the lights and a picture
of the control panel at each step."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "service"))
from stubctl import StubService  # noqa: E402


def describe(counts):
    return ", ".join(f"{n} {name}" for name, n in sorted(counts.items())) or "nothing"


def run(build, out, scenario):
    os.makedirs(out, exist_ok=True)
    with StubService(data=os.path.join(HERE, "airport.json")) as svc:
        with open(os.path.join(HERE, "settings.json")) as f:
            settings = json.load(f)
        settings["server_port"] = svc.port
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(settings, f)
            settings_path = f.name
        try:
            proc = subprocess.run(
                [os.path.join(build, "sim", "xpsim-run"), "--xpl", os.path.join(build, "lin_x64", "Stoplume.xpl"),
                 "--root", os.path.join(out, "xplane"), "--scenario", scenario, "--settings", settings_path,
                 "--tree", os.path.join(HERE, "tree"), "--service", svc.base_url, "--report", out],
                capture_output=True, text=True, timeout=300)
        finally:
            os.unlink(settings_path)
    if proc.stderr:
        sys.stderr.write(proc.stderr)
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
# accepts on the card (a click through the simulator's mouse), and the greens lead along the
# assigned route up to the next lit stop bar; after the session the card offers the reload.
FTG_SCENARIO = os.path.join(HERE, "ftg_scenario.json")


def run_ftg(build, out):
    """Runs the Follow-the-Greens part into out/ftg; returns the exit code and the report."""
    return run(build, os.path.join(out, "ftg"), FTG_SCENARIO)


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
    return rc or ftg_rc


if __name__ == "__main__":
    sys.exit(main())
