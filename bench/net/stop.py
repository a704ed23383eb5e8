"""The stop while the network thread is busy: the built plug-in in xpsim is stopped
- at several moments into a live poll that a silent service holds ("stall-live"), and
- inside the network thread's step on a large answer of the hostile service, several times for each
  case: a gzip bomb inflating into the write callback, an answer of 100 MiB coming in, the parse of
  one hold of 300,000 nodes and of 60,000 holds (tests/unit/net/hostile_stop.py stops it once the
  thread has worked on the answer for a few milliseconds).
Prints the stop's time of each run (and, for the busy steps, the processor time the thread spent
after the stop began) and the worst (targets: a stop during a held poll never waits over a second;
one inside a busy step at most 100 ms)."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
HOSTILE = os.path.join(ROOT, "tests", "unit", "net", "hostile_service.py")
sys.path.insert(0, os.path.join(ROOT, "tests", "unit", "net"))
import hostile_stop  # noqa: E402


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
                json.dump(hostile_stop.scenario({"seconds": wait_s}), f)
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
    ap.add_argument("--busy-runs", type=int, default=4, help="stops inside the busy step of each case")
    args = ap.parse_args()
    # the first live poll is held from about 3 s on; the runs stop at moments a fifth of a second apart
    times = [one_run(args.build, 6.0 + 0.2 * i) for i in range(args.runs)]
    for i, ms in enumerate(times):
        print(f"  stop {6.0 + 0.2 * i:.1f} s in: {ms:.1f} ms")
    print(f"stop during a held live poll: worst {max(times):.1f} ms of {len(times)} runs (target: at most 1000 ms)")
    runner = os.path.join(args.build, "sim", "xpsim-run")
    xpl = os.path.join(args.build, "lin_x64", "Stoplume.xpl")
    worst = 0.0
    for mode in hostile_stop.BUSY_CASES:
        runs = [hostile_stop.stop_inside_step(runner, xpl, mode) for _ in range(args.busy_runs)]
        stops = [r["stopMs"] for r in runs]
        cpus = [r["cpuAfterMs"] for r in runs]
        worst = max(worst, max(stops))
        print(f"  {mode}: stops " + ", ".join(f"{ms:.1f}" for ms in stops) + " ms; the thread's processor time after "
              "the stop " + ", ".join(f"{ms:.1f}" for ms in cpus) + " ms")
    print(f"stop inside the network thread's busy step: worst {worst:.1f} ms of {args.busy_runs} runs per case "
          "(target: at most 100 ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
