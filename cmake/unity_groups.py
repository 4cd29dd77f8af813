#!/usr/bin/env python3
"""Splits the sources of one target into unity batches whose files can share a
translation unit.

Usage: unity_groups.py <cache file> <batch size> <include dir>... -- <source>...
Prints first "rename <name>..." and then one line a source: "<batch number> <source>".

Two files go into one batch only when the names they declare at namespace
scope do not meet: no name is declared by both in the same namespace, and no
name one declares itself (in an anonymous namespace, static, or not) names
another entity, in any namespace, that the other declares or sees in a
project header it includes (the first would hide it in the other's code, or
argument-dependent lookup would find both), and no function that both see is
declared in a project header that only one of them includes (in one unit each
file's calls would see the other's overloads too: a call that was plain alone
can become ambiguous, or pick another function).

A constant named in the kName style that several files keep to themselves (a
command table kRows, a hint kHint) does not keep them apart: it is printed
after "rename", and the build gives it a name of its own in each file of a
batch (a macro naming it after the file), provided that no project header the
files include names it.

A file that defines a macro stays alone, since the macro would reach into the
files after it; so would a using-directive at namespace scope (other than of a
literals namespace), and files with one share a batch only with files that
make the same ones. The files keep their order; each goes into the first batch
that has room and no meeting name, so adding a file moves few others.
"""

import json
import os
import re
import sys

TOKEN = re.compile(r"[A-Za-z_]\w*|::|\d[\w.']*|\S")
CACHE_VERSION = 3
TEST_MACROS = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P"}


