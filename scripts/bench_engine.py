#!/usr/bin/env python3
"""End-to-end engine benchmark of the kestrava binary in headless mode,
optionally against a baseline binary.

Cases (each a whole `kestrava --headless` process):
  tiny text / tiny png    a 183-byte local page (file: URL): the whole
                          process's cost when the page needs almost nothing
  doc10k / doc100k        the generated documentation pages of 10,000 and
                          100,000 elements (scripts/bench_headless.py makes
                          them), text dump and PNG
  sheet 1MB / sheet 10MB  a small page linking a 1 MB and a 10 MB style sheet
  text 1MB / text 10MB    a page holding one text node of 1 MB and of 10 MB
  mixed 10MB text / png   a page holding one 10 MB text node of Latin,
                          Cyrillic, Greek, CJK, Arabic and Hebrew words and
                          digits, text dump and PNG
Pages other than the tiny one come from a loopback HTTP server (127.0.0.1,
this process only). With KX_PROFILE set the runner reports each phase
(start-up, fetch, parse, style, scripts and actions, layout, output); the
script prints, per case, the median CPU time (user + system) and peak
memory (maximum resident set) of the process and of each phase, for the
new binary and the baseline, alternating their runs, and their ratio.
Then the growth of each phase from 10,000 to 100,000 elements: about 10
is linear; more than 15 is marked as worse than linear.

Last, the text dump of two documentation pages from Debian's documentation
packages (python3.11-doc: the Python library's stdtypes.html; nodejs-doc:
Node's api/all.html), side by side with `lynx -dump` and with Chromium's
`chromium --headless --dump-dom` on the same local file, in turn: the CPU
time (user + system, Chromium's helper processes included where it waits
for them) and peak memory (the largest single process) of each, and the
ratio to kestrava. A page or a tool that is not installed is skipped with a
line saying so (case "docs"; the tools are for measuring only).

Every run has a time limit (--timeout, 60 s by default): a run over it is
killed and reported as a timeout, and the case's remaining runs of that
binary are skipped, so that a pathological case never hangs the script.

Usage: scripts/bench_engine.py NEW [OLD] [--runs N] [--timeout S] [--only WORD]
"""
import http.server
import multiprocessing
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_headless import Pages, make_page  # noqa: E402

PHASES = ["start-up", "fetch", "parse", "style", "scripts and actions", "layout", "output"]
SHORT = {"start-up": "start", "scripts and actions": "script"}
PROFILE_LINE = re.compile(r"\[profile\] headless (.+): wall ([0-9.]+) ms, cpu ([0-9.]+) ms")
TINY = (b"<!DOCTYPE html><html><head><title>Tiny</title></head><body><h1>Hello</h1>"
        b"<p>A tiny page with <b>little</b> text in it, for measuring the start-up of "
        b"the browser.</p></body></html>\n")


def make_sheet(size):
    """A style sheet of about `size` bytes: class rules of a few declarations
    each, with selectors of the shapes real sheets have."""
    rules = []
    total = 0
    i = 0
    while total < size:
        rule = (f".c{i} > .part-{i % 31} span.item-{i % 97}, #id{i}:hover a[href^='/x{i}']"
                f"{{color:#{i % 256:02x}{(i * 7) % 256:02x}40;margin:{i % 9}px {i % 5}px;"
                f"padding-left:{i % 13}px;font-weight:{100 * (1 + i % 9)}}}\n")
        rules.append(rule)
        total += len(rule)
        i += 1
    return "".join(rules).encode()


def make_sheet_page():
    body = "".join(f"<div class='c{i}'><p class='part-{i % 31}'><span class='item-{i % 97}'>"
                   f"Item {i}</span></p></div>" for i in range(200))
    return (f"<!DOCTYPE html><html><head><title>Sheet</title><link rel=stylesheet href=SHEET>"
            f"</head><body>{body}</body></html>").encode()


