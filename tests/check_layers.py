#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
# Fails when the folders of src/ include each other against the layer order
# that doc/architecture.md states (its "layer N  src/NAME/" lines), or in a
# cycle, or when a folder of src/ has no place in that order.
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
DOC = ROOT / "doc" / "architecture.md"

LAYER_LINE = re.compile(r"^layer\s+(\d+)\s+src/([a-z_0-9]+)/", re.MULTILINE)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".inc"}


def documented_layers():
    layers = {}
    for number, folder in LAYER_LINE.findall(DOC.read_text(encoding="utf-8")):
        if folder in layers:
            sys.exit(f"{DOC.relative_to(ROOT)}: src/{folder}/ has two layers")
        layers[folder] = int(number)
    if not layers:
        sys.exit(f"{DOC.relative_to(ROOT)}: no 'layer N  src/NAME/' lines")
    return layers


def folder_includes():
    """(from folder, to folder, file, line) for every include of another src/ folder."""
    edges = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        own = path.relative_to(SRC).parts[0]
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            where = f"{path.relative_to(ROOT)}:{line}"
            if target.startswith("../"):
                edges.append((own, None, where, target))
                continue
            first = target.split("/")[0]
            if "/" in target and (SRC / first).is_dir() and first != own:
                edges.append((own, first, where, target))
    return edges


def find_cycle(graph):
    colour = {}

    def visit(node, trail):
        colour[node] = "open"
        for nxt in sorted(graph.get(node, ())):
            if colour.get(nxt) == "open":
                return trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
            if nxt not in colour:
                found = visit(nxt, trail + [nxt])
                if found:
                    return found
        colour[node] = "done"
        return None

    for start in sorted(graph):
        if start not in colour:
            found = visit(start, [start])
            if found:
                return found
    return None


def main():
    layers = documented_layers()
    faults = []
    for folder in sorted(p.name for p in SRC.iterdir() if p.is_dir()):
        if folder not in layers:
            faults.append(f"src/{folder}/ has no layer in {DOC.relative_to(ROOT)}")
    graph = {}
    for own, target, where, text in folder_includes():
        if target is None:
            faults.append(f"{where}: includes \"{text}\" by a relative path")
            continue
        graph.setdefault(own, set()).add(target)
        if own in layers and target in layers and layers[target] >= layers[own]:
            faults.append(f"{where}: src/{own}/ (layer {layers[own]}) includes \"{text}\" "
                          f"(layer {layers[target]})")
    cycle = find_cycle(graph)
    if cycle:
        faults.append("include cycle: " + " -> ".join(cycle))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