def strip(text):
    """The text without comments, string and character literals (raw strings too)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = text[i + 2:k]
            end = text.find(")" + delim + '"', k)
            i = n if end < 0 else end + len(delim) + 2
            out.append('""')
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append('""')
        else:
            out.append(c)
            i += 1
    return "".join(out)


def parse(path):
    """(declared, local, includes, alone, words, functions) of one file: declared
    maps each namespace-scope key "ns::name" to its text (so that identical
    aliases do not meet), local holds the keys declared static or in an
    anonymous namespace, functions the keys declared as functions."""
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return {}, set(), [], True, [], set()
    includes = re.findall(r'^\s*#\s*include\s*"([^"]+)"', text, re.M)
    alone = bool(re.search(r"^\s*#\s*define\s", text, re.M))
    code = "\n".join("" if line.lstrip().startswith("#") else line for line in strip(text).split("\n"))
    tokens = TOKEN.findall(code)
    declared, local, usings, functions = {}, set(), set(), set()
    stack = []  # one entry a brace: (kind, name) with kind "ns" or "body"
    statement = []
    for tok in tokens:
        if tok == "{":
            if all(kind == "ns" for kind, _ in stack):
                head = [t for t in statement if t not in ("inline", "export")]
                if head[:1] == ["namespace"]:
                    stack.append(("ns", "".join(head[1:]) or "(anon)"))
                    statement = []
                    continue
                if head[:1] == ["extern"] and len(head) <= 2:
                    stack.append(("ns", ""))
                    statement = []
                    continue
                declare(statement, stack, declared, local, functions)
            stack.append(("body", ""))
            statement = []
        elif tok == "}":
            if stack:
                stack.pop()
            statement = []
        elif tok == ";":
            if all(kind == "ns" for kind, _ in stack):
                if statement[:2] == ["using", "namespace"] and "literals" not in "".join(statement):
                    usings.add("".join(statement[2:]))
                declare(statement, stack, declared, local, functions)
            statement = []
        elif all(kind == "ns" for kind, _ in stack):
            statement.append(tok)
    words = [] if path.endswith(".cpp") else sorted({t for t in tokens if re.match(r"[A-Za-z_]", t)})
    return declared, local, includes, (True if alone else frozenset(usings)), words, functions


def declare(statement, stack, declared, local, functions):
    """Records the name one namespace-scope declaration declares."""
    s = list(statement)
    while s and s[0] == "template" and len(s) > 1 and s[1] == "<":
        depth, i = 0, 1
        while i < len(s):
            depth += {"<": 1, ">": -1}.get(s[i], 0)
            i += 1
            if depth == 0:
                break
        s = s[i:]
    while s[:2] == ["[", "["]:
        end = next((i for i in range(len(s) - 1) if s[i] == "]" and s[i + 1] == "]"), len(s))
        s = s[end + 2:]
    if not s or s[0] in ("using",) and len(s) > 1 and s[1] == "namespace":
        return
    namespace = "::".join(name for _, name in stack if name and name != "(anon)")
    anonymous = any(name == "(anon)" for _, name in stack) or "static" in s[:3]
    name, text, function = None, "", False
    if s[0] == "namespace" and "=" in s:  # an alias: meets only one to another namespace
        name, text = s[1], "".join(s[3:])
    elif s[0] == "using" and len(s) > 2 and s[2] == "=":
        name, text = s[1], "".join(s[3:])
    elif s[0] == "using":
        return
    elif s[0] in ("struct", "class", "union", "enum"):
        rest = s[1:]
        if rest[:1] in (["class"], ["struct"]):
            rest = rest[1:]
        names = [t for t in rest if re.match(r"[A-Za-z_]", t)]
        name = names[0] if names else None
    elif s[0] in TEST_MACROS and "(" in s:
        args = [t for t in s[2:6] if re.match(r"[A-Za-z_]", t)]
        name = s[0] + ":" + "_".join(args[:2])
    else:
        depth = 0
        for i, t in enumerate(s):
            if t == "<":
                depth += 1
            elif t == ">":
                depth -= 1
            elif depth <= 0 and t in ("(", "=", "[", "{", ":"):
                break
        else:
            i = len(s)
        j = i - 1
        if j >= 0 and re.match(r"[A-Za-z_]", s[j]) and not (j > 0 and s[j - 1] == "::"):
            name = s[j]
            if name == "operator" or (j > 0 and s[j - 1] == "operator"):
                return
            if s[j - 1:j] == ["~"]:
                return
            function = i < len(s) and s[i] == "("
    if not name or name in ("main", "operator"):
        return
    # A name kept to the file is another entity than the same name of the
    # namespace that a header declares: its key says so.
    if anonymous:
        namespace = namespace + "::{anon}" if namespace else "{anon}"
    key = (namespace + "::" if namespace else "") + name
    declared.setdefault(key, text)
    if anonymous:
        local.add(key)
    if function:
        functions.add(key)


def main():
    args = sys.argv[1:]
    cache_file = args[0]
    size = int(args[1])
    sep = args.index("--")
    include_dirs = args[2:sep]
    sources = args[sep + 1:]

    # What each file declares, kept between runs for the files that did not
    # change (by size and time of change), since the build runs this at every
    # configure of every target.
    try:
        with open(cache_file, encoding="utf-8") as f:
            cache = json.load(f)
        if cache.get("version") != CACHE_VERSION:
            cache = {"version": CACHE_VERSION}
    except (OSError, ValueError):
        cache = {"version": CACHE_VERSION}
    changed = False
    parsed = {}

    def info(path):
        nonlocal changed
        if path not in parsed:
            st = os.stat(path)
            stamp = [st.st_size, st.st_mtime_ns]
            entry = cache.get(path)
            if entry and entry[0] == stamp:
                declared, local, includes, alone, words, functions = entry[1]
                parsed[path] = (declared, set(local), includes, True if alone is True else frozenset(alone), words,
                                set(functions))
            else:
                parsed[path] = parse(path)
                declared, local, includes, alone, words, functions = parsed[path]
                cache[path] = [stamp, [declared, sorted(local), includes,
                                       True if alone is True else sorted(alone), words, sorted(functions)]]
                changed = True
        return parsed[path]

    def resolve(name, base):
        for d in [os.path.dirname(base)] + include_dirs:
            p = os.path.normpath(os.path.join(d, name))
            if os.path.isfile(p):
                return p
        return None

    header_keys = {}
    header_sites = {}

    def headers_of(path):
        """The keys the project headers a file includes (through each other) declare."""
        if path in header_keys:
            return header_keys[path]
        header_keys[path] = set()
        header_sites[path] = {}
        keys = set()
        sites = {}
        for name in info(path)[2]:
            h = resolve(name, path)
            if h and h.endswith((".hpp", ".h", ".hxx", ".inc")):
                keys |= set(info(h)[0]) | headers_of(h)
                for key in info(h)[5]:
                    sites.setdefault(key, set()).add(h)
                for key, where in header_sites[h].items():
                    sites.setdefault(key, set()).update(where)
        header_keys[path] = keys
        header_sites[path] = sites
        return keys

    def sites_of(path):
        """Each function the project headers a file includes declare, with the
        headers that declare it."""
        headers_of(path)
        return header_sites[path]

    def overloads_meet(a, b):
        """Whether a function that both see is declared in headers that only
        one of them includes: in one unit the calls of each would see the
        other's overloads too, which can make a call ambiguous or pick another
        one."""
        return any(key in b and b[key] != where for key, where in a.items())

    # The kName constants that files keep to themselves, more than one file
    # the same, and that no header they include names.
    counts = {}
    for src in sources:
        headers_of(src)
        for key in info(src)[1]:
            counts[key] = counts.get(key, 0) + 1
    header_words = set()
    for h in list(parsed):
        if not h.endswith(".cpp"):
            header_words |= set(info(h)[4])
    renamed = set()
    for key, count in counts.items():
        name = key.split("::")[-1]
        if count > 1 and re.fullmatch(r"k[A-Z]\w*", name) and name not in header_words:
            renamed.add(name)
    print("rename", *sorted(renamed))

    def by_name(keys):
        names = {}
        for key in keys:
            names.setdefault(key.split("::")[-1], set()).add(key)
        return names

    def meets(own, seen):
        return any(seen.get(key.split("::")[-1], set()) - {key} for key in own)

    batches = []  # each: [files, declared, own names, keys seen, using-directives, header sites]
    for src in sources:
        declared, local, _, alone, _, _ = info(src)
        kept = {key for key in local if key.split("::")[-1] in renamed}
        declared = {key: text for key, text in declared.items() if key not in kept}
        # What the file declares itself, and every declaration it sees (its
        # own and those of the headers it includes).
        own = set(declared)
        has = by_name(set(declared) | headers_of(src))
        sites = sites_of(src)
        if alone is True:
            batches.append([[src], None, None, None, None, None])
            continue
        for batch in batches:
            files, b_declared, b_own, b_has, b_usings, b_sites = batch
            if b_declared is None or len(files) >= size or b_usings != alone:
                continue
            if any(key in b_declared and (b_declared[key] != text or not text) for key, text in declared.items()):
                continue
            # A name of its own meets another entity of that name that the
            # other files see, in any namespace (it would hide it in their
            # code, or argument-dependent lookup would find both), and the
            # other way round.
            if meets(own, b_has) or meets(b_own, has):
                continue
            if overloads_meet(sites, b_sites):
                continue
            files.append(src)
            b_declared.update(declared)
            b_own |= own
            for name, keys in has.items():
                b_has.setdefault(name, set()).update(keys)
            for key, where in sites.items():
                b_sites.setdefault(key, set()).update(where)
            break
        else:
            batches.append([[src], dict(declared), set(own), has, alone, {k: set(w) for k, w in sites.items()}])
    if changed:
        with open(cache_file + ".new", "w", encoding="utf-8") as f:
            json.dump(cache, f)
        os.replace(cache_file + ".new", cache_file)
    for number, batch in enumerate(batches):
        for src in batch[0]:
            print(number, src)


if __name__ == "__main__":
    main()
