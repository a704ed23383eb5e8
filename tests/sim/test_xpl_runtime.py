"""What the built Stoplume.xpl needs of a user's Linux system: the C library, libcurl and libgcc's
unwinder, never the build machine's C++ runtime (it is linked in) nor a libgcc newer than every
system has. Prints the newest glibc version it needs, which is what the README tells users."""
import os
import re
import subprocess
import unittest

XPL = os.environ["STOPLUME_XPL"]
# The C++ runtime's versions name the compiler that built the plug-in: it must be inside.
LINKED_IN = re.compile(r"^(GLIBCXX|CXXABI)_")
# libgcc_s's unwinder as GCC 4.2 (2007) left it, which every Linux system carries.
NEWEST_LIBGCC = (4, 2, 0)


def needed_libraries(path):
    out = subprocess.run(["readelf", "-d", "-W", path], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def needed_versions(path):
    """{library: [version, ...]} from the file's version needs (.gnu.version_r)."""
    out = subprocess.run(["readelf", "-V", "-W", path], check=True, capture_output=True, text=True).stdout
    needs, library, inside = {}, None, False
    for line in out.splitlines():
        if line.startswith("Version needs section"):
            inside = True
            continue
        if inside and not line.startswith(" "):
            inside = False
        if not inside:
            continue
        m = re.search(r"File: (\S+)", line)
        if m:
            library = m.group(1)
            needs.setdefault(library, [])
            continue
        m = re.search(r"Name: (\S+)", line)
        if m and library:
            needs[library].append(m.group(1))
    return needs


def version_key(name):
    return tuple(int(p) for p in re.findall(r"\d+", name))


def newest(needs, prefix):
    versions = [v for vs in needs.values() for v in vs if v.startswith(prefix) and re.search(r"\d", v)]
    return max(versions, key=version_key) if versions else None


class TheHelpers(unittest.TestCase):
    def test_newest_compares_versions_as_numbers(self):
        needs = {"libc.so.6": ["GLIBC_2.9", "GLIBC_2.14", "GLIBC_2.2.5", "GLIBC_PRIVATE"], "libm.so.6": ["GLIBC_2.29"],
                 "libgcc_s.so.1": ["GCC_3.0", "GCC_4.2.0", "GCC_3.4"]}
        self.assertEqual(newest(needs, "GLIBC_"), "GLIBC_2.29")
        self.assertEqual(newest(needs, "GCC_"), "GCC_4.2.0")
        self.assertIsNone(newest({"libcurl.so.4": ["CURL_OPENSSL_4"]}, "GLIBC_"))


@unittest.skipIf(os.environ.get("STOPLUME_SANITIZE") == "1",
                 "sanitizer build: it keeps the shared C++ runtime, whose allocator the sanitizers replace")
class TheLinuxRuntime(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.libraries = needed_libraries(XPL)
        cls.needs = needed_versions(XPL)

    def test_needs_no_cxx_runtime_and_no_new_libgcc(self):
        linked_in = {lib: [v for v in vs if LINKED_IN.match(v)] for lib, vs in self.needs.items()}
        self.assertEqual({lib: vs for lib, vs in linked_in.items() if vs}, {}, self.needs)
        self.assertFalse([lib for lib in self.libraries if lib.startswith("libstdc++")], self.libraries)
        libgcc = newest(self.needs, "GCC_")
        if libgcc:
            self.assertLessEqual(version_key(libgcc), NEWEST_LIBGCC, self.needs)

    def test_needs_only_glibc_libcurl_libgcc_and_opengl(self):
        glibc = newest(self.needs, "GLIBC_")
        self.assertIsNotNone(glibc, self.needs)
        print(f"\nStoplume.xpl needs glibc {glibc[len('GLIBC_'):]} or later ({glibc}); "
              f"libraries: {', '.join(self.libraries)}; versions: {self.needs}")
        self.assertIn("libcurl.so.4", self.libraries)
        others = [lib for lib in self.libraries
                  if lib not in ("libcurl.so.4", "libgcc_s.so.1", "ld-linux-x86-64.so.2")
                  and not re.match(r"lib(c|m|pthread|dl|rt)\.so\.\d+$", lib)
                  and not re.match(r"lib(GL|OpenGL|GLX)\.so\.\d+$", lib)]
        self.assertEqual(others, [], self.libraries)


if __name__ == "__main__":
    unittest.main()
