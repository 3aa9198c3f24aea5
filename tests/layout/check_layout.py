"""Checks the library graph that CMake configured against the code and against the README.

    check_layout.py LIBRARIES README     fails, saying where, unless all of these hold
    check_layout.py --diagram LIBRARIES  prints the diagram the README must hold

LIBRARIES is the file CMake writes at configure time, one line per target of ours:
    name|source dir|sources|public libraries|all direct libraries
For every target, the folders its code includes ("net/x.hpp" names the folder net) must be exactly the
libraries it links, and the folders its headers include exactly the ones it links PUBLIC; the graph has
no cycle; and the README's diagram is the one drawn from the graph.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.M)
BEGIN, END = "```mermaid", "```"


def read_targets(path):
    targets = {}
    with open(path) as f:
        for line in f:
            name, source_dir, sources, public, direct = line.rstrip("\n").split("|")
            targets[name] = {"dir": source_dir, "sources": sources.split(";") if sources else [],
                             # a static library's PRIVATE ones come as $<LINK_ONLY:name>
                             "public": {p for p in public.split(";") if p and not p.startswith("$<")},
                             "direct": set(filter(None, direct.split(";")))}
    ours = set(targets)
    for t in targets.values():
        t["public"] &= ours
        t["direct"] &= ours
    return targets


def files_of(target):
    """A library owns its whole folder; a target built in a folder that holds others (main.cpp in src/)
    owns only its own sources."""
    root = target["dir"]
    if any(os.path.isfile(os.path.join(root, d, "CMakeLists.txt")) for d in os.listdir(root)):
        return [os.path.join(root, s) for s in target["sources"] if s.endswith((".cpp", ".hpp"))]
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.join(folder, n) for n in names if n.endswith((".cpp", ".hpp"))]
    return found


def included(files, ours, own, root):
    folders = set()
    for path in files:
        with open(path, errors="replace") as f:
            folders |= set(INCLUDE.findall(f.read()))
    # A plain folder of the target's own (relaynode-auth's usage/) is not the library of that name.
    def own_folder(d):
        return os.path.isdir(os.path.join(root, d)) and not os.path.isfile(os.path.join(root, d, "CMakeLists.txt"))
    return {d for d in folders & ours if d != own and not own_folder(d)}


def problems(targets):
    ours = set(targets)
    found = []
    for name, t in sorted(targets.items()):
        files = files_of(t)
        uses = included(files, ours, name, t["dir"])
        exposes = included([f for f in files if f.endswith(".hpp")], ours, name, t["dir"])
        for what, got, want in (("links", t["direct"], uses), ("links PUBLIC", t["public"], exposes)):
            if got - want:
                found.append(f"{name} {what} {' '.join(sorted(got - want))} but its code does not need it")
            if want - got:
                found.append(f"{name} includes {' '.join(sorted(want - got))} but does not list it as {what}")
    found += [f"cycle: {' -> '.join(c)}" for c in cycles(targets)]
    return found


def cycles(targets):
    done, out = set(), []

    def visit(name, path):
        for dep in sorted(targets[name]["direct"]):
            if dep in path:
                out.append(path[path.index(dep):] + [dep])
            elif dep not in done:
                visit(dep, path + [dep])
        done.add(name)

    for name in sorted(targets):
        if name not in done:
            visit(name, [name])
    return out


def diagram(targets):
    """Every target with an arrow to each library it links; the libraries everything rests on at the
    bottom."""
    lines = [BEGIN, "graph TD"]
    for name, t in sorted(targets.items()):
        lines += [f"  {name} --> {dep}" for dep in sorted(t["direct"])]
    return "\n".join(lines + [END])


def readme_diagram(path):
    with open(path) as f:
        text = f.read()
    start = text.find(BEGIN)
    if start < 0:
        return None
    end = text.find(END, start + len(BEGIN))
    return text[start:end + len(END)]


def main(args):
    if args[:1] == ["--diagram"]:
        print(diagram(read_targets(args[1])))
        return 0
    targets = read_targets(args[0])
    found = problems(targets)
    if readme_diagram(args[1]) != diagram(targets):
        found.append("the README's diagram is not the graph; put this in its place:\n" + diagram(targets))
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
