"""The built plug-in in xpsim-run, stopped while its network thread works on one large answer of the
hostile service (hostile_service.py with --gate): the service lets the worker's first nearest answer
through, says when it has begun or finished sending it, and the stop comes once the thread has
spent a few milliseconds of processor time on it. Used by the hostile xpsim tests and the net
benchmark.

The figures of a run: the stop's wall time as xpsim measured it, and the processor time the network
thread ("Stoplume-net") spent after the stop began, read from the kernel's schedstat of the thread.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTILE = os.path.join(HERE, "hostile_service.py")
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "service"))
from stubctl import ends_with_this_process  # noqa: E402
WAIT_S = 90.0

# mode: (the service's arguments, what the answer has done before the stop: "sending" (its first
# piece is with the plug-in) or "sent" (the whole of it), and the network thread's processor time
# in ms spent on it then). The answers are the largest the plug-in's bounds let through.
BUSY_CASES = {
    "gzip": (["--bomb-mib", "1024"], "sending", 2.0),
    "huge": (["--huge-mib", "100"], "sending", 2.0),
    "many-nodes": (["--nodes", "300000"], "sent", 50.0),
    "many-holds": (["--holds", "60000"], "sent", 50.0),
}


def scenario(last):
    """The xpsim scenario: the aircraft on the ground at the hostile service's airport, then last."""
    return {"dt": 0.1, "realtime": True, "steps": [
        {"terrain": {"flat": 100.0}},
        {"set": {"name": "sim/flightmodel/position/latitude", "double": 50.0333}},
        {"set": {"name": "sim/flightmodel/position/longitude", "double": 8.5706}},
        {"set": {"name": "sim/flightmodel/position/y_agl", "float": 5.0}},
        last]}


def _worker_stat(pid):
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() == "Stoplume-net":
                    return f"/proc/{pid}/task/{tid}/schedstat"
        except OSError:
            pass
    return None


def _cpu_ms(stat):
    try:
        with open(stat) as f:
            return int(f.read().split()[0]) / 1e6
    except (OSError, ValueError, IndexError):
        return -1.0


def _until(done, what, proc):
    end = time.monotonic() + WAIT_S
    while not done():
        if proc.poll() is not None:
            raise RuntimeError(f"xpsim-run ended before {what}")
        if time.monotonic() > end:
            raise RuntimeError(f"waited {WAIT_S} s for {what}")
        time.sleep(0.0005)


def stop_inside_step(runner, xpl, mode):
    """One run; returns {"stopMs", "cpuAfterMs", "report", "returncode", "stderr"}."""
    args, when, into_ms = BUSY_CASES[mode]
    svc = subprocess.Popen([sys.executable, HOSTILE, "--mode", mode, "--gate"] + args,
                           stdout=subprocess.PIPE, text=True, preexec_fn=ends_with_this_process())
    try:
        line = svc.stdout.readline()
        if not line.startswith("listening on 127.0.0.1:"):
            raise RuntimeError("the hostile service did not start")
        base = "http://127.0.0.1:" + line.rsplit(":", 1)[1].strip()

        def count(kind):
            with urllib.request.urlopen(base + "/_hostile/count", timeout=10) as r:
                return json.load(r)[kind]

        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as etc:
            settings = os.path.join(etc, "settings.json")
            with open(settings, "w") as f:
                json.dump({"server_enabled": True, "server_host": "127.0.0.1", "server_port": int(base.rsplit(":", 1)[1]),
                           "dusk_pct": 20, "ftg_dusk_pct": 20}, f)
            flag = os.path.join(etc, "stop-now")
            plan = os.path.join(etc, "scenario.json")
            with open(plan, "w") as f:
                json.dump(scenario({"untilFile": flag, "timeout": WAIT_S}), f)
            proc = subprocess.Popen([runner, "--xpl", xpl, "--root", root, "--settings", settings, "--scenario", plan],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                    preexec_fn=ends_with_this_process())
            try:
                _until(lambda: count("gated") >= 1, "the worker's nearest request at the gate", proc)
                stat = _worker_stat(proc.pid)
                if stat is None or _cpu_ms(stat) < 0:
                    raise RuntimeError("no schedstat for the network thread")
                urllib.request.urlopen(base + "/_hostile/go", timeout=10).close()
                _until(lambda: count(when) >= 1, f"the answer {when}", proc)
                at = _cpu_ms(stat)
                _until(lambda: _cpu_ms(stat) >= at + into_ms, "the network thread at work", proc)
                # (when, the thread's processor time then); the last figure before it ends is its total
                samples = [(time.monotonic(), _cpu_ms(stat))]
                open(flag, "w").close()
                while proc.poll() is None:
                    v = _cpu_ms(stat)
                    if v < 0:
                        break
                    samples.append((time.monotonic(), v))
                    time.sleep(0.0005)
                _, stderr = proc.communicate(timeout=240)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.communicate()
            with open(os.path.join(root, "report.json")) as f:
                report = json.load(f)
        # xpsim does its own work between the file and the stop (the instances' map): the figure
        # counts from the last sample taken before the stop began
        began = report["timing"]["stopAtS"]
        at_stop = max([c for t, c in samples if t <= began] or [samples[0][1]])
        return {"stopMs": report["timing"]["stopMs"], "cpuAfterMs": samples[-1][1] - at_stop, "report": report,
                "returncode": proc.returncode, "stderr": stderr}
    finally:
        svc.terminate()
        svc.wait(timeout=10)
        svc.stdout.close()
