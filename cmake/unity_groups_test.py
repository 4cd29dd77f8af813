#!/usr/bin/env python3
"""Checks how cmake/unity_groups.py batches files: each case is a small tree of
headers and sources in a temporary folder, and the files that must share a
batch or stay apart.

Usage: unity_groups_test.py (exits non-zero naming each case that fails).
"""

import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "unity_groups.py")

# (name, {file: text}, sources in order, [files that share a batch], [files kept apart])
CASES = [
    (
        "overloads of one function from two headers keep their includers apart",
        {
            "inc/a.hpp": "namespace m { int f(int x); }\n",
            "inc/b.hpp": "namespace m { int f(long x); }\n",
            "x.cpp": '#include "a.hpp"\nint x() { return m::f(1); }\n',
            "y.cpp": '#include "b.hpp"\nint y() { return m::f(2L); }\n',
            "z.cpp": '#include "a.hpp"\nint z() { return m::f(3); }\n',
        },
        ["x.cpp", "y.cpp", "z.cpp"],
        [("x.cpp", "z.cpp")],
        [("x.cpp", "y.cpp"), ("z.cpp", "y.cpp")],
    ),
    (
        "files that see the same overloads share a batch",
        {
            "inc/a.hpp": "namespace m { int f(int x); }\n",
            "inc/b.hpp": "namespace m { int f(long x); }\n",
            "v.cpp": '#include "a.hpp"\n#include "b.hpp"\nint v() { return m::f(1); }\n',
            "w.cpp": '#include "b.hpp"\n#include "a.hpp"\nint w() { return m::f(2); }\n',
        },
        ["v.cpp", "w.cpp"],
        [("v.cpp", "w.cpp")],
        [],
    ),
    (
        "a class declared in two headers keeps nobody apart",
        {
            "inc/c.hpp": "namespace m { class Port; int g(Port& p); }\n",
            "inc/d.hpp": "namespace m { class Port; int h(Port& p); }\n",
            "p.cpp": '#include "c.hpp"\nint p() { return 0; }\n',
            "q.cpp": '#include "d.hpp"\nint q() { return 0; }\n',
        },
        ["p.cpp", "q.cpp"],
        [("p.cpp", "q.cpp")],
        [],
    ),
]


def batches(root, sources):
    out = subprocess.run(
        [sys.executable, SCRIPT, os.path.join(root, "cache.json"), "8", os.path.join(root, "inc"), "--"]
        + [os.path.join(root, s) for s in sources],
        check=True, capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        number, _, path = line.partition(" ")
        if number != "rename":
            found[os.path.relpath(path, root)] = number
    return found


def main():
    failed = []
    for name, files, sources, together, apart in CASES:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            found = batches(root, sources)
        wrong = [f"{a} and {b} apart" for a, b in together if found[a] != found[b]]
        wrong += [f"{a} and {b} together" for a, b in apart if found[a] == found[b]]
        if wrong:
            failed.append(f"{name}: {', '.join(wrong)} ({found})")
    for line in failed:
        print("unity_groups_test:", line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
