#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Turns the manual's Markdown (doc/*.md) into man pages, and checks that
the committed pages and the examples they show are up to date.

    mdman.py SRC.md OUT.man         write the man page
    mdman.py --check SRC.md MAN     exit 1 when MAN is not what SRC gives, or
                                    when a code block marked
                                    <!-- include FILE --> differs from FILE
    mdman.py --check-includes MD... the include check alone (the README)

The Markdown is a small subset: a title line "% NAME(SECTION) | SOURCE |
MANUAL", "##" and "###" headings, paragraphs, "-" lists, fenced code blocks,
numbered lists, tables, and `code`, **bold** and *italic* inline.  Text is ASCII.
"""
import os
import re
import sys


def escape(text):
    text = text.replace('\\', '\\e')
    return text


def inline(text):
    text = escape(text)
    # `code` and **bold** in bold, *italic* in italics
    # minus signs, not hyphens, in what is typed
    text = re.sub(r'`([^`]+)`', lambda m: '\\fB' + m.group(1).replace('-', '\\-') + '\\fR', text)
    text = re.sub(r'\*\*([^*]+)\*\*', r'\\fB\1\\fR', text)
    text = re.sub(r'(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])', r'\\fI\1\\fR', text)
    return text


def line_safe(line):
    """A text line that troff does not take for a request."""
    if line.startswith(('.', "'")):
        return '\\&' + line
    return line


def table_lines(rows):
    """A table as one tagged paragraph a row: the first cell as the tag, the
    others each with its column's heading."""
    cells = [[c.strip() for c in r.strip().strip('|').split('|')] for r in rows]
    cells = [c for c in cells if not all(re.fullmatch(r':?-+:?', x) for x in c)]
    head, body = cells[0], cells[1:]
    out = []
    for r in body:
        out.append('.TP 4')
        out.append(line_safe('\\fB' + inline(r[0]).replace('\\fB', '').replace('\\fR', '') + '\\fR'))
        for h, c in zip(head[1:], r[1:]):
            out.append(line_safe(inline(h) + ': ' + inline(c)))
            out.append('.br')
        if out[-1] == '.br':
            out.pop()
    return out


def convert(src):
    lines = open(src, encoding='ascii').read().split('\n')
    out = []
    title = lines[0]
    m = re.fullmatch(r'% (\S+)\((\w+)\) \| (.*) \| (.*)', title)
    if not m:
        sys.exit('%s: the first line must be "%% NAME(SECTION) | SOURCE | MANUAL"' % src)
    name, section, source, manual = m.groups()
    out.append('.TH %s %s "" "%s" "%s"' % (name.upper(), section, source, manual))
    out.append('.nh')  # names of functions are not to be hyphenated
    out.append('.ad l')
    i = 1
    paragraph = []

    def flush():
        if paragraph:
            out.append('.PP')
            out.append(line_safe(inline(' '.join(paragraph))))
            paragraph.clear()

    while i < len(lines):
        line = lines[i]
        if line.startswith('```'):
            flush()
            i += 1
            out.append('.PP')
            out.append('.RS 4')
            out.append('.nf')
            while not lines[i].startswith('```'):
                out.append(line_safe(escape(lines[i]).replace('-', '\\-')) if lines[i] else '')
                i += 1
            out.append('.fi')
            out.append('.RE')
        elif line.startswith('<!--'):
            flush()
        elif line.startswith('### '):
            flush()
            out.append('.SS "%s"' % inline(line[4:]).replace('"', ''))
        elif line.startswith('## '):
            flush()
            out.append('.SH "%s"' % inline(line[3:]).upper().replace('\\FB', '\\fB').replace('\\FR', '\\fR'))
        elif line.startswith('|'):
            flush()
            rows = []
            while i < len(lines) and lines[i].startswith('|'):
                rows.append(lines[i])
                i += 1
            out.extend(table_lines(rows))
            continue
        elif re.match(r'(- |\d+\. )', line):
            flush()
            mark, text = line.split(' ', 1)
            item = [text]
            while i + 1 < len(lines) and lines[i + 1].startswith('  ') and lines[i + 1].strip():
                i += 1
                item.append(lines[i].strip())
            out.append('.IP \\(bu 2' if mark == '-' else '.IP %s 4' % mark)
            out.append(line_safe(inline(' '.join(item))))
        elif not line.strip():
            flush()
        else:
            paragraph.append(line.strip())
        i += 1
    flush()
    return '\n'.join(out) + '\n'


def check_includes(src):
    """Every block after <!-- include FILE --> must hold FILE exactly."""
    lines = open(src, encoding='ascii').read().split('\n')
    base = os.path.dirname(os.path.abspath(src))
    bad = []
    for n, line in enumerate(lines):
        m = re.fullmatch(r'<!-- include (\S+) -->', line.strip())
        if not m:
            continue
        if not lines[n + 1].startswith('```'):
            bad.append('%s:%d: no code block after the include' % (src, n + 1))
            continue
        end = next(k for k in range(n + 2, len(lines)) if lines[k].startswith('```'))
        block = '\n'.join(lines[n + 2:end]) + '\n'
        path = os.path.join(base, m.group(1))
        if not os.path.exists(path) or open(path).read() != block:
            bad.append('%s:%d: the block differs from %s' % (src, n + 1, m.group(1)))
    return bad


def main(argv):
    if len(argv) >= 3 and argv[1] == '--check-includes':
        problems = [p for md in argv[2:] for p in check_includes(md)]
        for p in problems:
            print(p, file=sys.stderr)
        return 1 if problems else 0
    if len(argv) == 4 and argv[1] == '--check':
        problems = check_includes(argv[2])
        if not os.path.exists(argv[3]) or open(argv[3]).read() != convert(argv[2]):
            problems.append('%s is not what %s gives: run doc/mdman.py %s %s' % (argv[3], argv[2], argv[2], argv[3]))
        for p in problems:
            print(p, file=sys.stderr)
        return 1 if problems else 0
    if len(argv) == 3:
        page = convert(argv[1])  # before the output is opened, so a failure keeps it
        open(argv[2], 'w').write(page)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
