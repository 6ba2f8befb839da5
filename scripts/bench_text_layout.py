#!/usr/bin/env python3
"""Paired layout timings of two builds of bench/bench_text_layout.

Usage: scripts/bench_text_layout.py NEW OLD [--pairs N] [--cpu C] [--rounds R] [PAGE...]

NEW and OLD are bench_text_layout binaries of two builds (OLD typically the
same source compiled against an older tree). Each page is laid out by OLD
and NEW in turn, OLD NEW OLD NEW ..., N pairs, every process pinned to one
core (taskset -c C) so that the two never differ by where they ran; each
process reports the median CPU time of R layouts of the page. The script
prints per page both medians, the ratio NEW/OLD of the medians and of each
pair, and whether the two builds' box dumps are the same.

Pages by default: S100k, the generated documentation page of about 100,000
elements of scripts/bench_headless.py, and Node's api/all.html from Debian's
nodejs-doc when installed (its style sheets are read from beside it).
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_headless import make_page  # noqa: E402

LINE = re.compile(r"first_ms=([0-9.]+) median_ms=([0-9.]+)")
NODE_ALL = "/usr/share/doc/nodejs/api/all.html"


def run(binary, page, cpu, rounds, dump=None):
    args = ["taskset", "-c", str(cpu), binary, page, str(rounds)]
    if dump:
        args.append("--dump=" + dump)
    env = dict(os.environ, KX_ALLOW_ROOT="1")
    out = subprocess.run(args, capture_output=True, text=True, env=env, check=True).stdout
    m = LINE.search(out)
    if not m:
        raise RuntimeError(f"{binary}: no timing in {out!r}")
    return float(m.group(2))


def main():
    args = sys.argv[1:]
    opts = {"--pairs": 5, "--cpu": 3, "--rounds": 3}
    rest = []
    i = 0
    while i < len(args):
        if args[i] in opts and i + 1 < len(args):
            opts[args[i]] = int(args[i + 1])
            i += 2
        else:
            rest.append(args[i])
            i += 1
    if len(rest) < 2:
        print(__doc__)
        return 2
    new, old, pages = rest[0], rest[1], rest[2:]
    tmp = tempfile.mkdtemp(prefix="kx-bench-text-")
    if not pages:
        s100k = os.path.join(tmp, "s100k.html")
        with open(s100k, "wb") as f:
            f.write(make_page(100000))
        pages = [s100k]
        if os.path.exists(NODE_ALL):
            pages.append(NODE_ALL)
        else:
            print(f"skipped: {NODE_ALL} (nodejs-doc not installed)")
    for page in pages:
        name = os.path.basename(page)
        dumps = [os.path.join(tmp, "old.txt"), os.path.join(tmp, "new.txt")]
        run(old, page, opts["--cpu"], 1, dumps[0])
        run(new, page, opts["--cpu"], 1, dumps[1])
        with open(dumps[0], "rb") as a, open(dumps[1], "rb") as b:
            same = a.read() == b.read()
        olds, news = [], []
        for _ in range(opts["--pairs"]):
            olds.append(run(old, page, opts["--cpu"], opts["--rounds"]))
            news.append(run(new, page, opts["--cpu"], opts["--rounds"]))
        ratios = [n / o for n, o in zip(news, olds)]
        print(f"{name}: old {statistics.median(olds):.1f} ms, new {statistics.median(news):.1f} ms, "
              f"ratio of medians {statistics.median(news) / statistics.median(olds):.3f}; "
              f"pairs {' '.join(f'{r:.3f}' for r in ratios)} (median {statistics.median(ratios):.3f}); "
              f"dumps {'the same' if same else 'DIFFER'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
