"""The demo's put-back part end to end: the launcher's list of the demo airport's taxiway lights in
the plug-in folder, and the plug-in putting them back around the aircraft with the simulator's own
light objects while nobody controls them."""
import os
import sys
import tempfile
import unittest

ROOT = os.environ["STOPLUME_SOURCE_DIR"]
sys.path.insert(0, os.path.join(ROOT, "demo"))
import run_demo  # noqa: E402

SIM_LIGHTS = ("inset_centerline_twy_", "inset_hold_short_")


class PutBackDemo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rc, cls.report, cls.out = run_demo.run_putback(os.environ["STOPLUME_BUILD"],
                                                           tempfile.mkdtemp(prefix="stoplume-demo-"))
        cls.steps = {s["name"]: s for s in cls.report["snapshots"]}

    def sim_lights(self, step):
        return {k: v for k, v in self.steps[step]["counts"].items() if k.startswith(SIM_LIGHTS)}

    def test_runs_clean(self):
        self.assertEqual(self.report["stepError"], "")
        self.assertEqual(self.report["violations"], [])
        self.assertEqual(self.report["leaks"], [])
        self.assertEqual(self.rc, 0)
        self.assertTrue(any("put-back ZDMO: 30 recorded run(s), 4 under 4 bar(s), 2 on a lead-on corridor, "
                            "2 under none, 22 on the FTG taxi network" in l for l in self.report["log"]))

    def test_nobody_controls_the_lights_within_500_m_come_back(self):
        # 17 centreline runs of the taxi network and both lead-on runs within 500 m; the hold lights
        # under B3 (steady) and B4 (flashing); B1 and B2 have IHP rows and stay dark
        self.assertEqual(self.sim_lights("1-nobody-controls"), {
            "inset_centerline_twy_GG.obj": 107, "inset_centerline_twy_YY.obj": 4,
            "inset_hold_short_Y.obj": 10, "inset_hold_short_Y1.obj": 5, "inset_hold_short_Y2.obj": 5})

    def test_a_controller_takes_the_bars_and_the_lead_on_line_over(self):
        self.assertEqual(self.sim_lights("2-controller-online"), {
            "inset_centerline_twy_GG.obj": 103, "inset_centerline_twy_YY.obj": 2})

    def test_the_put_back_follows_the_aircraft(self):
        self.assertEqual(self.sim_lights("3-taxied-east"), {"inset_centerline_twy_GG.obj": 86})

    def test_every_step_has_its_map(self):
        for name, snap in self.steps.items():
            with open(os.path.join(self.out, snap["picture"]), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", name)


if __name__ == "__main__":
    unittest.main()
