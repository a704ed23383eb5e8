"""A controller switches stop bars on the stand-in service and the plug-in follows: the demo's
scenario end to end, with the instances of each object checked at every step."""
import os
import struct
import sys
import tempfile
import unittest
import zlib

ROOT = os.environ["STOPLUME_SOURCE_DIR"]
sys.path.insert(0, os.path.join(ROOT, "demo"))
import run_demo  # noqa: E402

BODIES = {"stopbar_body.obj": 61, "stopbar_body_bidi.obj": 22}
# Red lights per row of the demo airport: six bars of 30 m (B2, a bar with an IHP row, has 13),
# and the THL's two lines of 16. B1 and B3 go dark with their twins.
ALL_BARS = 11 + 11 + 13 + 11 + 11 + 11 + 32
AFTER_SWITCH = ALL_BARS - 4 * 11




def png_rows(path):
    """The pixel rows of an 8-bit RGB PNG (as xpsim writes them), each a bytes of r, g, b."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 2), path
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), w * 3, [], bytearray(w * 3)
    for y in range(h):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return rows


# The list's text colours, red for a lit bar and amber for a lit IHP row (anti-aliased edges included).
COLOURS = {"red": lambda r, g, b: r > 170 and g < 110 and b < 110,
           "amber": lambda r, g, b: r > 170 and 120 < g < 200 and b < 110}


def list_rows(path):
    """The stop-bar list's rows in a panel picture, top to bottom, by colour: a row is a line of one
    colour that starts with a bullet (a dot, a gap, then the label), which no other red or amber
    text of the panel does."""
    rows, found = png_rows(path), []
    for name, test in COLOURS.items():
        lit = [{x for x in range(len(row) // 3) if test(*row[3 * x:3 * x + 3])} for row in rows]
        y = 0
        while y < len(lit):
            if not lit[y]:
                y += 1
                continue
            top, columns = y, set()
            while y < len(lit) and lit[y]:
                columns |= lit[y]
                y += 1
            runs, start = [], None
            for x in range(min(columns), max(columns) + 2):
                if x in columns and start is None:
                    start = x
                elif x not in columns and start is not None:
                    runs.append((start, x))
                    start = None
            if len(runs) > 1 and runs[0][1] - runs[0][0] <= 10 and runs[1][0] - runs[0][1] >= 8:
                found.append((top, name))
    return [name for _, name in sorted(found)]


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

    def test_the_panel_pictures_show_the_list_following_the_controller(self):
        gl = self.report.get("gl", {})
        if not gl.get("available"):
            self.skipTest(f"no headless OpenGL: {gl.get('why')}")
        expected = {"1-all-lit": ["red"] * 4, "2-two-bars-off": ["red", "red", "amber"],
                    "3-lead-on": ["red", "red", "amber"], "5-service-back": ["red", "red", "amber"],
                    "6-climbed": []}
        pictures = {s["name"]: os.path.join(self.out, s["panelPicture"]) for s in self.report["snapshots"]}
        for step, rows in expected.items():
            self.assertEqual(list_rows(pictures[step]), rows, f"{step}: {pictures[step]}")

    def test_climbing_away_clears_the_airport(self):
        self.assertEqual(self.steps["6-climbed"], {})
        self.assertTrue(any("left airport area; cleared stop bars" in l for l in self.report["log"]))


if __name__ == "__main__":
    unittest.main()
