#!/usr/bin/env python3
"""Benchmark of a tab's page pipeline under a virtual X server (Xvfb, cairo
renderer), with bench_pipeline: the time from the typed URL to the first
paint and to the load end of a 10,000-element documentation page served from
a loopback server, against the headless text dump of the same page, and the
CPU time of the draw function per frame while a 100,000 px page scrolls by
the viewport height.

Usage: scripts/bench_pipeline.py path/to/bench_pipeline
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_headless import Pages, make_page  # noqa: E402
from bench_window import start_xvfb  # noqa: E402


def tall_page(height_px):
    """Blocks of 50 px (48 px high, 1 px margins) with a line of text each."""
    rows = "".join(f"<div style='height:48px;margin:1px 0;background:#{'eef' if i % 2 else 'fee'}'>"
                   f"Row {i}: a line of text with <b>bold</b> and <a href='#r{i}'>a link</a></div>"
                   for i in range(height_px // 50))
    return ("<!DOCTYPE html><html><body style='margin:0'>" + rows + "</body></html>").encode()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bench = os.path.abspath(sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    Pages.pages["/doc10000"] = make_page(10000)
    Pages.pages["/tall"] = tall_page(100000)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    xvfb, display = start_xvfb()
    try:
        with tempfile.TemporaryDirectory(prefix="kx-bench-pipeline-") as home:
            env = dict(os.environ, DISPLAY=display, GSK_RENDERER="cairo", KX_ALLOW_ROOT="1",
                       KX_NO_CACHE="1", HOME=home, XDG_CONFIG_HOME=home + "/config",
                       XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
                       XDG_RUNTIME_DIR=home)
            for key in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"):
                env.pop(key, None)
            if os.environ.get("KX_PROFILE"):
                env["KX_PROFILE"] = "1"
            out = subprocess.run([bench, base + "/doc10000", base + "/tall"], env=env,
                                 capture_output=True, text=True, timeout=600)
            print(out.stdout.strip() or out.stderr.strip())
            if os.environ.get("KX_PROFILE"):
                print(out.stderr)
    finally:
        xvfb.terminate()
        xvfb.wait()
        server.shutdown()


if __name__ == "__main__":
    main()
