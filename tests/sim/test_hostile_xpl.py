"""The built Stoplume.xpl in xpsim against a hostile web service on loopback, one way of
misbehaving per case (tests/unit/net/hostile_service.py): the plug-in stays up and breaks no rule
of the simulator, its memory stays bounded, no frame waits for the network, its stop aborts the transfer
in progress, also while its network thread works on a large answer, and it says what went wrong in
one line. Each case prints its figures."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

XPL = os.environ["STOPLUME_XPL"]
RUNNER = os.environ["XPSIM_RUN"]
SOURCE = os.environ["STOPLUME_SOURCE_DIR"]
SANITIZED = os.environ.get("STOPLUME_SANITIZE") == "1"
HOSTILE = os.path.join(SOURCE, "tests", "unit", "net", "hostile_service.py")
sys.path.insert(0, os.path.join(SOURCE, "tests", "unit", "net"))
import hostile_stop  # noqa: E402
from stubctl import ends_with_this_process  # noqa: E402

# A frame held up by the network would take a transfer's time-out (seconds); drawing and laying out
# lights take milliseconds of work, which a machine busy with other processes can stretch several
# times over. The bound catches the first without failing on a busy machine; the figure itself (and
# the 50 ms target) belongs to the benchmarks. Sanitizer builds run several times slower and skip
# it. A stop that did not abort the transfer in progress would wait for its time-out or for the
# service's minute-long hold.
FRAME_STALL_MS = 1000
STOP_MS = 3000 if not SANITIZED else 4000
# A stop that comes while the network thread works on a large answer: the processor time the thread
# may still spend (what is left of a step that looks at the stop flag, and freeing what it built);
# a step that does not look at it goes on for several times this. Processor time stretches far less
# than the stop's wall time on a busy machine, but it does stretch, most of all in freeing: a parse
# stopped halfway frees the large document it had built (30 ms alone, 55 ms beside a whole suite),
# where a whole parse that does not look at the flag costs 500 ms and more; a transfer has nothing
# of that size to free.
STOP_CPU_MS = 40 if not SANITIZED else 240
STOP_CPU_PARSE_MS = 150 if not SANITIZED else 900
PEAK_MIB = 400 if not SANITIZED else 1500

# mode: (extra arguments, the one line the plug-in must write; None: a case with nothing to tell,
# which runs 8 s with a transfer held open and then stops)
CASES = {
    "nested": ([], "web service link lost: malformed answer (nested deeper than 64 levels)"),
    "huge": (["--huge-mib", "100"], "web service link lost: answer larger than 16 MiB"),
    "gzip": (["--bomb-mib", "1024"], "web service link lost: answer larger than 16 MiB"),
    "close-mid": ([], "web service link lost: "),
    "redirect": ([], "web service link lost: HTTP 302"),
    "retry-after": ([], "web service link lost: HTTP 503"),
    "slow": ([], "web service link lost: time-out"),
    "slowloris": ([], "web service link lost: time-out"),
    "nonfinite": ([], "web service link lost: malformed answer"),
    "types": ([], "web service link lost: malformed answer (type error"),
    "coords": ([], "web service document: refused 5 records with a number that is not finite or a point off the earth"),
    "many-holds": ([], "web service document: left out 8000 holds over 2000"),
    "many-nodes": ([], "web service document: left out 1 hold with more than 64 nodes"),
    "stall-live": ([], None),
}
# The text that begins every line about the link's state: it is written once, not every cycle.
LINK_LINE = "web service link lost: "


class HostileService:
    def __init__(self, mode, args):
        self.proc = subprocess.Popen([sys.executable, HOSTILE, "--mode", mode] + args,
                                     stdout=subprocess.PIPE, text=True, preexec_fn=ends_with_this_process())
        line = self.proc.stdout.readline()
        self.port = int(line.rsplit(":", 1)[1]) if line.startswith("listening on 127.0.0.1:") else 0

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


def scenario(expect):
    wait = {"untilLog": expect, "timeout": 40} if expect else {"seconds": 8.0}
    return {"dt": 0.1, "realtime": True, "steps": [
        {"terrain": {"flat": 100.0}},
        {"set": {"name": "sim/flightmodel/position/latitude", "double": 50.0333}},
        {"set": {"name": "sim/flightmodel/position/longitude", "double": 8.5706}},
        {"set": {"name": "sim/flightmodel/position/y_agl", "float": 5.0}},
        wait,
        {"seconds": 1.0}]}


class HostileXpl(unittest.TestCase):
    def run_case(self, mode):
        args, expect = CASES[mode]
        svc = HostileService(mode, args)
        if not svc.port:
            svc.close()
            self.skipTest("the hostile service did not start")
        try:
            with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as etc:
                settings = os.path.join(etc, "settings.json")
                with open(settings, "w") as f:
                    json.dump({"server_enabled": True, "server_host": "127.0.0.1", "server_port": svc.port,
                               "dusk_pct": 20, "ftg_dusk_pct": 20}, f)
                plan = os.path.join(etc, "scenario.json")
                with open(plan, "w") as f:
                    json.dump(scenario(expect), f)
                proc = subprocess.run([RUNNER, "--xpl", XPL, "--root", root, "--settings", settings,
                                       "--scenario", plan], capture_output=True, text=True, timeout=240,
                                      preexec_fn=ends_with_this_process())
                with open(os.path.join(root, "report.json")) as f:
                    report = json.load(f)
        finally:
            svc.close()
        timing = report["timing"]
        peak = report["peakRssKiB"] // 1024
        print(f"[figure] {mode}: worst frame {timing['worstFlightLoopMs']:.1f} ms "
              f"({timing['flightLoopsOver50Ms']} of {timing['flightLoopCalls']} over 50 ms), "
              f"stop {timing['stopMs']:.0f} ms, peak memory {peak} MiB", flush=True)
        self.assertEqual(report["stepError"], "", proc.stderr)
        self.assertEqual(report["violations"], [])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertLess(timing["stopMs"], STOP_MS, "the stop waited for the network")
        self.assertLess(peak, PEAK_MIB, "memory grew with the answer")
        if not SANITIZED:
            self.assertLess(timing["worstFlightLoopMs"], FRAME_STALL_MS,
                            f"frame {timing['worstFrame']} stalled: a frame must never wait for the network")
        link = [l for l in report["log"] if LINK_LINE in l]
        self.assertLessEqual(len(link), 1 if expect else 0, f"the link's state was told more than it changed: {link}")
        return report


    def stop_inside_step(self, mode):
        try:
            run = hostile_stop.stop_inside_step(RUNNER, XPL, mode)
        except RuntimeError as e:
            if "did not start" in str(e):
                self.skipTest(str(e))
            raise
        report = run["report"]
        print(f"[figure] {mode}, stopped inside the network thread's step: stop {run['stopMs']:.1f} ms, "
              f"the thread's processor time after it {run['cpuAfterMs']:.1f} ms", flush=True)
        self.assertEqual(report["stepError"], "", run["stderr"])
        self.assertEqual(report["violations"], [])
        self.assertEqual(run["returncode"], 0, run["stderr"])
        self.assertLess(run["stopMs"], STOP_MS, "the stop waited for the network")
        bound = STOP_CPU_PARSE_MS if mode.startswith("many-") else STOP_CPU_MS
        self.assertLess(run["cpuAfterMs"], bound, "the step in progress did not look at the stop flag")


def add_case(mode):
    def test(self):
        self.run_case(mode)
    test.__name__ = "test_" + mode.replace("-", "_")
    setattr(HostileXpl, test.__name__, test)


def add_stop_case(mode):
    def test(self):
        self.stop_inside_step(mode)
    test.__name__ = "test_stop_inside_" + mode.replace("-", "_")
    setattr(HostileXpl, test.__name__, test)


for m in CASES:
    add_case(m)
for m in hostile_stop.BUSY_CASES:
    add_stop_case(m)

if __name__ == "__main__":
    unittest.main()
