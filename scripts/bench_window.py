#!/usr/bin/env python3
"""Benchmark of the window under a virtual X server (Xvfb, cairo renderer).

Time from exec to the first painted frame of about:start and of a
10,000-element page served from a loopback server (wall and CPU time, as
the browser reports them with KX_PROFILE set), and the resident memory of
the process once that frame is shown. Then, with bench_window, the
resident memory with one and with ten tabs of the 10,000-element page.

Usage: scripts/bench_window.py path/to/kestrava path/to/bench_window
"""
import http.server
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_headless import Pages, make_page  # noqa: E402

FRAME = re.compile(r"\[profile\] window first frame of (\S*): wall ([0-9.]+) ms, cpu ([0-9.]+) ms")


def start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 1)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    return proc, ":" + number.decode().strip()


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def first_frame(binary, url, env):
    proc = subprocess.Popen([binary, "--no-watchdog", url], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=env)
    result = None
    deadline = time.monotonic() + 120
    for raw in proc.stderr:
        m = FRAME.search(raw.decode(errors="replace"))
        if m:
            result = (float(m.group(2)), float(m.group(3)))
            break
        if time.monotonic() > deadline:
            break
    time.sleep(1.0)
    rss = rss_mib(proc.pid) if proc.poll() is None else 0.0
    proc.terminate()
    proc.wait()
    return result, rss


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    binary, bench = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    Pages.pages["/doc10000"] = make_page(10000)
    page_url = f"http://127.0.0.1:{server.server_address[1]}/doc10000"
    xvfb, display = start_xvfb()
    try:
        with tempfile.TemporaryDirectory(prefix="kx-bench-window-") as home:
            env = dict(os.environ, DISPLAY=display, GSK_RENDERER="cairo", KX_ALLOW_ROOT="1",
                       KX_NO_CACHE="1", KX_PROFILE="1", HOME=home,
                       XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                       XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home)
            for key in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"):
                env.pop(key, None)
            # A first run fills the font caches of the fresh cache folder.
            first_frame(binary, "about:blank", env)
            print(f"{'page':>16} {'first frame wall ms':>20} {'cpu ms':>8} {'RSS MiB':>8}")
            for name, url in (("about:start", "about:start"), ("10,000 elements", page_url)):
                frame, rss = first_frame(binary, url, env)
                if frame:
                    print(f"{name:>16} {frame[0]:>20.1f} {frame[1]:>8.1f} {rss:>8.1f}")
                else:
                    print(f"{name:>16} {'no frame':>20}")
            out = subprocess.run([bench, page_url, "10"], env=env, capture_output=True, text=True)
            print(out.stdout.strip() or out.stderr.strip())
    finally:
        xvfb.terminate()
        xvfb.wait()
        server.shutdown()


if __name__ == "__main__":
    main()
