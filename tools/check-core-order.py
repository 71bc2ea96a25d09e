#!/usr/bin/env python3
"""Checks that the core's folders depend on one another in one order only.

A source or header in a folder of native/core may include the headers of the top level and of the
folders before it in ORDER, never those of a folder after it: the store stays at the bottom, where
every door into the workspace meets it, and no two concerns lean on each other. Prints each
include that breaks the order and exits 1; exits 0 when there is none.
"""
import pathlib
import re
import sys

ORDER = ['store', 'exchange', 'window', 'page', 'channel', 'cli']
# Public headers ("veltrow/store/store.h") and private ones beside the sources ("store/layout.h").
INCLUDE = re.compile(r'^\s*#\s*include\s+"(?:veltrow/)?([a-z_]+)/[^"]+"', re.M)


def folder_of(path, base):
    parts = path.relative_to(base).parts
    return parts[0] if len(parts) > 1 and parts[0] in ORDER else None


def main():
    core = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parent.parent / 'native' / 'core')
    broken = []
    for base in (core / 'include' / 'veltrow', core / 'src'):
        for path in sorted(base.rglob('*')):
            if path.suffix not in ('.h', '.cpp'):
                continue
            own = folder_of(path, base)
            rank = ORDER.index(own) if own else -1
            for used in INCLUDE.findall(path.read_text(encoding='utf-8')):
                if used in ORDER and ORDER.index(used) > rank:
                    broken.append(f'{path.relative_to(core)}: {own or "the top level"} uses {used}/')
    for line in broken:
        print(line)
    return 1 if broken else 0


if __name__ == '__main__':
    sys.exit(main())
