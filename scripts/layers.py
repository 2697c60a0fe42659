#!/usr/bin/env python3
"""Prints how the simulator's and the shared code's folders include each other, and checks that
every include goes to the folder itself or to a layer below it.

    scripts/layers.py          the include graph by folder, then the check
    scripts/layers.py --check  the check alone; exit code 1 when an include goes up or sideways

Tests (files under a tests/ folder) may use any layer: they are left out. The layers, from the
bottom up, are the table below; the README's layout table says the same in words.
"""
import os
import re
import sys
from collections import Counter

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Each folder with the layers right below it; a folder may include those and everything below them.
BELOW = {
    "common": [],
    "common/widgets": ["common"],
    "simulator/protocol": ["common"],
    "simulator/faults": ["simulator/protocol"],
    "simulator/patients": ["simulator/protocol"],
    "simulator/requests": ["simulator/patients"],
    # The report names the request types that the device serves, from the requests' own list.
    "simulator/conformance": ["simulator/requests"],
    "simulator/net": ["simulator/requests", "simulator/faults"],
    "simulator/device": ["simulator/net", "simulator/conformance"],
    "simulator/scenario": ["simulator/device"],
    "simulator/exam": ["simulator/scenario"],
    "simulator/control": ["simulator/exam"],
    "simulator/launch": ["simulator/control"],
    # The window shows a device that the programs' entries hand it: it needs neither the launch nor
    # the control API, so the headless program's layers and the window are side by side.
    "simulator/window": ["simulator/scenario", "common/widgets"],
}
# The programs' entries (and the window program's runner) compose the layers: they may include any.
BELOW["simulator"] = list(BELOW)


def allowed(folder):
    reachable, todo = set(), list(BELOW.get(folder, []))
    while todo:
        below = todo.pop()
        if below not in reachable:
            reachable.add(below)
            todo.extend(BELOW.get(below, []))
    return reachable


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of_include(path):
    """The folder an include names, relative to the repository's root, or None for others."""
    if path.startswith("common/"):
        return os.path.dirname(path)
    first = path.split("/")[0]
    if "/" in path and os.path.isdir(os.path.join(ROOT, "simulator", first)):
        return "simulator/" + os.path.dirname(path)
    return None


def edges():
    found = Counter()
    for tree in ("common", "simulator"):
        for folder, _, files in os.walk(os.path.join(ROOT, tree)):
            rel = os.path.relpath(folder, ROOT)
            if "/tests" in "/" + rel + "/" or rel.endswith("tests"):
                continue
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                with open(os.path.join(folder, name), encoding="utf-8") as source:
                    for include in INCLUDE.findall(source.read()):
                        target = folder_of_include(include)
                        if target and target != rel:
                            found[(rel, target)] += 1
    return found


def main():
    found = edges()
    if "--check" not in sys.argv:
        for (source, target), count in sorted(found.items()):
            print(f"{source:24} -> {target:24} {count:4}")
    wrong = [(s, t, n) for (s, t), n in sorted(found.items()) if t not in allowed(s)]
    for source, target, count in wrong:
        print(f"{source} includes {target} ({count}): not a layer below it", file=sys.stderr)
    if not wrong:
        print(f"every include of {len(BELOW)} folders goes to a layer below")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
