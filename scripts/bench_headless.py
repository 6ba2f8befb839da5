#!/usr/bin/env python3
"""End-to-end benchmark of the built kestrava binary in headless mode.

Generates documentation-like pages of 1,000, 10,000 and 100,000 elements,
serves them from a loopback HTTP server (127.0.0.1, this process only) and
runs `kestrava --headless` on each for the text dump, the box dump and the
PNG. For every run it reports the wall time, the CPU time (user + system)
and the peak memory (maximum resident set) of the kestrava process, and the
wall and CPU time of each phase of the run (fetch, parse, style, layout,
output) as the runner reports them with KX_PROFILE set. Then the
script-heavy page load: the 10,000-element page with 200 inline scripts
spread through it, beside the same page without scripts (text dump; the
"scripts and actions" phase is where the scripts run).

Usage: scripts/bench_headless.py path/to/kestrava [sizes...]
"""
import http.server
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

SIZES = [1000, 10000, 100000]
PHASES = ["fetch", "parse", "style", "layout", "output"]
PROFILE_LINE = re.compile(r"\[profile\] headless (.+): wall ([0-9.]+) ms, cpu ([0-9.]+) ms")


def make_page(elements):
    """A page of about `elements` elements: a sidebar beside the main column
    in a flex row, sections with headings, paragraphs with inline code and
    links, lists and small tables, under a 200-rule style sheet."""
    # A style sheet of 200 rules, as documentation themes have: a few that
    # shape the page and many class rules that match rarely or never.
    rules = ["body{font-family:sans-serif;margin:0 auto;max-width:1000px}",
             ".row{display:flex;gap:16px} .side{flex:0 0 180px;font-size:90%}",
             ".main{flex:1 1 auto;min-width:0}",
             "h2{border-bottom:1px solid #ccc} code{background:#eee}",
             "table{border-collapse:collapse} td{border:1px solid #999;padding:2px}"]
    rules += [f".theme-{i} .part-{i % 17}>span{{color:#{i % 256:02x}{(i * 7) % 256:02x}40;"
              f"margin-left:{i % 9}px}}" for i in range(200 - len(rules))]
    parts = ["<!DOCTYPE html><html><head><title>Manual</title><style>", "".join(rules),
             "</style></head><body><h1>Manual</h1><div class=row><nav class=side><ul>"]
    parts += [f"<li><a href='#s{i}'>Section {i}</a></li>" for i in range(1, 21)]
    parts.append("</ul></nav><div class=main>")
    # html, head, title, style, body, h1, the row, the sidebar with its list
    # of 20 linked items, the main column and the closing section
    count = 6 + 1 + 2 + 40 + 1 + 1
    section = 0
    while count < elements:
        section += 1
        parts.append(f"<section id=s{section}><h2>Section {section}</h2>")
        parts.append(f"<p>The <code>kx_call_{section}</code> routine reads the "
                     f"<a href='#s{section}'>input</a> and writes <em>one</em> line.</p>")
        parts.append("<ul>" + "".join(f"<li>Item {i} of the list</li>" for i in range(4)) + "</ul>")
        parts.append("<table><tr><th>Name</th><th>Value</th></tr>"
                     + "".join(f"<tr><td>k{i}</td><td>{i * section}</td></tr>" for i in range(3))
                     + "</table></section>")
        # section h2 p code a em ul 4*li table 4*tr 8*(th|td)
        count += 1 + 1 + 4 + 1 + 4 + 1 + 4 + 8
    parts.append("</div></div></body></html>")
    return "".join(parts).encode()


def add_scripts(page, count=200):
    """The page with `count` inline scripts: one after each of the first
    sections (the rest at the end of the body), each doing the small work
    page scripts do: a query, a counter, an element made and appended."""
    scripts = [(f"<script>window.acc=(window.acc||0)+document.getElementsByTagName('li').length;"
                f"var e{i}=document.createElement('span');e{i}.textContent='s{i}';"
                f"document.body.appendChild(e{i});"
                f"window.q{i}=document.querySelector('#s{i + 1} h2');</script>").encode()
               for i in range(count)]
    parts = page.split(b"</section>")
    out = []
    for i, part in enumerate(parts[:-1]):
        out.append(part + b"</section>")
        if i < count:
            out.append(scripts[i])
    rest = b"".join(scripts[len(parts) - 1:])
    out.append(parts[-1].replace(b"</body>", rest + b"</body>"))
    return b"".join(out)


class Pages(http.server.BaseHTTPRequestHandler):
    pages = {}

    def do_GET(self):
        body = self.pages.get(self.path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def run(binary, args, env):
    start = time.monotonic()
    proc = subprocess.Popen([binary, "--headless", "--settle-ms=0", "--time-ms=0"] + args,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    err = proc.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.stderr.close()
    phases = {}
    for m in PROFILE_LINE.finditer(err):
        phases[m.group(1)] = (float(m.group(2)) / 1000, float(m.group(3)) / 1000)
    code = os.waitstatus_to_exitcode(status)
    return code, wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, phases


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    sizes = [int(s) for s in sys.argv[2:]] or SIZES
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    with tempfile.TemporaryDirectory(prefix="kx-bench-") as home:
        env = dict(os.environ, KX_ALLOW_ROOT="1", KX_NO_CACHE="1", KX_PROFILE="1", HOME=home,
                   XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                   XDG_CACHE_HOME=home + "/cache")
        for key in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"):
            env.pop(key, None)
        header = "".join(f" {p + ' w/c s':>15}" for p in PHASES)
        print(f"{'elements':>9} {'output':>7} {'wall s':>7} {'cpu s':>7} {'peak MiB':>8}{header}")
        try:
            for n in sizes:
                Pages.pages[f"/doc{n}"] = make_page(n)
                url = f"{base}/doc{n}"
                phases = [("text", ["--dump=text"]), ("layout", ["--dump=layout"]),
                          ("png", [f"--dump=png:{home}/doc{n}.png"])]
                for name, args in phases:
                    code, wall, cpu, peak, phases = run(binary, args + [url], env)
                    note = "" if code == 0 else f"  (exit status {code})"
                    cells = "".join(f" {phases.get(p, (0, 0))[0]:>7.3f}/{phases.get(p, (0, 0))[1]:<7.3f}"
                                    for p in PHASES)
                    print(f"{n:>9} {name:>7} {wall:>7.3f} {cpu:>7.3f} {peak:>8.1f}{cells}{note}",
                          flush=True)
            script_phase = "scripts and actions"
            print(f"\n{'page (10,000 elements)':<24} {'wall s':>7} {'cpu s':>7} {'peak MiB':>8}"
                  f" {'scripts w/c s':>15}")
            plain = make_page(10000)
            Pages.pages["/plain"] = plain
            Pages.pages["/scripted"] = add_scripts(plain)
            for name, path in (("without scripts", "/plain"), ("200 inline scripts", "/scripted")):
                code, wall, cpu, peak, phases = run(binary, ["--dump=text", base + path], env)
                note = "" if code == 0 else f"  (exit status {code})"
                w, c = phases.get(script_phase, (0, 0))
                print(f"{name:<24} {wall:>7.3f} {cpu:>7.3f} {peak:>8.1f} {w:>7.3f}/{c:<7.3f}{note}",
                      flush=True)
        finally:
            server.shutdown()
            server.server_close()


if __name__ == "__main__":
    main()
