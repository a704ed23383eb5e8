#!/usr/bin/env python3
"""Cuts small fuzz seeds for the apt.dat target out of the real scenery files (read in place; the
seeds land in the build folder only). Each seed is one airport's header with a few of its linear
features, its ramp starts and part of its taxi routing network, a few KiB at most.

    cut_seeds.py --scenery DIR --out DIR
"""
import argparse
import hashlib
import os
import sys

MAX_SEED = 4096
FEATURES_PER_SEED = 3
SEEDS_PER_FILE = 24


def blocks(rows):
    block = None
    for row in rows:
        first = row.split(" ", 1)[0]
        if first in ("1", "16", "17"):
            if block:
                yield block
            block = [row]
        elif first == "99":
            if block:
                yield block
            block = None
        elif block is not None:
            block.append(row)
    if block:
        yield block


def features(block):
    """The linear features (a 120 row and its node rows) that carry a light code."""
    out, cur = [], None
    for row in block:
        code = row.split(None, 1)[0] if row.strip() else ""
        if code == "120":
            if cur:
                out.append(cur)
            cur = [row]
        elif cur is not None and code in ("111", "112", "113", "114", "115", "116"):
            cur.append(row)
        else:
            if cur:
                out.append(cur)
            cur = None
    if cur:
        out.append(cur)
    return [f for f in out if any(t in ("101", "103", "104", "105") for r in f[1:] for t in r.split()[3:])]


def seeds(block):
    header = [block[0]] + [r for r in block if r.startswith("1302 icao_code")]
    feats = features(block)
    ramps = [r for r in block if r.startswith("1300 ")][:4]
    nodes = [r for r in block if r.startswith("1201 ")]
    edges = [r for r in block if r.startswith("1202 ")]
    for i in range(0, len(feats), FEATURES_PER_SEED):
        rows = list(header)
        for f in feats[i:i + FEATURES_PER_SEED]:
            rows += f[:30]
        rows += ramps
        yield rows
    for i in range(0, min(len(edges), 120), 30):
        part = edges[i:i + 30]
        ids = {t for r in part for t in r.split()[1:3]}
        yield header + [n for n in nodes if len(n.split()) > 4 and n.split()[4] in ids] + part + (feats[0][:20] if feats else [])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--scenery", required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    out = os.path.join(a.out, "apt_block")
    os.makedirs(out, exist_ok=True)
    if not os.path.isdir(a.scenery):
        print(f"cut_seeds: no scenery at {a.scenery}; the tree's own seeds only")
        return 0
    count = 0
    for name in sorted(os.listdir(a.scenery)):
        if not name.endswith(".apt.dat"):
            continue
        with open(os.path.join(a.scenery, name), "rb") as f:
            rows = f.read().decode("latin-1").replace("\r\n", "\n").split("\n")
        made = 0
        for block in blocks(rows):
            for seed in seeds(block):
                text = ("\n".join(seed) + "\n99\n").encode("latin-1")[:MAX_SEED]
                digest = hashlib.sha1(text).hexdigest()[:12]
                with open(os.path.join(out, f"{name.split('.')[0]}-{digest}.dat"), "wb") as f:
                    f.write(text)
                made += 1
                if made >= SEEDS_PER_FILE:
                    break
            if made >= SEEDS_PER_FILE:
                break
        count += made
    print(f"cut_seeds: {count} apt.dat seeds in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
