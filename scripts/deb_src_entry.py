#!/usr/bin/env python3
"""Prints the deb-src entry scripts/deps adds for Debian's source packages, derived from the
machine's own configured deb entries, so that a mirror or a proxy configured there keeps being used.

Every enabled deb entry, in one-line form (sources.list, sources.list.d/*.list) or deb822 form
(sources.list.d/*.sources), whose suites hold the release's own suite (its codename) and whose
components hold "main" gives its URIs, that suite, "main" and its Signed-By key: one deb822 stanza
each, on standard output. Exits 1, printing nothing, when no entry qualifies.

  deb_src_entry.py APT_DIR CODENAME      (APT_DIR: /etc/apt)
"""
import glob
import os
import sys


def one_line_entries(path):
    """(uris, suites, components, signed_by) of each deb line of a one-line sources file."""
    out = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return out
    for line in lines:
        line = line.split("#", 1)[0].strip()
        words = line.split()
        if not words or words[0] != "deb":
            continue
        words = words[1:]
        signed_by = ""
        if words and words[0].startswith("["):
            opts = []
            while words:
                w = words.pop(0)
                opts.append(w)
                if w.endswith("]"):
                    break
            for o in " ".join(opts).strip("[]").split():
                if o.startswith("signed-by="):
                    signed_by = o.split("=", 1)[1]
        if len(words) < 3:
            continue
        out.append(([words[0]], [words[1]], words[2:], signed_by))
    return out


def deb822_entries(path):
    """(uris, suites, components, signed_by) of each enabled stanza of Type deb of a .sources file."""
    out = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return out
    for stanza in text.replace("\r\n", "\n").split("\n\n"):
        fields, key = {}, None
        for line in stanza.split("\n"):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line[0] in " \t" and key:
                fields[key] += " " + line.strip()  # a continued field (a key block stays whole)
                continue
            if ":" not in line:
                continue
            key, value = line.split(":", 1)
            key = key.strip().lower()
            fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        signed_by = fields.get("signed-by", "")
        if "\n" in signed_by or "BEGIN PGP" in signed_by:
            continue  # an inline key: not carried over
        out.append((fields.get("uris", "").split(), fields.get("suites", "").split(),
                    fields.get("components", "").split(), signed_by))
    return out


def entries(apt_dir):
    out = one_line_entries(os.path.join(apt_dir, "sources.list"))
    for p in sorted(glob.glob(os.path.join(apt_dir, "sources.list.d", "*.list"))):
        out += one_line_entries(p)
    for p in sorted(glob.glob(os.path.join(apt_dir, "sources.list.d", "*.sources"))):
        out += deb822_entries(p)
    return out


def src_stanzas(apt_dir, codename):
    stanzas, seen = [], set()
    for uris, suites, components, signed_by in entries(apt_dir):
        if codename not in suites or "main" not in components or not uris:
            continue
        key = (tuple(uris), signed_by)
        if key in seen:
            continue
        seen.add(key)
        s = f"Types: deb-src\nURIs: {' '.join(uris)}\nSuites: {codename}\nComponents: main\n"
        if signed_by:
            s += f"Signed-By: {signed_by}\n"
        stanzas.append(s)
    return stanzas


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    stanzas = src_stanzas(argv[1], argv[2])
    if not stanzas:
        return 1
    sys.stdout.write("\n".join(stanzas))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
