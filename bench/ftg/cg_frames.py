#!/usr/bin/env python3
"""The worst frame of each case of ftg_bench --callgrind, by instructions.

  cg_frames.py DIR     DIR holds the profile's per-frame dumps (cg.out.1, cg.out.2, ...)

Each dump is one session tick (with the flight loop's re-seat step after an origin shift) labelled
"<case>|<kind> <n>"; its instructions are split into the plug-in's own and xpsim's as
bench/apply/cg_split.py splits them. Prints per case the worst frame's instructions, the estimate
at 1.5e9 instructions per second and the worst frame of each kind (first, unchanged, origin-shift,
changing).
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apply"))
import cg_split  # noqa: E402

TRIGGER = re.compile(r"^desc: Trigger: Client Request: (.*)$")
RATE = 1.5e9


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
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        label = label_of(path)
        if not label or "|" not in label:
            continue
        case, kind = label.split("|", 1)
        if case == "setup":
            continue
        total, _, own, _ = cg_split.split(path, "ftgSessionTick|ftgReseatGround")
        if case not in cases:
            cases[case] = {}
            order.append(case)
        kind_name = kind.split(" ")[0]
        best = cases[case].get(kind_name)
        if best is None or total > best[0]:
            cases[case][kind_name] = (total, own, total - own, kind)
    worst_all = 0
    for case in sorted(order, key=lambda c: int(c.split(" ")[0])):
        kinds = cases[case]
        total, own, sim, frame = max(kinds.values())
        worst_all = max(worst_all, total)
        per_kind = ", ".join(f"{k} {v[0] / 1e6:.1f} M" for k, v in sorted(kinds.items()))
        print(f"{case}: worst frame ({frame}) {total / 1e6:.1f} M instructions = {own / 1e6:.1f} M plug-in"
              f" + {sim / 1e6:.1f} M xpsim, ~{total / RATE * 1e3:.1f} ms at 1.5e9/s; worst by kind: {per_kind}")
    print(f"worst frame: {worst_all / 1e6:.1f} M instructions (callgrind; 50 M is the bound for a modest machine)")


if __name__ == "__main__":
    main(sys.argv[1])
