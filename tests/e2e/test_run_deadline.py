"""The watch over a simulator run: a run that still advances frames goes on past the stall limit
however long it takes, one whose frame count stands still is stopped, and the hard cap holds."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.environ["STOPLUME_SOURCE_DIR"]
sys.path.insert(0, os.path.join(ROOT, "demo"))
import run_demo  # noqa: E402

# A stand-in run: writes frame counts to the progress file at a pace, then sleeps.
FAKE = r"""
import sys, time
progress, frames, every, then = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
for f in range(frames):
    with open(progress, "w") as p:
        p.write(f"{f}\n")
    time.sleep(every)
time.sleep(then)
"""


class RunDeadline(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="stoplume-deadline-")
        self.progress = os.path.join(self.dir, "progress.txt")
        self.scenario = os.path.join(self.dir, "scenario.json")
        with open(self.scenario, "w") as f:
            json.dump({"dt": 0.5, "steps": [{"frames": 4}, {"seconds": 30}, {"untilLog": "x", "timeout": 5}]}, f)

    def fake(self, frames, every, then):
        return subprocess.Popen([sys.executable, "-c", FAKE, self.progress, str(frames), str(every), str(then)],
                                preexec_fn=run_demo.ends_with_this_process())

    def test_the_scenarios_length_and_longest_step(self):
        self.assertEqual(run_demo.scenario_seconds(self.scenario), (37.0, 30.0))

    def test_a_run_that_advances_goes_on_past_the_stall_limit(self):
        proc = self.fake(frames=24, every=0.25, then=0)
        start = time.monotonic()
        self.assertEqual(run_demo.wait_for_run(proc, self.progress, self.scenario, stall_s=3, hard_cap_s=120), 0)
        self.assertGreater(time.monotonic() - start, 3)

    def test_a_run_whose_frames_stand_still_is_stopped(self):
        proc = self.fake(frames=3, every=0.1, then=120)
        with self.assertRaisesRegex(run_demo.RunStuck, r"no frame for 2 s \(at frame 2\)"):
            run_demo.wait_for_run(proc, self.progress, self.scenario, stall_s=2, hard_cap_s=120)
        self.assertIsNotNone(proc.poll(), "the stuck run was ended")

    def test_the_hard_cap_stops_a_run_that_still_advances(self):
        proc = self.fake(frames=10000, every=0.1, then=0)
        with self.assertRaisesRegex(run_demo.RunStuck, "hard cap of 2 s"):
            run_demo.wait_for_run(proc, self.progress, self.scenario, stall_s=60, hard_cap_s=2)
        self.assertIsNotNone(proc.poll())


if __name__ == "__main__":
    unittest.main()
