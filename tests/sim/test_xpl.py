"""The real Stoplume.xpl: what it exports and leaves undefined, and a clean run in xpsim."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service"))
from stubctl import ends_with_this_process  # noqa: E402

XPL = os.environ["STOPLUME_XPL"]
RUNNER = os.environ["XPSIM_RUN"]

ENTRY_POINTS = {"XPluginStart", "XPluginStop", "XPluginEnable", "XPluginDisable", "XPluginReceiveMessage"}
# Libraries of the system whose versioned symbols the plug-in may use.
SYSTEM_VERSIONS = re.compile(r"@(GLIBC|GLIBCXX|CXXABI|GCC|CURL_OPENSSL)_[0-9.]+$")


def dynamic_symbols(kind):
    out = subprocess.run(["nm", "-D", kind, XPL], check=True, capture_output=True, text=True).stdout
    syms = []
    for line in out.splitlines():
        parts = line.split()
        if parts:
            syms.append((parts[-2], parts[-1]))
    return syms


class XplSymbols(unittest.TestCase):
    def test_exports_exactly_the_five_entry_points(self):
        exported = {name for kind, name in dynamic_symbols("--defined-only") if kind in "TtDdBbRrVvWwi"}
        self.assertEqual(exported, ENTRY_POINTS)

    @unittest.skipIf(os.environ.get("STOPLUME_SANITIZE") == "1",
                     "sanitizer build: its runtime supplies the C library's symbols unversioned")
    def test_leaves_undefined_only_sdk_and_system_symbols(self):
        strays = []
        for kind, name in dynamic_symbols("--undefined-only"):
            if name.startswith("XPLM") or SYSTEM_VERSIONS.search(name) or kind == "w":
                continue
            if name.startswith("curl_") or name.startswith("gl"):
                continue  # libcurl and OpenGL are linked system libraries
            strays.append(name)
        self.assertEqual(strays, [], "undefined symbols the simulator would not supply")


def link_off_settings(folder):
    """A settings file that keeps the plug-in's network thread off (no service runs here)."""
    path = os.path.join(folder, "settings.json")
    with open(path, "w") as f:
        json.dump({"server_enabled": False}, f)
    return path


class XplRun(unittest.TestCase):
    def test_loads_runs_and_stops_without_violations(self):
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as etc:
            proc = subprocess.run([RUNNER, "--xpl", XPL, "--root", root, "--frames", "400",
                                   "--settings", link_off_settings(etc)],
                                  capture_output=True, text=True, timeout=120,
                                  preexec_fn=ends_with_this_process())
            self.assertTrue(os.path.exists(os.path.join(root, "report.json")), proc.stderr)
            with open(os.path.join(root, "report.json")) as f:
                report = json.load(f)
            self.assertEqual(report["violations"], [], proc.stderr)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(report["identity"]["name"], "Stoplume")
            start = report["registeredAtStart"]
            self.assertEqual(start["flightLoops"], 1)
            self.assertEqual(start["keySniffers"], 1)
            self.assertEqual([c["name"] for c in start["commands"]],
                             ["Stoplume/toggle_panel", "Stoplume/ftg_trace_toggle",
                              "Stoplume/ihp_centre_left", "Stoplume/ihp_centre_right"])
            self.assertIn("Plugins/Stoplume/Show control panel", start["menu"])
            after = report["registeredAfterStop"]
            self.assertEqual((after["flightLoops"], after["keySniffers"], after["probes"]), (0, 0, 0))
            # the shipped files beside the plug-in, and no build files copied along with them
            resources = set(os.listdir(os.path.join(root, "Resources", "plugins", "Stoplume", "resources")))
            shipped = {f for f in os.listdir(os.path.join(os.environ["STOPLUME_SOURCE_DIR"], "resources"))
                       if f.endswith((".obj", ".png"))}
            self.assertLessEqual(shipped, resources)
            self.assertEqual({f for f in resources if not f.endswith((".obj", ".png", ".json"))}, set())

    def test_a_failing_sdk_call_is_caught_at_the_plugins_boundary(self):
        # The simulator's exception is unwound by the system's unwinder into the plug-in, whose own
        # copy of the C++ runtime must still match it to std::exception: an unmatched one would log
        # "unknown error", and a private copy of the unwinder ends the process.
        cases = [
            ("flight loop", {"throwIn": "XPLMFindDataRef", "frames": 3}),
            ("command", {"throwIn": "XPLMGetWindowIsVisible", "command": "Stoplume/toggle_panel", "frames": 3}),
        ]
        for name, step in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root, \
                    tempfile.TemporaryDirectory() as etc:
                scenario = os.path.join(etc, "scenario.json")
                with open(scenario, "w") as f:
                    json.dump({"steps": [{"frames": 3}, step, {"frames": 30}]}, f)
                proc = subprocess.run([RUNNER, "--xpl", XPL, "--root", root, "--scenario", scenario,
                                       "--settings", link_off_settings(etc)],
                                      capture_output=True, text=True, timeout=120,
                                      preexec_fn=ends_with_this_process())
                with open(os.path.join(root, "report.json")) as f:
                    report = json.load(f)
                failed = [line for line in report["log"] if " failed: " in line]
                self.assertTrue(failed, report["log"])
                self.assertIn(f"failed: xpsim: injected failure in {step['throwIn']}", failed[0])
                self.assertEqual(report["violations"], [], proc.stderr)
                self.assertEqual(proc.returncode, 0, proc.stderr)

    def test_a_plugin_that_breaks_the_rules_fails_the_run(self):
        with tempfile.TemporaryDirectory() as root:
            proc = subprocess.run([RUNNER, "--xpl", os.environ["LEAKY_XPL"], "--root", root, "--frames", "10"],
                                  capture_output=True, text=True, timeout=60,
                                  preexec_fn=ends_with_this_process())
            self.assertEqual(proc.returncode, 1, proc.stderr)
            with open(os.path.join(root, "report.json")) as f:
                report = json.load(f)
            self.assertIn("leak: flight loop still registered", report["violations"])
            self.assertIn("Threading violation calling XPLMDebugString", report["violations"])


if __name__ == "__main__":
    unittest.main()
