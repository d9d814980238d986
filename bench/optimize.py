#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
# Sizes and times of zpng recompress (default effort and --effort max) beside zopflipng.
"""bench/optimize.py [FILE|FOLDER ...] [--parallel N] [--zpng PATH] [--skip-max]

Every file is optimized by zopflipng (Debian's zopfli package, keeping every
ancillary chunk the file has, one core), by `zpng recompress -j 1` at its
default effort and by `zpng recompress -j 1 --effort max`; each run is timed
on its own (wall and CPU seconds).  --parallel N runs N files at once, each
run still on one core.  FOLDER defaults to ../shared/bench-corpus beside the
repository.  A Markdown table with the totals goes to standard output.
"""
import argparse
import concurrent.futures
import os
import resource
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ancillary_types(path):
    """The ancillary chunk types in the file, for zopflipng's --keepchunks."""
    data = open(path, 'rb').read()
    at, types = 8, []
    while at + 8 <= len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        name = kind.decode('latin-1')
        if name[0].islower() and name not in types and name not in ('acTL', 'fcTL', 'fdAT'):
            types.append(name)
        at += 12 + length
        if name == 'IEND':
            break
    return types


def timed(cmd):
    """Runs cmd; (wall seconds, CPU seconds of the child)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def measure(path, zpng, skip_max, work):
    name = os.path.basename(path)
    row = {'file': name, 'input': os.path.getsize(path)}
    out = os.path.join(work, name)
    keep = ancillary_types(path)
    cmd = ['zopflipng', '-y'] + (['--keepchunks=' + ','.join(keep)] if keep else []) + [path, out + '.zopfli']
    row['zopfli_s'], row['zopfli_cpu'] = timed(cmd)
    row['zopfli'] = os.path.getsize(out + '.zopfli')
    runs = [('zpng', [])] + ([] if skip_max else [('max', ['--effort', 'max'])])
    for key, extra in runs:
        wall, cpu = timed([zpng, 'recompress', '-q', '-j', '1'] + extra + [path, '-o', out + '.' + key])
        row[key], row[key + '_s'], row[key + '_cpu'] = os.path.getsize(out + '.' + key), wall, cpu
    print('done: %s' % row, file=sys.stderr, flush=True)
    for suffix in ['zopfli', 'zpng', 'max']:
        if os.path.exists(out + '.' + suffix):
            os.remove(out + '.' + suffix)
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('inputs', nargs='*')
    parser.add_argument('--parallel', type=int, default=1)
    parser.add_argument('--zpng', default=os.path.join(ROOT, 'build', 'zpng'))
    parser.add_argument('--skip-max', action='store_true')
    args = parser.parse_args()
    inputs = args.inputs or [os.path.join(ROOT, '..', 'shared', 'bench-corpus')]
    files = []
    for item in inputs:
        if os.path.isdir(item):
            files += sorted(os.path.join(item, f) for f in os.listdir(item) if f.endswith('.png'))
        else:
            files.append(item)
    if not files:
        sys.exit('no PNG files given')
    with tempfile.TemporaryDirectory() as work, \
            concurrent.futures.ThreadPoolExecutor(args.parallel) as pool:
        rows = list(pool.map(lambda f: measure(f, args.zpng, args.skip_max, work), files))
    keys = ['zpng'] + ([] if args.skip_max else ['max'])
    head = '| file | input | zopflipng | s | zpng | s | vs zopflipng | speed-up |'
    rule = '|---|---:|---:|---:|---:|---:|---:|---:|'
    if not args.skip_max:
        head += ' zpng max | s | vs zopflipng |'
        rule += '---:|---:|---:|'
    print(head)
    print(rule)
    total = {k: 0.0 for k in ['input', 'zopfli', 'zopfli_s', 'zpng', 'zpng_s', 'max', 'max_s']}

    def cells(r):
        line = '| %s | %d | %d | %.2f | %d | %.2f | %+.2f%% | %.1fx |' % (
            r['file'], r['input'], r['zopfli'], r['zopfli_s'], r['zpng'], r['zpng_s'],
            100.0 * (r['zpng'] / r['zopfli'] - 1), r['zopfli_s'] / max(r['zpng_s'], 1e-9))
        if 'max' in keys:
            line += ' %d | %.2f | %+.2f%% |' % (r['max'], r['max_s'], 100.0 * (r['max'] / r['zopfli'] - 1))
        return line

    for r in rows:
        print(cells(r))
        for k in total:
            total[k] += r.get(k, 0)
    total['file'] = '**total (%d files)**' % len(rows)
    print(cells(total))
    print('\nTimes are wall seconds of each run on one core (zpng -j 1);'
          ' %d file(s) ran at once.' % args.parallel)


if __name__ == '__main__':
    main()
