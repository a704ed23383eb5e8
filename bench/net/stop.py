"""The stop while the network thread waits on a silent service: the built plug-in in xpsim follows
the hostile service's "stall-live" mode (a good document, then live polls that are never answered)
and is stopped at several moments into the held poll; prints the stop's time of each run and the
worst (target: the stop never waits over a second, whatever the service does)."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
HOSTILE = os.path.join(ROOT, "tests", "unit", "net", "hostile_service.py")


def one_run(build, wait_s):
    svc = subprocess.Popen([sys.executable, HOSTILE, "--mode", "stall-live"], stdout=subprocess.PIPE, text=True)
    try:
        line = svc.stdout.readline()
        if not line.startswith("listening on 127.0.0.1:"):
            raise RuntimeError("the hostile service did not start")
        port = int(line.rsplit(":", 1)[1])
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as etc:
            settings = os.path.join(etc, "settings.json")
            with open(settings, "w") as f:
                json.dump({"server_enabled": True, "server_host": "127.0.0.1", "server_port": port}, f)
            plan = os.path.join(etc, "scenario.json")
            with open(plan, "w") as f:
                json.dump({"dt": 0.1, "realtime": True, "steps": [
                    {"terrain": {"flat": 100.0}},
                    {"set": {"name": "sim/flightmodel/position/latitude", "double": 50.0333}},
                    {"set": {"name": "sim/flightmodel/position/longitude", "double": 8.5706}},
                    {"set": {"name": "sim/flightmodel/position/y_agl", "float": 5.0}},
                    {"seconds": wait_s}]}, f)
            subprocess.run([os.path.join(build, "sim", "xpsim-run"), "--xpl", os.path.join(build, "lin_x64", "Stoplume.xpl"),
                            "--root", root, "--settings", settings, "--scenario", plan],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
            with open(os.path.join(root, "report.json")) as f:
                return json.load(f)["timing"]["stopMs"]
    finally:
        svc.terminate()
        svc.wait(timeout=10)
        svc.stdout.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.environ.get("STOPLUME_BUILD_DIR", "build"))
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    # the first live poll is held from about 3 s on; the runs stop at moments a fifth of a second apart
    times = [one_run(args.build, 6.0 + 0.2 * i) for i in range(args.runs)]
    for i, ms in enumerate(times):
        print(f"  stop {6.0 + 0.2 * i:.1f} s in: {ms:.1f} ms")
    print(f"stop during a held live poll: worst {max(times):.1f} ms of {len(times)} runs (target: at most 1000 ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
