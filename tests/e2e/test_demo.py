"""A controller switches stop bars on the stand-in service and the plug-in follows: the demo's
scenario end to end, with the instances of each object checked at every step."""
import os
import sys
import tempfile
import unittest

ROOT = os.environ["STOPLUME_SOURCE_DIR"]
sys.path.insert(0, os.path.join(ROOT, "demo"))
import run_demo  # noqa: E402

BODIES = {"stopbar_body.obj": 61, "stopbar_body_bidi.obj": 22}
# Red lights per row of the demo airport: six bars of 30 m (B2, a bar with an IHP row, has 13),
# and the THL's two lines of 16. B1 and B3 go dark with their twins.
ALL_BARS = 11 + 11 + 13 + 11 + 11 + 11 + 32
AFTER_SWITCH = ALL_BARS - 4 * 11


class DemoEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="stoplume-demo-")
        cls.rc, cls.report = run_demo.run(os.environ["STOPLUME_BUILD"], cls.out,
                                          os.path.join(ROOT, "demo", "scenario.json"))
        cls.steps = {s["name"]: s["counts"] for s in cls.report["snapshots"]}

    def test_runs_clean(self):
        self.assertEqual(self.report["stepError"], "")
        self.assertEqual(self.report["violations"], [])
        self.assertEqual(self.report["leaks"], [])
        self.assertEqual(self.rc, 0)
        self.assertEqual(len(self.steps), 6)

    def expect(self, step, **lit):
        counts = dict(self.steps[step])
        for name, n in BODIES.items():
            self.assertEqual(counts.pop(name, 0), n, f"{step}: {name}")
        self.assertEqual(counts, {k: v for k, v in lit.items() if v}, step)

    def test_every_row_lit_at_first(self):
        self.expect("1-all-lit", **{"stopbar_light_g1_night.obj": ALL_BARS, "rel_light_g1_night.obj": 5})

    def test_two_bars_switched_off_and_the_ihp_row_on(self):
        self.expect("2-two-bars-off", **{"stopbar_light_g1_night.obj": AFTER_SWITCH,
                                        "rel_light_g1_night.obj": 5, "inset_hold_short_Y.obj": 3})

    def test_lead_on_line_lights_green_and_amber(self):
        self.expect("3-lead-on", **{"stopbar_light_g1_night.obj": AFTER_SWITCH, "rel_light_g1_night.obj": 5,
                                   "inset_hold_short_Y.obj": 3, "inset_centerline_twy_GG.obj": 3,
                                   "inset_centerline_twy_YY.obj": 3})

    def test_everything_dark_while_the_service_is_silent_and_back_after(self):
        self.expect("4-service-down")
        self.assertEqual(self.steps["5-service-back"], self.steps["3-lead-on"])

    def test_the_control_panel_is_pictured_at_every_step(self):
        gl = self.report.get("gl", {})
        if not gl.get("available"):
            self.skipTest(f"no headless OpenGL: {gl.get('why')}")
        for snap in self.report["snapshots"]:
            self.assertIn("panelPicture", snap, snap["name"])
            path = os.path.join(self.out, snap["panelPicture"])
            with open(path, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", path)

    def test_climbing_away_clears_the_airport(self):
        self.assertEqual(self.steps["6-climbed"], {})
        self.assertTrue(any("left airport area; cleared stop bars" in l for l in self.report["log"]))


if __name__ == "__main__":
    unittest.main()
