#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
# Sizes and times of zpng recompress (default effort and --effort max) beside zopflipng.
"""bench/optimize.py [FILE|FOLDER ...] [--parallel N] [--zpng PATH] [--skip-max] [--deinterlace]

Every file is optimized by zopflipng (Debian's zopfli package, keeping every
ancillary chunk the file has), by `zpng recompress -j 1` at its default
effort and by `zpng recompress -j 1 --effort max`.  zopflipng writes every
image without interlacing; --deinterlace adds the two zpng runs with
--interlace 0, the like-for-like figures for interlaced inputs (for the
others they are the runs without it).  Each run is
timed on its own: CPU seconds (user + system) of the process, which is what
one core would take, and wall seconds.  --parallel N runs N files at once.
FOLDER defaults to ../shared/bench-corpus beside the repository.  A Markdown
table with the totals goes to standard output, each file's figures to
standard error as it ends.
"""
import argparse
import concurrent.futures
import os
import resource
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOCK = threading.Lock()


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
    """Runs cmd; (CPU seconds, wall seconds).  wait4 gives the child's own usage."""
    start = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise RuntimeError('%s failed (%d)' % (' '.join(cmd), child.returncode))
    return usage.ru_utime + usage.ru_stime, wall


def measure(path, runs, zpng, work):
    name = os.path.basename(path)
    row = {'file': name, 'input': os.path.getsize(path)}
    out = os.path.join(work, name)
    keep = ancillary_types(path)
    cmd = ['zopflipng', '-y'] + (['--keepchunks=' + ','.join(keep)] if keep else []) + [path, out + '.zopfli']
    row['zopfli_cpu'], row['zopfli_wall'] = timed(cmd)
    row['zopfli'] = os.path.getsize(out + '.zopfli')
    os.remove(out + '.zopfli')
    interlaced = open(path, 'rb').read(29)[28:29] == b'\x01'
    for key, extra in runs:
        if key.endswith(' -i0') and not interlaced:  # the same run: nothing to remove
            base = key[:-4]
            row[key], row[key + '_cpu'], row[key + '_wall'] = row[base], row[base + '_cpu'], row[base + '_wall']
            continue
        target = out + '.' + key.replace(' ', '_')
        cpu, wall = timed([zpng, 'recompress', '-q', '-j', '1'] + extra + [path, '-o', target])
        row[key], row[key + '_cpu'], row[key + '_wall'] = os.path.getsize(target), cpu, wall
        os.remove(target)
    with LOCK:
        print('done: %s' % row, file=sys.stderr, flush=True)
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('inputs', nargs='*')
    parser.add_argument('--parallel', type=int, default=1)
    parser.add_argument('--zpng', default=os.path.join(ROOT, 'build', 'zpng'))
    parser.add_argument('--skip-max', action='store_true')
    parser.add_argument('--deinterlace', action='store_true')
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
    runs = [('zpng', [])]
    if not args.skip_max:
        runs.append(('max', ['--effort', 'max']))
    if args.deinterlace:
        runs.append(('zpng -i0', ['--interlace', '0']))
        if not args.skip_max:
            runs.append(('max -i0', ['--effort', 'max', '--interlace', '0']))
    with tempfile.TemporaryDirectory() as work, \
            concurrent.futures.ThreadPoolExecutor(args.parallel) as pool:
        rows = list(pool.map(lambda f: measure(f, runs, args.zpng, work), files))

    head = '| file | input | zopflipng | cpu s |'
    rule = '|---|---:|---:|---:|'
    for key, _ in runs:
        head += ' %s | cpu s | vs zopflipng | speed |' % key
        rule += '---:|---:|---:|---:|'
    print(head)
    print(rule)
    total = {'file': '**total (%d files)**' % len(rows)}
    for r in rows:
        for k, v in r.items():
            if k != 'file':
                total[k] = total.get(k, 0) + v
    for r in rows + [total]:
        line = '| %s | %d | %d | %.2f |' % (r['file'], r['input'], r['zopfli'], r['zopfli_cpu'])
        for key, _ in runs:
            line += ' %d | %.2f | %+.2f%% | %.1fx |' % (
                r[key], r[key + '_cpu'], 100.0 * (r[key] / r['zopfli'] - 1),
                r['zopfli_cpu'] / max(r[key + '_cpu'], 1e-9))
        print(line)
    print('\nTimes are CPU seconds of each process (user + system): zpng ran with -j 1, on one'
          ' core; zopflipng as it comes. "speed" is zopflipng\'s CPU time over zpng\'s.'
          ' Wall seconds (%d file(s) at once): zopflipng %.1f, %s.'
          % (args.parallel, total['zopfli_wall'],
             ', '.join('%s %.1f' % (k, total[k + '_wall']) for k, _ in runs)))


if __name__ == '__main__':
    main()
