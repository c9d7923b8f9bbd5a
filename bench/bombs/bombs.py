#!/usr/bin/env python3
"""Measures how both programs end small compressed guides that inflate to huge ones.

  bench/bombs/bombs.py --bin DIR [--work DIR] [--medium FILE] [--repeat N] [--shapes NAME,...]
  bench/bombs/bombs.py --fuzz-seeds DIR

Each bomb is a gzip file of valid XMLTV: a head, one unit repeated, a tail (the shapes of
tests/support/bomb_body.h, at full size). They are written once into the work folder (default
/tmp/quillmoor-bombs; never inside the repository) beside the medium guide, which
quillmoor-guide-gen writes as scripts/bench does (--medium: one scripts/bench wrote already). Each file is read by
`quillmoor-guide [--memory-budget B] --at T FILE count` and by the viewer
`quillmoor [--memory-budget B] --at T FILE_URL` (the script's getEpg), best of N runs by time; the
peak is the kernel's maxrss of that run, taken with wait4. A shape may run under an address-space
limit (RLIMIT_AS, as ulimit -v sets it). The medium guide is loaded by both programs in the same
run, for the goal "at most twice the medium load". The result is a markdown table on standard
output, with the load average before and after; one run at a time.

--fuzz-seeds writes the same shapes at 3 MiB, small enough for the body fuzzer (under 16 KB each,
its -max_len), into DIR: one control byte 0 (the body fed as it is, in the loads' block size), then
the gzip body.
"""
import argparse
import gzip
import os
import resource
import subprocess
import sys
import time

MIB = 1 << 20
HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<tv>\n'
        '<channel id="a"><display-name>A</display-name></channel>\n')
OPEN = '<programme start="20990101000000 +0000" stop="20990101010000 +0000" channel="a">'
PROGRAMME = OPEN + '<title>Title</title><desc>A description of some length</desc></programme>\n'
END = '</programme>\n</tv>\n'
TEXT = 'x' * (64 * 1024)

# kind: (head, unit, tail); the unit is repeated to the size asked for.
KINDS = {
    'description': (HEAD + OPEN + '<title>T</title><desc>', TEXT, '</desc>' + END),
    'programmes': (HEAD, PROGRAMME, '</tv>\n'),
    'comment': (HEAD + OPEN + '<title>T</title><!--', TEXT, '-->' + END),
    'attribute': (HEAD + OPEN[:-1] + ' x="', TEXT, '"><title>T</title>' + END),
    'pi': (HEAD + OPEN + '<title>T</title><?pi ', TEXT, '?>' + END),
    'cdata': (HEAD + OPEN + '<title>T</title><![CDATA[', TEXT, ']]>' + END),
}

# name: (kind, MiB of XML, budget or None for the default, address-space limit or None)
SHAPES = {
    'description-512M': ('description', 512, '64M', None),
    'programmes-1G': ('programmes', 1024, '64M', None),
    'description-2G': ('description', 2048, '64M', 6 << 30),
    'description-32M': ('description', 32, None, None),
    'description-128M': ('description', 128, None, None),
    'programmes-32M': ('programmes', 32, None, None),
    'programmes-128M': ('programmes', 128, None, None),
    'comment-32M': ('comment', 32, None, None),
    'comment-128M': ('comment', 128, None, None),
    'attribute-32M': ('attribute', 32, None, None),
    'attribute-128M': ('attribute', 128, None, None),
}

AT = '20260609101320 +0000'  # inside the medium guide's span (scripts/bench's now, 1781000000)
NOW = 1781000000


