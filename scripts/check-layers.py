#!/usr/bin/env python3
"""The layers as the linker sees them.

Every folder of src/ is an object library that links the folders it may use
(src/CMakeLists.txt); the build writes each folder's links and objects to
<build>/kelo_layers.txt. A symbol a folder's objects need must be defined in
the folder itself, in a folder it links (or one of theirs), or outside the
library (the standard library, spdlog, libzmq, hidapi, libc). One defined in
any other folder of the library is an edge that climbs or crosses a layer,
which the include check does not see when the declaration sits in a header
the folder may include: this fails on it.

    check-layers.py [--nm NM] [LAYERS_FILE]   (default build/kelo_layers.txt)
"""
import argparse
import collections
import os
import subprocess
import sys

# nm -P types: defined globals (weak ones included) and references.
DEFINED = set("ABCDGRSTVWiu")
UNDEFINED = set("Uvw")
MAX_ARGS = 200

# The rule the link lines must keep: a folder links only folders of a lower
# tier, and inside the middle tier only decode may use fusion (the Air head
# fusion is part of decoding an Air head frame). A link line that climbs or
# crosses fails here even before a symbol takes the edge.
TIERS = [["base"], ["wire"], ["platform"], ["transport", "decode", "fusion", "publish", "display"],
         ["core"], ["exports"]]
SAME_TIER_LINKS = {("decode", "fusion")}
# The virtual kit is no part of the shared library; it sits on wire and fusion.
OUTSIDE_TIERS = {"sim"}


def read_layers(path):
    """{folder: (links, objects)} from the file the build writes."""
    layers = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line:
                continue
            parts = line.split("\t")
            if len(parts) != 3:
                sys.exit(f"{path}:{number}: expected folder, links and objects separated by tabs")
            folder, links, objects = parts
            layers[folder] = ([l for l in links.split(";") if l], [o for o in objects.split(";") if o])
    return layers


def allowed_folders(layers):
    """Each folder with what it may use: its links and, as they link PUBLIC, theirs."""
    allowed = {}
    for folder in layers:
        seen, todo = set(), list(layers[folder][0])
        while todo:
            link = todo.pop()
            if link in seen:
                continue
            if link not in layers:
                sys.exit(f"{folder} links {link}, which is no folder of the library")
            seen.add(link)
            todo.extend(layers[link][0])
        allowed[folder] = seen
    return allowed


def rule_breaks(layers):
    """Link lines that go against TIERS: [(folder, link, why)]."""
    tier = {folder: rank for rank, folders in enumerate(TIERS) for folder in folders}
    breaks = []
    for folder, (links, _) in layers.items():
        if folder in OUTSIDE_TIERS:
            continue
        if folder not in tier:
            breaks.append((folder, "", "is in no tier of the rule (scripts/check-layers.py TIERS)"))
            continue
        for link in links:
            if link in OUTSIDE_TIERS or link not in tier:
                breaks.append((folder, link, "is no folder of the library's tiers"))
            elif tier[link] > tier[folder]:
                breaks.append((folder, link, "climbs a layer"))
            elif tier[link] == tier[folder] and (folder, link) not in SAME_TIER_LINKS:
                breaks.append((folder, link, "crosses its tier"))
    return breaks


def symbols(nm, objects):
    """(defined, undefined) of the objects: {symbol: [object, ...]} each."""
    defined, undefined = collections.defaultdict(list), collections.defaultdict(list)
    for start in range(0, len(objects), MAX_ARGS):
        chunk = objects[start:start + MAX_ARGS]
        out = subprocess.run([nm, "-P", "-A", *chunk], check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            where, _, rest = line.partition(": ")
            fields = rest.split()
            if len(fields) < 2:
                continue
            name, kind = fields[0], fields[1]
            if kind in DEFINED:
                defined[name].append(where)
            elif kind in UNDEFINED:
                undefined[name].append(where)
    return defined, undefined


def demangled(names):
    if not names:
        return {}
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                             text=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return {name: name for name in names}
    return dict(zip(names, out)) if len(out) == len(names) else {name: name for name in names}


def short(path, build):
    return os.path.relpath(path, build) if build else path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("layers", nargs="?", default="build/kelo_layers.txt")
    parser.add_argument("--nm", default=os.environ.get("NM", "nm"))
    args = parser.parse_args()

    layers = read_layers(args.layers)
    breaks = rule_breaks(layers)
    for folder, link, why in breaks:
        print(f"{folder} links {link}: the link {why}" if link else f"{folder} {why}")
    if breaks:
        print(f"layers FAILED: {len(breaks)} link line(s) against the layer rule")
        return 1
    allowed = allowed_folders(layers)
    defined, undefined = {}, {}
    for folder, (_, objects) in layers.items():
        missing = [o for o in objects if not os.path.exists(o)]
        if missing:
            sys.exit(f"{folder}: {missing[0]} is not built (build the library's folders first)")
        defined[folder], undefined[folder] = symbols(args.nm, objects)

    where_defined = collections.defaultdict(set)
    for folder, names in defined.items():
        for name in names:
            where_defined[name].add(folder)

    # (folder, folder it reaches) -> [(symbol, object needing it)]
    edges = collections.defaultdict(list)
    checked = 0
    for folder, names in undefined.items():
        for name, needing in names.items():
            owners = where_defined.get(name, set())
            if not owners or folder in owners:
                continue
            checked += 1
            if owners & allowed[folder]:
                continue
            for owner in sorted(owners):
                edges[(folder, owner)].append((name, needing[0]))

    build = os.path.dirname(os.path.abspath(args.layers))
    if not edges:
        print(f"layers ok: {len(layers)} folders, {checked} symbols taken from other folders, "
              "each from a folder its links allow")
        return 0
    names = demangled(sorted({name for found in edges.values() for name, _ in found}))
    for (folder, owner), found in sorted(edges.items()):
        may = " ".join(sorted(allowed[folder])) or "no other folder"
        print(f"{folder} -> {owner}: {len(found)} symbol(s) of {owner}, which {folder} may not use "
              f"(it may use: {may})")
        for name, needing in sorted(found, key=lambda f: names[f[0]]):
            origin = short(defined[owner][name][0], build)
            print(f"    {names[name]}\n        needed by {short(needing, build)}, defined in {origin}")
    print(f"layers FAILED: {len(edges)} edge(s) that climb or cross a layer")
    return 1


if __name__ == "__main__":
    sys.exit(main())
