"""The idle network thread: the plug-in in xpsim follows the demo airport on the stand-in service
while nothing changes there; over a window of seconds, counts the network thread's wake-ups (its
context switches, read from /proc) and the requests it made (the stand-in's log), and prints both
with the requests. A request's transfer wakes about once a second while it waits (to see the stop
flag), so a held long poll accounts for nearly one wake-up a second by itself."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "service"))
from stubctl import StubService  # noqa: E402

THREAD = "Stoplume-net"


def switches(pid):
    """The network thread's voluntary + involuntary context switches, or None while it is absent."""
    task = f"/proc/{pid}/task"
    try:
        tids = os.listdir(task)
    except OSError:
        return None
    for tid in tids:
        try:
            with open(f"{task}/{tid}/comm") as f:
                if f.read().strip() != THREAD:
                    continue
            n = 0
            with open(f"{task}/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        n += int(line.split()[1])
            return n
        except OSError:
            continue
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.environ.get("STOPLUME_BUILD_DIR", "build"))
    ap.add_argument("--seconds", type=float, default=30.0)
    args = ap.parse_args()
    demo = os.path.join(ROOT, "demo")
    with open(os.path.join(demo, "scenario.json")) as f:
        scen = json.load(f)
    # the demo's set-up up to the first document, then the quiet window and a margin
    steps = []
    for s in scen["steps"]:
        steps.append(s)
        if "untilLog" in s:
            break
    steps.append({"seconds": args.seconds + 15.0})
    scen["steps"] = steps
    with tempfile.TemporaryDirectory() as out, StubService(data=os.path.join(demo, "airport.json")) as svc:
        with open(os.path.join(demo, "settings.json")) as f:
            settings = json.load(f)
        settings["server_port"] = svc.port
        sp, scp = os.path.join(out, "settings.json"), os.path.join(out, "scenario.json")
        with open(sp, "w") as f:
            json.dump(settings, f)
        with open(scp, "w") as f:
            json.dump(scen, f)
        proc = subprocess.Popen(
            [os.path.join(args.build, "sim", "xpsim-run"), "--xpl", os.path.join(args.build, "lin_x64", "Stoplume.xpl"),
             "--root", os.path.join(out, "xplane"), "--scenario", scp, "--settings", sp,
             "--tree", os.path.join(demo, "tree"), "--service", svc.base_url, "--report", out],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, APPDATA=""))
        try:
            deadline = time.monotonic() + 120
            while not any("/nearest" in r.get("path", "") or "/airport" in r.get("path", "")
                          for r in svc.requests()):
                if time.monotonic() > deadline or proc.poll() is not None:
                    print("idle network: the plug-in never reached the service", file=sys.stderr)
                    return 1
                time.sleep(0.2)
            time.sleep(10.0)  # past the first document and its follow-ups
            n0, r0, t0 = switches(proc.pid), len(svc.requests()), time.monotonic()
            time.sleep(args.seconds)
            n1, t1 = switches(proc.pid), time.monotonic()
            window = svc.requests()[r0:]
            r1 = r0 + len(window)
        finally:
            proc.kill()
            proc.wait()
    if n0 is None or n1 is None:
        print(f"idle network: no thread named {THREAD}", file=sys.stderr)
        return 1
    span = t1 - t0
    wakes, reqs = n1 - n0, r1 - r0
    print(f"idle network thread: {wakes} wake-ups and {reqs} requests in {span:.1f} s: "
          f"{wakes / span:.2f} wake-ups a second, {reqs / span:.2f} requests a second")
    for r in window:
        print(f"  {r.get('method', '')} {r.get('path', '')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
