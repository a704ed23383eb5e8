#!/usr/bin/env python3
"""Per case of frames_bench --callgrind: the worst whole frame and the plug-in's own instructions.

  cg_frames.py DIR     DIR holds the profile's per-frame dumps (cg.out.1, cg.out.2, ..., or with
                       --separate-threads=yes cg.out.1-01, cg.out.1-02, ...: only the main
                       thread's, -01, are counted; a background reader's work is not a frame's)

Each dump is one whole frame labelled "<case>|<n>". The frame's total counts everything collected
(the plug-in, xpsim's SDK and frame driver). The plug-in's own share is split as
bench/apply/cg_split.py splits it, entered by the flight loop and the two windows' draw callbacks,
less its calls into Mesa's libraries (OpenGL); the frame's total leaves Mesa's software drawing
out (every call into Mesa's libraries, the plug-in's and xpsim's). Prints per case the worst frame's total and
the plug-in's instructions per frame (worst and mean).
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apply"))
import cg_split  # noqa: E402

TRIGGER = re.compile(r"^desc: Trigger: Client Request: (.*)$")
ROOTS = "flightLoopCB|xpimgui::(anonymous namespace)::drawCB|xpimgui::(anonymous namespace)::drawDlgCB"


def label_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = TRIGGER.match(line.rstrip("\n"))
            if m:
                return m.group(1)
            if line.startswith("fn="):
                return None
    return None


DUMP = re.compile(r"\.(\d+)(?:-(\d+))?$")
NAME = re.compile(r"^\((\d+)\)(?: (.*))?$")
# Mesa's libraries, and "???": the entry stubs libglapi generates in memory of no file
MESA = ("libglapi", "/dri/", "libGL", "libEGL", "libgbm", "libgallium", "???")


def mesa_cost(path):
    """The inclusive cost of the calls from outside Mesa's libraries into them: all, and the plug-in's
    (made by code of the program itself, where the plug-in is linked; xpsim is a library of its own)."""
    names = {}
    ob = cob = ""
    pending = False
    cost = own = 0

    def obj(rest):
        m = NAME.match(rest)
        if not m:
            return rest
        if m.group(2) is not None:
            names[m.group(1)] = m.group(2)
        return names.get(m.group(1), "")

    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("ob="):
                ob = obj(line[3:].rstrip("\n"))
                cob = ""
            elif line.startswith("cob="):
                cob = obj(line[4:].rstrip("\n"))
            elif line.startswith("fn="):
                cob = ""
            elif line.startswith("calls="):
                pending = True
            elif pending:
                pending = False
                callee = cob or ob
                if any(m in callee for m in MESA) and not any(m in ob for m in MESA):
                    c = int(line.split()[-1])
                    cost += c
                    own += c if ob.endswith("_bench") else 0
                cob = ""
    return cost, own


def main(folder):
    cases = {}
    order = []
    def dump_number(n):
        m = DUMP.search(n)
        return int(m.group(1)) if m else 0

    for name in sorted(os.listdir(folder), key=dump_number):
        m = DUMP.search(name)
        if not m or (m.group(2) is not None and m.group(2) != "01"):
            continue
        path = os.path.join(folder, name)
        label = label_of(path)
        if not label or "|" not in label:
            continue
        case = label.split("|", 1)[0]
        total, _, own, _ = cg_split.split(path, ROOTS)
        mesa, mesa_own = mesa_cost(path)
        total -= mesa
        own -= mesa_own
        if case not in cases:
            cases[case] = []
            order.append(case)
        cases[case].append((total, own))
    worst_all = 0
    for case in order:
        frames = cases[case]
        worst = max(t for t, _ in frames)
        worst_all = max(worst_all, worst)
        own_max = max(o for _, o in frames)
        own_mean = sum(o for _, o in frames) / len(frames)
        print(f"{case}: worst frame {worst / 1e6:.2f} M instructions; plug-in {own_max / 1e6:.3f} M worst,"
              f" {own_mean / 1e6:.3f} M mean a frame ({len(frames)} frames)")
    print(f"worst frame: {worst_all / 1e6:.1f} M instructions (callgrind; 50 M is the bound)")


if __name__ == "__main__":
    main(sys.argv[1])
