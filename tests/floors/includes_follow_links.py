#!/usr/bin/env python3
"""Every include of a layer's files names its own layer or one its targets link (the table that
tests/floors/CMakeLists.txt writes from the targets), and the links make no circle of layers.

usage: includes_follow_links.py SOURCE_DIR LAYER_LINKS_FILE
Prints one line for each include that runs against the links and for each circle; status 1 if
there is any, 2 for wrong usage.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_table(path):
    table = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            layer, _, below = line.partition(":")
            table[layer.strip()] = set(below.split())
    return table


def layer_of(path, layers):
    """The longest layer that holds `path`, or None."""
    best = None
    for layer in layers:
        if path.startswith(layer + "/") and (best is None or len(layer) > len(best)):
            best = layer
    return best


def wrong_includes(source, table, read):
    """The includes that run against the links; counts every include read in read[0]."""
    layers = list(table)
    for layer in layers:
        for folder, _, files in os.walk(os.path.join(source, layer)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(folder, name), source)
                if layer_of(path, layers) != layer:
                    continue  # a layer of its own inside this one
                with open(os.path.join(source, path), encoding="utf-8") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        read[0] += 1
                        target = layer_of(match.group(1), layers)
                        if target is None or target == layer or target in table[layer]:
                            continue
                        yield (f"{path}:{number}: includes {match.group(1)}, but {layer} does "
                               f"not link {target}")


def circles(table):
    """Each circle of layers that the links make, as its layers in order."""
    state = {}  # layer -> "open" while on the path, "done" once left
    path = []

    def visit(layer):
        state[layer] = "open"
        path.append(layer)
        for other in sorted(table.get(layer, ())):
            if state.get(other) == "open":
                yield " -> ".join(path[path.index(other):] + [other]) + ": the links make a circle"
            elif other not in state:
                yield from visit(other)
        path.pop()
        state[layer] = "done"

    for layer in table:
        if layer not in state:
            yield from visit(layer)


def main(argv):
    if len(argv) != 3:
        print(next(l for l in __doc__.splitlines() if l.startswith("usage:")), file=sys.stderr)
        return 2
    table = read_table(argv[2])
    read = [0]
    faults = list(wrong_includes(argv[1], table, read)) + list(circles(table))
    if read[0] == 0:
        faults.append(f"no include read in the layers under {argv[1]}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
