#!/usr/bin/env python3
"""Per case of frames_bench --callgrind: the worst whole frame and the plug-in's own instructions.

  cg_frames.py DIR     DIR holds the profile's per-frame dumps (cg.out.1, cg.out.2, ...)

Each dump is one whole frame labelled "<case>|<n>". The frame's total counts everything collected
(the plug-in, xpsim's SDK and frame driver). The plug-in's own share is split as
bench/apply/cg_split.py splits it, entered by the flight loop and the two windows' draw callbacks,
with OpenGL's calls (Mesa) counted out like the SDK's. Prints per case the worst frame's total and
the plug-in's instructions per frame (worst and mean).
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apply"))
import cg_split  # noqa: E402

TRIGGER = re.compile(r"^desc: Trigger: Client Request: (.*)$")
ROOTS = "flightLoopCB|drawCB|drawDlgCB"


def label_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = TRIGGER.match(line.rstrip("\n"))
            if m:
                return m.group(1)
            if line.startswith("fn="):
                return None
    return None


def main(folder):
    cases = {}
    order = []
    for name in sorted(os.listdir(folder), key=lambda n: int(n.rsplit(".", 1)[-1]) if n[-1].isdigit() else 0):
        path = os.path.join(folder, name)
        label = label_of(path)
        if not label or "|" not in label:
            continue
        case = label.split("|", 1)[0]
        total, _, own, _ = cg_split.split(path, ROOTS, ("XPLM", "gl"))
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
