#!/usr/bin/env python3
"""Prints how much a guide repeats its programme texts: for titles, descriptions and both, the
bytes of all of them, the bytes of the distinct ones, and the distinct share.

  bench/realistic/text_repetition.py GUIDE...   (plain, .gz or .xz XMLTV files)

A text is an element's own character data, as the loader keeps it (the first title and desc of
each programme). The shares are what the generator's --repeat-shows mode is tuned to.
"""
import gzip
import lzma
import sys
import xml.etree.ElementTree as ET


def open_guide(path):
    if path.endswith(".gz"):
        return gzip.open(path, "rb")
    if path.endswith(".xz"):
        return lzma.open(path, "rb")
    return open(path, "rb")


def measure(path):
    totals = {"title": [0, set(), 0], "desc": [0, set(), 0]}
    programmes = 0
    with open_guide(path) as f:
        for _, element in ET.iterparse(f, events=("end",)):
            if element.tag != "programme":
                continue
            programmes += 1
            for name in ("title", "desc"):
                child = element.find(name)
                if child is None or child.text is None:
                    continue
                text = child.text.encode("utf-8")
                entry = totals[name]
                entry[0] += len(text)
                if text not in entry[1]:
                    entry[1].add(text)
                    entry[2] += len(text)
            element.clear()
    return programmes, totals


def main():
    print("guide\tprogrammes\ttitle bytes\ttitle distinct\tdesc bytes\tdesc distinct\tboth distinct")
    for path in sys.argv[1:]:
        try:
            programmes, t = measure(path)
        except ET.ParseError as e:
            print(f"{path}\tnot read: {e}")
            continue
        share = lambda e: e[2] / e[0] if e[0] else 0.0
        both = (t["title"][2] + t["desc"][2]) / max(1, t["title"][0] + t["desc"][0])
        print(f"{path}\t{programmes}\t{t['title'][0]}\t{share(t['title']):.2f}\t"
              f"{t['desc'][0]}\t{share(t['desc']):.2f}\t{both:.2f}")


if __name__ == "__main__":
    main()