def make_text_page(size):
    words = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
             "incididunt ut labore et dolore magna aliqua ").encode()
    text = (words * (size // len(words) + 1))[:size]
    return b"<!DOCTYPE html><html><head><title>Text</title></head><body><p>" + text + \
        b"</p></body></html>"


MIXED_WORDS = ("lorem ipsum 2024 привет мир καλημέρα κόσμε 你好世界 東京 مرحبا بالعالم 1995 "
               "שלום עולם dolor 42 Москва Αθήνα 北京 القاهرة ירושלים amet 3.14 ")


def make_mixed_text_page(size):
    """A page holding one text node of about `size` bytes of words of six
    scripts in both directions, with digits between them."""
    words = MIXED_WORDS.encode()
    text = (words * (size // len(words) + 1))[:size].decode("utf-8", "ignore").encode()
    return b"<!DOCTYPE html><html><head><title>Mixed</title></head><body><p>" + text + \
        b"</p></body></html>"


def serve_pages(channel):
    """The loopback server's process: makes the pages, sends its port."""
    for n in (10000, 100000):
        Pages.pages[f"/doc{n}"] = make_page(n)
    for label, size in (("1MB", 1 << 20), ("10MB", 10 << 20)):
        Pages.pages[f"/sheet{label}.css"] = make_sheet(size)
        Pages.pages[f"/sheet{label}"] = make_sheet_page().replace(b"SHEET",
                                                                  f"/sheet{label}.css".encode())
        Pages.pages[f"/text{label}"] = make_text_page(size)
    Pages.pages["/mixed10MB"] = make_mixed_text_page(10 << 20)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    channel.send(server.server_address[1])
    server.serve_forever()


def measure(binary, args, env, timeout, command=None):
    """Runs the binary once (or `command`, a whole argument list) and
    returns a result record."""
    # wait4 on the pid gives the process's own usage and peak memory.
    if command is None:
        command = [binary, "--headless", "--settle-ms=0", "--time-ms=0"] + args
    # A group of its own, so that a timeout ends the helpers a tool started too.
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                            start_new_session=True)
    chunks = []
    reader = threading.Thread(target=lambda: chunks.append(proc.stderr.read()), daemon=True)
    reader.start()
    deadline = time.monotonic() + timeout
    note = ""
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            os.killpg(proc.pid, 9)
            pid, status, usage = os.wait4(proc.pid, 0)
            note = "timeout"
            break
        time.sleep(0.005)
    proc.returncode = os.waitstatus_to_exitcode(status)
    reader.join(5)
    proc.stderr.close()
    err = b"".join(chunks).decode(errors="replace")
    phases = {m.group(1): float(m.group(3)) / 1000 for m in PROFILE_LINE.finditer(err)}
    if not note and proc.returncode != 0:
        note = f"exit {proc.returncode}"
    return {"cpu": usage.ru_utime + usage.ru_stime, "rss": usage.ru_maxrss / 1024.0,
            "phases": phases, "note": note}


def median(values):
    return statistics.median(values) if values else None


def fmt(value, width=8, digits=3):
    return f"{value:>{width}.{digits}f}" if value is not None else f"{'-':>{width}}"


def ratio(new, old):
    return new / old if new is not None and old else None


DOC_PAGES = [("python stdtypes", "/usr/share/doc/python3.11/html/library/stdtypes.html",
              "python3.11-doc"),
             ("node all.html", "/usr/share/doc/nodejs/api/all.html", "nodejs-doc")]


def find_tool(name):
    for d in os.environ.get("PATH", "/usr/bin:/bin").split(os.pathsep):
        path = os.path.join(d, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def compare_docs(binary, env, home, runs, timeout):
    """The documentation pages' text dump against lynx -dump and Chromium's
    --dump-dom, each tool run in turn on the same file."""
    print(f"\ndocumentation pages, text dump against lynx -dump and chromium --dump-dom "
          f"({runs} runs each, in turn; medians; ratio = tool / kestrava)")
    lynx, chromium = find_tool("lynx"), find_tool("chromium")
    if not lynx:
        print("  lynx: skipped, not installed (Debian package lynx)")
    if not chromium:
        print("  chromium: skipped, not installed (Debian package chromium)")
    profile = os.path.join(home, "chromium")
    tools = [("kestrava", lambda url: [binary, "--headless", "--settle-ms=0", "--time-ms=0",
                                       "--dump=text", url])]
    if lynx:
        tools.append(("lynx", lambda url: [lynx, "-dump", url]))
    if chromium:
        # Chromium refuses to run as the superuser inside its sandbox.
        tools.append(("chromium", lambda url: [chromium, "--headless", "--no-sandbox", "--disable-gpu",
                                               f"--user-data-dir={profile}", "--dump-dom", url]))
    print(f"  {'page':<16} {'tool':<9} {'cpu s':>8} {'ratio':>6} {'MiB':>8} {'ratio':>6}")
    for label, path, package in DOC_PAGES:
        if not os.path.isfile(path):
            print(f"  {label}: skipped, {path} is missing (Debian package {package})")
            continue
        url = "file://" + path
        samples = {name: [] for name, _ in tools}
        for _ in range(runs):
            for name, command in tools:
                samples[name].append(measure(None, None, env, timeout, command(url)))
        summary = {}
        for name, _ in tools:
            ok = [r for r in samples[name] if r["note"] != "timeout"]
            notes = sorted({r["note"] for r in samples[name] if r["note"]})
            summary[name] = (median([r["cpu"] for r in ok]), median([r["rss"] for r in ok]),
                             ",".join(notes))
        base = summary["kestrava"]
        for name, _ in tools:
            cpu, rss, note = summary[name]
            line = f"  {label:<16} {name:<9} {fmt(cpu)}{fmt(ratio(cpu, base[0]), 7, 2)}"
            line += f" {fmt(rss, 8, 1)}{fmt(ratio(rss, base[1]), 7, 2)}"
            if note:
                line += f"  ({note})"
            print(line, flush=True)


def main():
    argv = sys.argv[1:]
    runs, timeout, only = 3, 60.0, ""
    binaries = []
    while argv:
        a = argv.pop(0)
        if a == "--runs":
            runs = int(argv.pop(0))
        elif a == "--timeout":
            timeout = float(argv.pop(0))
        elif a == "--only":
            only = argv.pop(0)
        elif a.startswith("-"):
            sys.exit(__doc__)
        else:
            binaries.append(os.path.abspath(a))
    if not binaries or len(binaries) > 2:
        sys.exit(__doc__)
    names = ["new", "old"][:len(binaries)]

    # The pages are made and served by a process of their own: a child
    # forked from a process that holds them would start its peak memory
    # count at that process's size.
    channel, child_end = multiprocessing.Pipe()
    server = multiprocessing.get_context("fork").Process(target=serve_pages, args=(child_end,),
                                                         daemon=True)
    server.start()
    base = f"http://127.0.0.1:{channel.recv()}"
    with tempfile.TemporaryDirectory(prefix="kx-bench-engine-") as home:
        env = dict(os.environ, KX_ALLOW_ROOT="1", KX_NO_CACHE="1", KX_PROFILE="1", HOME=home,
                   XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                   XDG_CACHE_HOME=home + "/cache")
        for key in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"):
            env.pop(key, None)
        tiny = os.path.join(home, "tiny.html")
        with open(tiny, "wb") as f:
            f.write(TINY)
        png = os.path.join(home, "out.png")
        cases = [("tiny text", ["--dump=text", "file://" + tiny]),
                 ("tiny png", [f"--dump=png:{png}", "file://" + tiny])]
        for n in (10000, 100000):
            cases += [(f"doc{n // 1000}k text", ["--dump=text", f"{base}/doc{n}"]),
                      (f"doc{n // 1000}k png", [f"--dump=png:{png}", f"{base}/doc{n}"])]
        for label in ("1MB", "10MB"):
            cases.append((f"sheet {label}", ["--dump=text", f"{base}/sheet{label}"]))
        for label in ("1MB", "10MB"):
            cases.append((f"text {label}", ["--dump=text", f"{base}/text{label}"]))
        cases += [("mixed 10MB text", ["--dump=text", f"{base}/mixed10MB"]),
                  ("mixed 10MB png", [f"--dump=png:{png}", f"{base}/mixed10MB"])]
        cases = [c for c in cases if only in c[0]]
        docs = only in "docs"

        print(f"{' against '.join(binaries)}: {runs} runs each, alternating, {timeout:.0f} s limit per run; medians of CPU seconds "
              f"(user + system) and peak MiB")
        head = f"{'case':<15} {'bin':<4} {'cpu s':>8} {'ratio':>6} {'MiB':>8} {'ratio':>6}"
        head += "".join(f" {SHORT.get(p, p):>7}" for p in PHASES)
        print(head)
        results = {}
        try:
            for case, args in cases:
                samples = {name: [] for name in names}
                stopped = set()
                for _ in range(runs):
                    for name, binary in zip(names, binaries):
                        if name in stopped:
                            continue
                        r = measure(binary, args, env, timeout)
                        samples[name].append(r)
                        if r["note"] == "timeout":
                            stopped.add(name)
                summary = {}
                for name in names:
                    ok = [r for r in samples[name] if r["note"] != "timeout"]
                    notes = sorted({r["note"] for r in samples[name] if r["note"]})
                    summary[name] = {
                        "cpu": median([r["cpu"] for r in ok]),
                        "rss": median([r["rss"] for r in ok]),
                        "phases": {p: median([r["phases"][p] for r in ok if p in r["phases"]])
                                   for p in PHASES},
                        "note": ",".join(notes),
                    }
                results[case] = summary
                for name in names:
                    s = summary[name]
                    o = summary.get("old") if name == "new" else None
                    line = f"{case:<15} {name:<4} {fmt(s['cpu'])}"
                    line += fmt(ratio(s["cpu"], o["cpu"]) if o else None, 7, 2)
                    line += f" {fmt(s['rss'], 8, 1)}"
                    line += fmt(ratio(s["rss"], o["rss"]) if o else None, 7, 2)
                    line += "".join(f" {fmt(s['phases'][p], 7)}" for p in PHASES)
                    if s["note"]:
                        line += f"  ({s['note']})"
                    print(line, flush=True)
            # Growth per phase from 10,000 to 100,000 elements.
            for kind in ("text", "png"):
                small, large = results.get(f"doc10k {kind}"), results.get(f"doc100k {kind}")
                if not small or not large:
                    continue
                print(f"\ngrowth 10k -> 100k elements, {kind} (about 10 is linear; * marks > 15)")
                for name in names:
                    cells = []
                    for p in PHASES[1:]:
                        a, b = small[name]["phases"][p], large[name]["phases"][p]
                        g = b / a if a and b and a > 0.002 else None
                        cells.append(f" {SHORT.get(p, p)} " + (f"{g:.1f}{'*' if g > 15 else ''}"
                                                               if g is not None else "-"))
                    total = ratio(large[name]["cpu"], small[name]["cpu"])
                    cells.append(" whole " + (f"{total:.1f}" if total else "-"))
                    print(f"  {name}:" + ",".join(cells))
            if docs:
                compare_docs(binaries[0], env, home, runs, timeout)
        finally:
            server.terminate()
            server.join()


if __name__ == "__main__":
    main()
