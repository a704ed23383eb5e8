"""The deb-src entry scripts/deps adds is derived from the machine's own deb entries: their URIs
(a mirror or a proxy), the release's suite, main and their key; in both source formats."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.environ["STOPLUME_SOURCE_DIR"]
SCRIPT = os.path.join(ROOT, "scripts", "deb_src_entry.py")
KEY = "/usr/share/keyrings/debian-archive-keyring.gpg"


def stanza(uris, key=KEY):
    s = f"Types: deb-src\nURIs: {uris}\nSuites: bookworm\nComponents: main\n"
    return s + (f"Signed-By: {key}\n" if key else "")


class DebSrcEntry(unittest.TestCase):
    def derive(self, files):
        with tempfile.TemporaryDirectory() as apt:
            os.makedirs(os.path.join(apt, "sources.list.d"))
            for name, text in files.items():
                with open(os.path.join(apt, name), "w") as f:
                    f.write(text)
            p = subprocess.run([sys.executable, SCRIPT, apt, "bookworm"], capture_output=True, text=True)
            return p.returncode, p.stdout

    def test_entries_of_each_format(self):
        cases = [
            ("a one-line mirror",
             {"sources.list": "# a comment\ndeb file:/srv/mirror/debian bookworm main contrib\n"
                              "deb file:/srv/mirror/debian bookworm-updates main\n"},
             stanza("file:/srv/mirror/debian", key="")),
            ("one-line options with a key",
             {"sources.list.d/a.list": "deb [arch=amd64 signed-by=/k.gpg] http://127.0.0.1:3142/debian bookworm main\n"},
             stanza("http://127.0.0.1:3142/debian", key="/k.gpg")),
            ("a deb822 file, the security suite and a disabled stanza left out",
             {"sources.list.d/debian.sources":
              f"Types: deb\nURIs: file:/srv/mirror/debian\nSuites: bookworm bookworm-updates\n"
              f"Components: main\nSigned-By: {KEY}\n\n"
              f"Types: deb\nURIs: file:/srv/mirror/debian-security\nSuites: bookworm-security\n"
              f"Components: main\nSigned-By: {KEY}\n\n"
              f"Types: deb\nURIs: file:/srv/off/debian\nSuites: bookworm\nComponents: main\nEnabled: no\n"},
             stanza("file:/srv/mirror/debian")),
            ("another vendor's repository of the same suite without main",
             {"sources.list.d/v.list": "deb file:/srv/vendor/linux/debian bookworm stable\n",
              "sources.list": "deb file:/srv/mirror/debian bookworm main\n"},
             stanza("file:/srv/mirror/debian", key="")),
        ]
        for what, files, want in cases:
            with self.subTest(what):
                self.assertEqual(self.derive(files), (0, want))

    def test_no_entry_of_the_suite_gives_nothing(self):
        for files in ({}, {"sources.list": "deb file:/srv/mirror/debian bullseye main\n"},
                      {"sources.list": "deb-src file:/srv/mirror/debian bookworm main\n"}):
            with self.subTest(files=files):
                self.assertEqual(self.derive(files), (1, ""))


if __name__ == "__main__":
    unittest.main()
