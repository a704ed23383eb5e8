"""Follow the Greens end to end: the demo's FTG part, where the ground controller asks the pilot to
follow the greens, the pilot accepts on the card through the simulator's mouse, and the greens
lead along the assigned route up to the lit stop bar, then on to the next; the session ends with
the restore of the airport's lighting. The cut and the restore each reload the scenery; the
restore's reload drops the pilot client's link, the card and the panel tell of it, and the
stand-in xPilot bridge puts the session back. Instance counts and green positions are checked per
step."""
import json
import math
import os
import sys
import tempfile
import unittest

ROOT = os.environ["STOPLUME_SOURCE_DIR"]
sys.path.insert(0, os.path.join(ROOT, "demo"))
import run_demo  # noqa: E402

GREEN = "ftg_green_g"
ROUTE = [10, 20, 30, 22]  # P, L2, the runway from L2 to L3, L3 southwards
BAR_LAT = 47.2613475      # B1 on L2 and B2 on L3
L3_LON = 11.3439709
APT_DAT = os.path.join("Custom Scenery", "Demo - ZDMO Demo Field", "Earth nav data", "apt.dat")


def metres(a, b):
    """Flat-earth metres (east, north) of b from a."""
    return ((b[1] - a[1]) * 111320 * math.cos(math.radians(a[0])), (b[0] - a[0]) * 111320)


def off_line(p, a, b):
    """Metres from p to the segment a-b."""
    bx, by = metres(a, b)
    px, py = metres(a, p)
    t = max(0.0, min(1.0, (px * bx + py * by) / (bx * bx + by * by)))
    return math.hypot(px - t * bx, py - t * by)


class FtgDemoEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="stoplume-ftg-demo-")
        cls.rc, cls.report = run_demo.run_ftg(os.environ["STOPLUME_BUILD"], cls.out)
        cls.dir = os.path.join(cls.out, "ftg")
        cls.snaps = {s["name"]: s for s in cls.report["snapshots"]}
        with open(os.path.join(ROOT, "demo", "airport.json")) as f:
            net = json.load(f)["airports"][0]["network"]
        edges = {e["id"]: e for e in net["edges"]}
        cls.segments = [(net["nodes"][edges[i]["a"]][:2], net["nodes"][edges[i]["b"]][:2]) for i in ROUTE]

    def greens(self, step):
        with open(os.path.join(self.dir, self.snaps[step]["instances"])) as f:
            return [(i["lat"], i["lon"]) for i in json.load(f) if i["object"].startswith(GREEN)]

    def count(self, step):
        return sum(n for name, n in self.snaps[step]["counts"].items() if name.startswith(GREEN))

    def log_has(self, text):
        return any(text in line for line in self.report["log"])

    def check_on_route(self, step):
        """Every green lies on the route (the arcs cut its corners); most on its centreline."""
        greens = self.greens(step)
        on_line = 0
        for p in greens:
            d = min(off_line(p, a, b) for a, b in self.segments)
            self.assertLess(d, 10.0, f"{step}: green at {p} off the route")
            on_line += d < 0.5
        self.assertGreaterEqual(on_line, len(greens) - 24, step)
        return greens

    def test_runs_clean(self):
        self.assertEqual(self.report["stepError"], "")
        self.assertEqual(self.report["violations"], [])
        self.assertEqual(self.report["leaks"], [])
        self.assertEqual(self.rc, 0)
        self.assertEqual(len(self.snaps), 8)

    def test_the_request_shows_the_card_and_the_click_accepts_with_a_cut(self):
        self.assertEqual(self.count("ftg-1-request"), 0)
        self.assertTrue(self.log_has("FTG: ATC requests control of DLH4AB at ZDMO"))
        self.assertTrue(self.log_has("FTG suppress ZDMO: suppressed"), "the card's button was clicked")
        self.assertEqual(self.count("ftg-2-accepted"), 0, "no greens before ATC confirms")

    def test_greens_lead_up_to_the_lit_bar_b1(self):
        self.assertEqual(self.count("ftg-3-greens-to-B1"), 33)
        greens = self.check_on_route("ftg-3-greens-to-B1")
        # the greens end a metre short of the bar: none on its red lights
        self.assertLessEqual(max(lat for lat, _ in greens), BAR_LAT - 0.9 / 111320, "nothing on or beyond B1")

    def test_with_b1_off_the_greens_run_on_to_b2(self):
        self.assertEqual(self.count("ftg-4-greens-to-B2"), 65)
        greens = self.check_on_route("ftg-4-greens-to-B2")
        self.assertTrue(any(lat > BAR_LAT + 1e-4 for lat, _ in greens), "across B1 onto the runway")
        on_l3 = [lat for lat, lon in greens if abs(lon - L3_LON) < 1e-6]
        self.assertTrue(on_l3)
        self.assertGreaterEqual(min(on_l3), BAR_LAT - 1e-6, "nothing beyond B2")

    def test_the_end_darkens_the_greens_and_the_reload_restores_the_airport(self):
        self.assertEqual(self.count("ftg-5-ended"), 0)
        self.assertTrue(self.log_has("FTG: session ended at ZDMO"))
        self.assertTrue(self.log_has("FTG restore ZDMO:"), "Reload Scenery was clicked")
        with open(os.path.join(self.dir, "xplane", APT_DAT), "rb") as f, \
                open(os.path.join(ROOT, "demo", "tree", APT_DAT), "rb") as g:
            self.assertEqual(f.read(), g.read())

    def test_the_card_is_pictured_while_shown(self):
        if not self.report["gl"]["available"]:
            self.skipTest(f"no headless OpenGL: {self.report['gl']['why']}")
        for step in ("ftg-1-request", "ftg-3-greens-to-B1", "ftg-5-ended", "ftg-7-link-lost"):
            path = os.path.join(self.dir, self.snaps[step]["cardPicture"])
            with open(path, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", path)
        self.assertNotIn("cardPicture", self.snaps["ftg-8-reconnected"])

    def test_the_cut_and_the_restore_each_reload_the_scenery(self):
        self.assertEqual(self.report["sceneryReloads"], {"requested": 2, "performed": 2})
        downs = [line for line in self.report["log"] if "VATSIM link is DOWN" in line]
        self.assertEqual(len(downs), 1, "the cut's reload keeps the link")

    def test_the_lost_link_is_told_and_the_bridge_puts_it_back(self):
        windows = {name: self.snaps[name]["windows"]
                   for name in ("ftg-6-restoring", "ftg-7-link-lost", "ftg-8-reconnected")}
        self.assertEqual(windows["ftg-6-restoring"], {}, "the card and the panel closed before the reload")
        self.assertEqual(windows["ftg-7-link-lost"].get("Follow the Greens"), [460, 215])
        self.assertIn("Stoplume", windows["ftg-7-link-lost"], "the panel opens beside the card")
        self.assertNotIn("Follow the Greens", windows["ftg-8-reconnected"], "the link back hides the card")
        watch = [line.split("] ", 1)[1] for line in self.report["log"]
                 if "VATSIM link" in line or "xPilot bridge:" in line]
        self.assertEqual(watch[:2], ["VATSIM link is DOWN after the scenery reload - ATC cannot see you",
                                     "xPilot bridge: go-ahead written (type=A20N) - reconnecting the dropped session"])
        self.assertEqual(len(watch), 3)
        self.assertRegex(watch[2], r"^xPilot bridge: VATSIM is back \d+s after the go-ahead - callsign=DLH4AB ")
        self.assertEqual(self.report["bridgeGoAheads"], ["xpilot-reload-A20N.json"])
        self.assertEqual(os.listdir(os.path.join(self.dir, "appdata", "Stoplume")), ["xpilot.json"],
                         "both markers are gone once the link is back")


if __name__ == "__main__":
    unittest.main()
