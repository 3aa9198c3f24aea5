#!/usr/bin/env python3
"""Folds the stacks of `perf script` and draws them as a flame graph in SVG.

    perf script -i perf.data | bench/flamegraph.py --title "bulk down" > bulk-down.svg
    perf script -i perf.data | bench/flamegraph.py --top 25      # the costliest functions, as text

Each sample's stack becomes one line of frames from the root down; identical stacks are counted
together. A frame's box is as wide as the share of samples that passed through it, and frames of the
kernel are drawn in a colour of their own. C++ names lose their argument lists and template
arguments, which say little in a graph and make every box unreadable.
"""
import argparse
import collections
import html
import re
import sys
import zlib


def short_name(symbol):
    """`ns::f<T>(int) const` -> `ns::f`; offsets and clones go too."""
    name = re.sub(r"\+0x[0-9a-f]+$", "", symbol.strip())
    name = re.sub(r"\.(cold|isra|part|constprop|lto_priv)[.\d]*", "", name)
    out, depth = [], 0
    for ch in name:  # drop everything inside <...> and (...), nested or not
        if ch in "<(":
            depth += 1
        elif ch in ">)" and depth:
            depth -= 1
        elif not depth:
            out.append(ch)
    short = "".join(out).strip()
    return short.split(" ")[-1] or name  # return types and qualifiers before the name go


def read_stacks(lines):
    """Yields (process, frames from root to leaf) for each sample of `perf script` output."""
    process, frames = None, []
    for line in lines:
        line = line.rstrip("\n")
        if not line.strip():
            if process is not None:
                yield process, list(reversed(frames))
            process, frames = None, []
        elif not line[0].isspace():
            process = line.split()[0]
        else:
            parts = line.strip().split(None, 1)
            if len(parts) < 2:
                continue
            symbol, _, dso = parts[1].rpartition(" (")
            if symbol == "[unknown]":
                symbol = "[" + dso.rstrip(")").rsplit("/", 1)[-1] + "]"
            kernel = "kernel" in dso
            frames.append(("k:" if kernel else "") + short_name(symbol))
    if process is not None:
        yield process, list(reversed(frames))


def fold(lines):
    counts = collections.Counter()
    for process, frames in read_stacks(lines):
        counts[tuple([process] + frames)] += 1
    return counts


class Node:
    __slots__ = ("name", "count", "children")

    def __init__(self, name):
        self.name, self.count, self.children = name, 0, {}


def tree_of(counts):
    root = Node("all")
    for stack, n in counts.items():
        root.count += n
        node = root
        for frame in stack:
            node = node.children.setdefault(frame, Node(frame))
            node.count += n
    return root


def colour(name):
    h = zlib.crc32(name.encode()) & 0xFFFF
    if name.startswith("k:"):  # kernel: blues
        return "rgb(%d,%d,%d)" % (80 + h % 60, 140 + h % 70, 220)
    return "rgb(%d,%d,%d)" % (220 + h % 35, 80 + h % 120, 40 + (h >> 8) % 40)  # ours: warm


def svg(root, title, width=1400, row=17):
    rects, depth_max = [], 0
    total = max(root.count, 1)

    def walk(node, x, depth):
        nonlocal depth_max
        depth_max = max(depth_max, depth)
        w = width * node.count / total
        if w >= 0.3:
            rects.append((node, x, depth, w))
        cx = x
        for child in sorted(node.children.values(), key=lambda c: c.name):
            walk(child, cx, depth + 1)
            cx += width * child.count / total

    walk(root, 0.0, 0)
    height = (depth_max + 1) * row + 40
    out = [
        '<?xml version="1.0" standalone="no"?>',
        '<svg version="1.1" width="%d" height="%d" xmlns="http://www.w3.org/2000/svg" '
        'font-family="Verdana, sans-serif" font-size="11">' % (width, height),
        '<rect width="100%" height="100%" fill="rgb(248,248,240)"/>',
        '<text x="%d" y="20" text-anchor="middle" font-size="15">%s (%d samples)</text>'
        % (width // 2, html.escape(title), total),
    ]
    for node, x, depth, w in rects:
        y = height - (depth + 1) * row - 5  # the root at the bottom, callees above their callers
        name = node.name[2:] if node.name.startswith("k:") else node.name
        label = "%s (%d samples, %.2f%%)" % (name, node.count, 100.0 * node.count / total)
        out.append('<g><title>%s</title><rect x="%.1f" y="%d" width="%.1f" height="%d" fill="%s" rx="2"/>'
                   % (html.escape(label), x, y, w, row - 1, colour(node.name)))
        chars = int((w - 6) / 7)
        if chars >= 3:
            text = name if len(name) <= chars else name[: chars - 2] + ".."
            out.append('<text x="%.1f" y="%d">%s</text>' % (x + 3, y + row - 5, html.escape(text)))
        out.append("</g>")
    out.append("</svg>")
    return "\n".join(out) + "\n"


def top(counts, n):
    """The functions with the most samples of their own (self) and through them (total)."""
    own, through = collections.Counter(), collections.Counter()
    total = sum(counts.values()) or 1
    for stack, k in counts.items():
        own[stack[-1]] += k
        for frame in set(stack[1:]):
            through[frame] += k
    lines = ["%6.2f%% self  %6.2f%% total  %s" % (100.0 * k / total, 100.0 * through[f] / total, f)
             for f, k in own.most_common(n)]
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--title", default="CPU samples")
    ap.add_argument("--top", type=int, default=0, help="print the N costliest functions instead")
    args = ap.parse_args()
    counts = fold(sys.stdin)
    sys.stdout.write(top(counts, args.top) if args.top else svg(tree_of(counts), args.title))


if __name__ == "__main__":
    main()
