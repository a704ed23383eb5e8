"""The built win_x64/Stoplume.xpl: what it exports and imports, and a short scenario of it loaded by
xpsim's Windows build under Wine, following the stand-in service through WinHTTP.

Run by scripts/test-windows with STOPLUME_WIN_BUILD (the cross-build folder), WINEPREFIX set to the
run's throw-away prefix and WINE (the wine program)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ["STOPLUME_WIN_BUILD"]
WINE = os.environ.get("WINE", "wine")
XPL = os.path.join(BUILD, "win_x64", "Stoplume.xpl")
BIN = os.path.join(BUILD, "bin")
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "opengl32.dll", "shell32.dll", "user32.dll", "winhttp.dll"}

sys.path.insert(0, os.path.join(SOURCE, "service"))
import stubctl  # noqa: E402


def pe_tables(path):
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], capture_output=True, text=True,
                         check=True).stdout
    imports = [line.split(":", 1)[1].strip() for line in out.splitlines() if "DLL Name:" in line]
    exports, in_names = [], False
    for line in out.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
            continue
        if in_names:
            part = line.strip()
            if not part.startswith("["):
                break
            exports.append(part.split("]", 1)[1].strip())
    return imports, exports


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class TheBuiltPlugin(unittest.TestCase):
    def test_exports_exactly_the_five_entry_points(self):
        _, exports = pe_tables(XPL)
        self.assertEqual(sorted(exports), ["XPluginDisable", "XPluginEnable", "XPluginReceiveMessage",
                                           "XPluginStart", "XPluginStop"])

    def test_imports_only_xplm_and_system_dlls(self):
        imports, _ = pe_tables(XPL)
        self.assertIn("XPLM_64.dll", imports)
        others = {i.lower() for i in imports} - {"xplm_64.dll"}
        self.assertLessEqual(others, SYSTEM_DLLS, "no runtime DLL of the compiler may be needed")


class ScenarioUnderWine(unittest.TestCase):
    """A scenario of the built plug-in in xpsim-run.exe: the class's setUpClass makes cls.tmp,
    cls.svc and cls.root and calls run_xpsim."""

    @classmethod
    def run_xpsim(cls, *args):
        cls.proc = subprocess.run([WINE, os.path.join(BIN, "xpsim-run.exe"), "--root", win_path(cls.root), *args],
                                  capture_output=True, text=True, timeout=240)
        report = os.path.join(cls.root, "report.json")
        cls.report = None
        if os.path.exists(report):
            with open(report, encoding="utf-8") as f:
                cls.report = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.assertIsNotNone(self.report, self.proc.stderr)


class TheScenarioUnderWine(ScenarioUnderWine):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="stoplume-win-")
        cls.svc = stubctl.StubService(data=os.path.join(SOURCE, "demo", "airport.json")).start()
        settings = os.path.join(cls.tmp, "settings.json")
        with open(settings, "w") as f:
            json.dump({"dusk_pct": 20, "ftg_dusk_pct": 20, "log_level": 0, "server_enabled": True,
                       "server_host": "127.0.0.1", "server_port": cls.svc.port}, f)
        # the demo's scenery and a shipped (stand-in) bridge beside the plug-in
        tree = os.path.join(cls.tmp, "tree")
        shutil.copytree(os.path.join(SOURCE, "demo", "tree"), tree)
        bridge = os.path.join(tree, "Resources", "plugins", "Stoplume", "xpilot-bridge")
        os.makedirs(bridge)
        shutil.copy(os.path.join(BIN, "fake_bridge_1.dll"), os.path.join(bridge, "StoplumeXPilotBridge.dll"))
        plugin = os.path.join(cls.tmp, "plugin", "win_x64")
        os.makedirs(plugin)
        shutil.copy(XPL, plugin)
        shutil.copytree(os.path.join(BUILD, "resources"), os.path.join(cls.tmp, "plugin", "resources"))
        cls.root = os.path.join(cls.tmp, "root")
        cls.run_xpsim("--xpl", win_path(os.path.join(plugin, "Stoplume.xpl")),
                      "--scenario", win_path(os.path.join(SOURCE, "tests", "windows", "scenario.json")),
                      "--settings", win_path(settings), "--tree", win_path(tree))
        cls.seen = cls.svc.requests()

    def test_runs_and_stops_without_violations(self):
        self.assertEqual(self.report["violations"], [], self.proc.stderr)
        self.assertEqual(self.report["stepError"], "")
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        self.assertEqual(self.report["identity"]["name"], "Stoplume")
        after = self.report["registeredAfterStop"]
        self.assertEqual((after["flightLoops"], after["keySniffers"], after["probes"]), (0, 0, 0))

    def test_follows_the_service_through_winhttp(self):
        self.assertTrue(any("holds applied: " in line for line in self.report["log"]), self.report["log"])
        lit = self.report["snapshots"][0]["counts"]
        self.assertTrue(any(name.startswith("stopbar_light") for name in lit), lit)
        nearest = [r for r in self.seen if r["path"] == "/api/nearest"]
        self.assertTrue(nearest)
        self.assertEqual(nearest[0]["headers"].get("User-Agent"), "Stoplume/1.0")

    def test_opens_the_panel_once_for_the_missing_bridge(self):
        lines = [line for line in self.report["log"] if "opened the panel so it can be installed" in line]
        self.assertEqual(len(lines), 1, self.report["log"])
        self.assertIn("xPilot bridge is not installed", lines[0])


class TheNonAsciiPutBackUnderWine(ScenarioUnderWine):
    """The launcher's taken runs put back under a simulator folder named beyond ASCII: the runner's
    arguments, the simulator's own light objects and the plug-in's files all live under it."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="stoplume-win-")
        base = os.path.join(cls.tmp, "J\u00fcrgen", "\u6771\u4eac")
        cls.svc = stubctl.StubService(data=os.path.join(SOURCE, "demo", "airport.json")).start()
        cls.svc.set_controllers("ZDMO", [])  # nobody controls the airport: its runs are put back
        settings = os.path.join(base, "settings.json")
        os.makedirs(base)
        with open(settings, "w") as f:
            json.dump({"dusk_pct": 20, "log_level": 0, "server_enabled": True, "server_host": "127.0.0.1",
                       "server_port": cls.svc.port, "taxi_putback_radius_m": 500}, f)
        cls.root = os.path.join(base, "X-Plane 12")
        tree = os.path.join(base, "tree")
        shutil.copytree(os.path.join(SOURCE, "demo", "tree"), tree)
        plugin_files = os.path.join(tree, "Resources", "plugins", "Stoplume")
        os.makedirs(plugin_files)
        shutil.copy(os.path.join(SOURCE, "demo", "putback", "slm_taken.json"), plugin_files)
        apt = (win_path(cls.root).replace("\\", "/") +
               "/Custom Scenery/Demo - ZDMO Demo Field/Earth nav data/apt.dat")
        with open(os.path.join(plugin_files, "ftg_manifest.json"), "w") as f:
            json.dump([{"icao": "ZDMO", "owner": "launcher", "file": apt}], f)
        plugin = os.path.join(base, "plugin", "win_x64")
        os.makedirs(plugin)
        shutil.copy(XPL, plugin)
        shutil.copytree(os.path.join(BUILD, "resources"), os.path.join(base, "plugin", "resources"))
        cls.run_xpsim("--xpl", win_path(os.path.join(plugin, "Stoplume.xpl")),
                      "--scenario", win_path(os.path.join(SOURCE, "tests", "windows", "putback_scenario.json")),
                      "--settings", win_path(settings), "--tree", win_path(tree))

    def test_runs_clean(self):
        self.assertEqual(self.report["stepError"], "", self.proc.stderr)
        self.assertEqual(self.report["violations"], [])
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)

    def test_lights_the_runs_with_the_simulators_own_objects(self):
        log = self.report["log"]
        self.assertFalse([line for line in log if "apt light objects were not found" in line], log)
        lit = [int(line.split("put-back ZDMO: ", 1)[1].split(" ", 1)[0])
               for line in log if "put-back ZDMO: " in line and " run(s) lit " in line]
        self.assertTrue(lit and lit[-1] > 0, log)
        counts = self.report["snapshots"][-1]["counts"]
        own = {k: v for k, v in counts.items() if k.startswith(("inset_centerline_twy_", "inset_hold_short_"))}
        self.assertTrue(own, counts)

    def test_copies_only_the_shipped_resources(self):
        resources = os.path.join(self.root, "Resources", "plugins", "Stoplume", "resources")
        shipped = set(os.listdir(os.path.join(SOURCE, "resources"))) - {"CMakeLists.txt"}
        self.assertLessEqual(shipped, set(os.listdir(resources)))
        self.assertFalse({"Makefile", "cmake_install.cmake"} & set(os.listdir(resources)))


if __name__ == "__main__":
    unittest.main()