def write_bomb(path, kind, mib, level=6):
    head, unit, tail = KINDS[kind]
    if os.path.exists(path):
        return
    count = max(1, mib * MIB // len(unit))
    block = unit.encode() * max(1, MIB // len(unit))  # about 1 MiB a write
    per_block = max(1, MIB // len(unit))
    with gzip.open(path + '.part', 'wb', compresslevel=level) as f:
        f.write(head.encode())
        left = count
        while left >= per_block:
            f.write(block)
            left -= per_block
        f.write(unit.encode() * left)
        f.write(tail.encode())
    os.rename(path + '.part', path)


def write_seeds(folder):
    os.makedirs(folder, exist_ok=True)
    for kind in KINDS:
        head, unit, tail = KINDS[kind]
        # 3 MiB: past the fuzzer's budget of 2 MiB, and cheap enough to run often. One byte
        # repeated deflates about 1000:1, programmes (their distance takes extra bits) 250:1.
        plain = head + unit * (3 * MIB // len(unit)) + tail
        body = gzip.compress(plain.encode(), compresslevel=9, mtime=0)
        seed = b'\0' + body
        if len(seed) >= 16 * 1024:
            sys.exit(f'bombs.py: the {kind} seed is {len(seed)} bytes, not under 16 KB')
        with open(os.path.join(folder, 'bomb_' + kind), 'wb') as f:
            f.write(seed)
        print(f'{kind}: {len(plain) / MIB:.0f} MiB of XML in {len(seed)} bytes', file=sys.stderr)


def medium_guide(gen, work):
    path = os.path.join(work, f'medium-now{NOW}.xml')
    if not os.path.exists(path):
        subprocess.run([gen, '--channels', '2000', '--days', '7', '--now', str(NOW), '--quiet',
                        '-o', path + '.part'], check=True)
        os.rename(path + '.part', path)
    return path


def run(argv, address_space):
    """One run: (status, seconds, peak bytes, standard error)."""
    def limit():
        if address_space:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    start = time.monotonic()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, preexec_fn=limit)
    err = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    code = child.returncode if child.returncode >= 0 else 128 - child.returncode
    return code, seconds, usage.ru_maxrss * 1024, err.decode(errors='replace')


def load_line(err):
    """The load's own line: the one after "start response: ...", or "stored" when there is none
    (the viewer's own lines begin with "quillmoor:")."""
    lines = err.splitlines()
    for i, line in enumerate(lines):
        if line.startswith('start response'):
            after = lines[i + 1] if i + 1 < len(lines) else ''
            return 'stored' if not after or after.startswith('quillmoor') else after
    return lines[-1] if lines else ''


def best(argv, address_space, repeat):
    runs = [run(argv, address_space) for _ in range(repeat)]
    return min(runs, key=lambda r: r[1])


def loadavg():
    return ' '.join(open('/proc/loadavg').read().split()[:3])


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--bin', help='the build\'s program folder (quillmoor, quillmoor-guide, '
                   'quillmoor-guide-gen)')
    p.add_argument('--work', default='/tmp/quillmoor-bombs')
    p.add_argument('--repeat', type=int, default=3)
    p.add_argument('--shapes', default=','.join(SHAPES))
    p.add_argument('--medium', help='the medium guide (default: generated into the work folder)')
    p.add_argument('--fuzz-seeds', metavar='DIR')
    a = p.parse_args()
    if a.fuzz_seeds:
        return write_seeds(a.fuzz_seeds)
    if not a.bin:
        p.error('--bin is needed')
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    work = os.path.abspath(a.work)
    if (work + '/').startswith(root + '/'):
        p.error('the work folder must lie outside the repository')
    os.makedirs(work, exist_ok=True)
    tool = os.path.join(a.bin, 'quillmoor-guide')
    viewer = os.path.join(a.bin, 'quillmoor')
    programs = {
        'quillmoor-guide': lambda options, path: [tool] + options + ['--at', AT, path, 'count'],
        'quillmoor': lambda options, path: [viewer] + options + ['--at', AT, 'file://' + path],
    }
    medium = a.medium or medium_guide(os.path.join(a.bin, 'quillmoor-guide-gen'), work)
    files = {}
    for name in a.shapes.split(','):
        kind, mib, _, _ = SHAPES[name]
        files[name] = os.path.join(work, name + '.xml.gz')
        write_bomb(files[name], kind, mib)

    print(f'load average before: {loadavg()}', file=sys.stderr)
    print('| shape (.gz) | program | budget | line | status | time | peak RSS | time / medium |')
    print('|---|---|---|---|---|---|---|---|')
    medium_time = {}
    for program, argv in programs.items():
        status, seconds, peak, err = best(argv([], medium), None, a.repeat)
        medium_time[program] = seconds
        print(f'| medium guide ({os.path.getsize(medium) / 1e6:.0f} MB plain) | {program} | default '
              f'| {load_line(err)} | {status} | {seconds:.2f} s | {peak / MIB:.0f} MiB | 1.00 |',
              flush=True)
    for name in a.shapes.split(','):
        _, _, budget, address_space = SHAPES[name]
        options = ['--memory-budget', budget] if budget else []
        limit = f', RLIMIT_AS {address_space >> 30} GiB' if address_space else ''
        for program, argv in programs.items():
            status, seconds, peak, err = best(argv(options, files[name]), address_space, a.repeat)
            print(f'| {name} ({os.path.getsize(files[name]) / 1e6:.2f} MB){limit} | {program} '
                  f'| {budget or "default"} | {load_line(err)} | {status} | {seconds:.2f} s '
                  f'| {peak / MIB:.0f} MiB | {seconds / medium_time[program]:.2f} |', flush=True)
    print(f'load average after: {loadavg()}', file=sys.stderr)


if __name__ == '__main__':
    main()
