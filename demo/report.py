"""Prints a short account of a demo run from the runner's report.json."""
import json
import sys


def main(path):
    with open(path) as f:
        r = json.load(f)
    ident = r["identity"]
    print(f"plug-in: {ident['name']} ({ident['signature']}): {ident['description']}")
    start = r["registeredAtStart"]
    print(f"registered at start: {start['flightLoops']} flight loop, {start['keySniffers']} key sniffer, "
          f"{start['probes']} terrain probe")
    for item in start["menu"]:
        print(f"  menu: {item}")
    for c in start["commands"]:
        print(f"  command: {c['name']} - {c['description']}")
    print(f"frames run: {r['frames']}")
    print("log:")
    for line in r["log"]:
        print(f"  {line}")
    after = r["registeredAfterStop"]
    left = after["flightLoops"] + after["keySniffers"] + after["probes"]
    print(f"left registered after stop: {left}")
    v = r["violations"]
    print("violations: " + ("none" if not v else ", ".join(v)))
    return 0 if not v else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
