#!/usr/bin/env python3
"""The worst frame of each phase from the per-frame callgrind dumps of apply_bench --worst-frames.

  cg_frames.py PROFILE...      one dump a frame, named by its phase (the trigger of the dump)

Every instruction of the frame counts, the plug-in's and xpsim's. Prints one line a phase:
  phase frames worst_instructions worst_frame_number
"""
import re
import sys

TRIGGER = re.compile(r"^desc: Trigger: Client Request: (.*)$")


def frames(paths):
    for path in paths:
        phase, total = None, 0
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = TRIGGER.match(line.rstrip("\n"))
                if m:
                    phase = m.group(1)
                elif line.startswith("summary:") or line.startswith("totals:"):
                    total = max(total, int(line.split()[1]))
        if phase is not None:
            part = int(path.rsplit(".", 1)[-1]) if path.rsplit(".", 1)[-1].isdigit() else 0
            yield part, phase, total


if __name__ == "__main__":
    worst = {}
    for part, phase, total in sorted(frames(sys.argv[1:])):
        n, w, at = worst.get(phase, (0, -1, 0))
        worst[phase] = (n + 1, max(w, total), part if total > w else at)
    for phase, (n, w, at) in worst.items():
        print(phase, n, w, at)
