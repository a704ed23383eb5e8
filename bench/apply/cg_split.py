#!/usr/bin/env python3
"""Splits a callgrind profile into the plug-in's own instructions and the stand-in simulator's.

  cg_split.py PROFILE ROOT     ROOT: the plug-in function the collected work enters by
                               ("flightLoopCB", "applyNet"), or several joined by "|"

The plug-in's own share is the inclusive cost of the calls into ROOT less the inclusive cost of
every call into an SDK function (XPLM..., or the prefixes split() is given) made by code that is not itself an SDK function; the
rest of the collected total (the SDK functions and xpsim's frame driver) is xpsim's.
Prints: total xpsim plugin sdk_calls
"""
import re
import sys

NAME = re.compile(r"^\((\d+)\)(?: (.*))?$")


def split(path, root, sdk=("XPLM",)):
    sdk = tuple(sdk)
    roots = tuple(r + "(" for r in root.split("|"))
    names = {}
    total = 0
    sim = 0
    entered = 0
    calls = 0
    fn = ""
    cfn = ""
    pending = False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("summary:") or line.startswith("totals:"):
                total = max(total, int(line.split()[1]))
                continue
            if line.startswith("fn=") or line.startswith("cfn="):
                key, _, rest = line.partition("=")
                m = NAME.match(rest)
                if m:
                    if m.group(2) is not None:
                        names[m.group(1)] = m.group(2)
                    name = names.get(m.group(1), "")
                else:
                    name = rest
                if key == "fn":
                    fn = name
                else:
                    cfn = name
                continue
            if line.startswith("calls="):
                pending = True
                ncalls = int(line[6:].split()[0])
                continue
            if pending:
                pending = False
                cost = int(line.split()[-1])
                if cfn.startswith(sdk) and not fn.startswith(sdk):
                    sim += cost
                    calls += ncalls
                elif cfn.startswith(roots) and not fn.startswith(roots):
                    entered += cost
    own = entered - sim
    return total, total - own, own, calls


if __name__ == "__main__":
    t, s, p, c = split(sys.argv[1], sys.argv[2])
    print(t, s, p, c)
