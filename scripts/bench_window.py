#!/usr/bin/env python3
"""Benchmark of the window under a virtual X server (Xvfb, cairo renderer).

First: time from exec to the first painted frame of about:start and of a
10,000-element page served from a loopback server (wall and CPU time, as
the browser reports them with KX_PROFILE set), and the resident memory of
the process once that frame is shown; then, with bench_window, the resident
memory with one and with ten tabs of the 10,000-element page.

Then the page view, driven as a user drives it: keys and pointer clicks are
XTest events sent to the virtual server (through libXtst, loaded with
ctypes), and the CPU time of the browser process is read from the kernel's
per-thread accounting (/proc/PID/task/*/schedstat):
- scrolling: CPU per Page_Down step (and back with Page_Up) on a 2,000 px
  and on a 200,000 px page of paragraphs;
- idle: CPU share over 10 s on a still page, on a documentation page with
  scripts (a fixed sidebar, a sticky header, listeners, an observer, a
  timer) and with the caret blinking in a textarea;
- tabs: CPU per switch between two tabs of 400 paragraphs (Ctrl+Page_Down
  and Ctrl+Page_Up), and per find step (Enter in the find bar) on one;
- memory: resident memory with the 2,000 px and with the 200,000 px page,
  and with a 200,000 px page of one tall block.
Every measured step is checked to have painted (the browser's paint lines).

The renderer is cairo unless --renderer=NAME names another; "default"
leaves GSK_RENDERER unset, so GTK picks its own (GL, which is Mesa's
software GL on a machine without a GPU).

Usage: scripts/bench_window.py [--renderer=NAME] path/to/kestrava [path/to/bench_window]
       scripts/bench_window.py [--renderer=NAME] --view-only path/to/kestrava
"""
import ctypes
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
PAINT = re.compile(r"\[profile\] paint ")

# X keysyms.
XK = {"Page_Down": 0xFF56, "Page_Up": 0xFF55, "Home": 0xFF50, "End": 0xFF57, "Return": 0xFF0D,
      "Escape": 0xFF1B, "Control_L": 0xFFE3, "Shift_L": 0xFFE1, "f": 0x66}

# Characters typed with Shift on the virtual server's US keyboard: the
# keysym of the key.
SHIFTED = {":": ";", "?": "/", "_": "-"}

WORDS = ("the view paints only what it shows of a page whose height may be anything at all while "
         "the caret blinks and the header stays where it was put").split()


def paragraphs(count, needle_every=0):
    """A page of `count` paragraphs of about two lines each; every
    `needle_every`-th one holds the word "needle"."""
    parts = ["<!DOCTYPE html><html><head><title>Paragraphs</title>"
             "<style>body{font-family:sans-serif;margin:8px 16px}</style></head><body>"]
    for i in range(count):
        words = [WORDS[(i * 7 + k) % len(WORDS)] for k in range(36)]
        if needle_every and i % needle_every == 0:
            words[5] = "needle"
        parts.append(f"<p>{i}: {' '.join(words)}.</p>")
    parts.append("</body></html>")
    return "".join(parts).encode()


def tall_block(height):
    return (f"<!DOCTYPE html><html><body><p>top</p><div style='height:{height}px;"
            f"background:#eef'>tall</div><p>end</p></body></html>").encode()


def still_page():
    return paragraphs(12)


def textarea_page():
    return (b"<!DOCTYPE html><html><body style='margin:0'><textarea id=t "
            b"style='width:96vw;height:90vh;font-size:18px'>Some text to edit</textarea>"
            b"</body></html>")


def docs_page():
    """A documentation page like Node's path.html: a fixed sidebar of links,
    a sticky header, sections with code blocks, and the scripts such pages
    carry (a theme read from storage, copy buttons added to code blocks,
    listeners on scroll and clicks, an observer on the headings, a timer)."""
    side = "".join(f"<li><a href='#s{i}'>path.section{i}()</a></li>" for i in range(60))
    parts = [
        "<!DOCTYPE html><html><head><title>Path | Docs</title><style>"
        "body{margin:0;font-family:sans-serif}#side{position:fixed;top:0;left:0;bottom:0;"
        "width:220px;overflow:auto;background:#f3f3f3}#main{margin-left:240px}"
        "header{position:sticky;top:0;background:#333;color:#fff;padding:6px}"
        "pre{background:#f6f8fa;padding:8px}h2{border-bottom:1px solid #ccc}"
        ".copy{float:right}</style></head><body>",
        f"<nav id=side><ul>{side}</ul></nav><div id=main><header>Node.js docs</header>"]
    for i in range(60):
        parts.append(
            f"<section><h2 id=s{i}>path.section{i}(path[, options])</h2>"
            f"<p>The <code>path.section{i}()</code> method returns the part of <em>path</em> "
            "that the section names; trailing separators are ignored, and a zero-length "
            "string is returned when nothing is left.</p>"
            f"<pre><code>const path = require('node:path');\npath.section{i}('/foo/bar/baz');\n"
            "// Returns: 'baz'</code></pre></section>")
    parts.append(
        "</div><script>"
        "var theme = localStorage.getItem('theme') || 'light';"
        "document.documentElement.className = theme;"
        "document.querySelectorAll('pre').forEach(function (pre) {"
        "  var b = document.createElement('button'); b.className = 'copy';"
        "  b.textContent = 'Copy'; b.addEventListener('click', function () {});"
        "  pre.insertBefore(b, pre.firstChild); });"
        "var seen = 0; window.addEventListener('scroll', function () { seen++; });"
        "document.addEventListener('click', function (e) { seen++; });"
        "if (window.IntersectionObserver) { var io = new IntersectionObserver(function (es) {"
        "  seen += es.length; }); document.querySelectorAll('h2').forEach(function (h) {"
        "  io.observe(h); }); }"
        "setTimeout(function () { document.body.classList.add('ready'); }, 300);"
        "</script></body></html>")
    return "".join(parts).encode()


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


def cpu_ms(pid):
    """CPU time of every thread of the process so far, in milliseconds."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e6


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


class XTest:
    """Keys and pointer buttons sent through the X server."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open the virtual display")

    def _key(self, keysym, down):
        code = self.x11.XKeysymToKeycode(self.dpy, keysym)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1 if down else 0, 0)

    def key(self, name, *mods):
        for m in mods:
            self._key(XK[m], True)
        keysym = XK[name] if name in XK else ord(name)
        self._key(keysym, True)
        self._key(keysym, False)
        for m in reversed(mods):
            self._key(XK[m], False)
        self.x11.XFlush(self.dpy)

    def type(self, text):
        for ch in text:
            if ch in SHIFTED:
                self.key(SHIFTED[ch], "Shift_L")
            else:
                self.key(ch)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x11.XFlush(self.dpy)

    def click(self, x, y, button=1):
        self.move(x, y)
        self.xtst.XTestFakeButtonEvent(self.dpy, button, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, button, 0, 0)
        self.x11.XFlush(self.dpy)


class Browser:
    """One browser process, with its paint lines counted. It starts on an
    empty page; the page to measure is typed into the address entry (which
    has the keyboard at the start) and loaded with Enter, after which the
    page area has the keyboard, as it has for a user who typed an address."""

    def __init__(self, binary, url, env, x):
        self.proc = subprocess.Popen([binary, "--no-watchdog", "about:blank"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        self.paints = 0
        self.frames = []
        self.lock = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_frame("about:blank", 0.5)
        self.load(url, x)

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode(errors="replace")
            if PAINT.search(line):
                self.paints += 1
            m = FRAME.search(line)
            if m:
                with self.lock:
                    self.frames.append(m.group(1))
                    self.lock.notify_all()

    def wait_frame(self, url, settle=2.0):
        with self.lock:
            ok = self.lock.wait_for(lambda: url in self.frames, 120)
        time.sleep(settle)
        return ok

    def load(self, url, x, settle=2.0):
        x.type(url)
        x.key("Return")
        if not self.wait_frame(url, settle):
            raise RuntimeError(f"no frame of {url}")

    def cpu(self):
        return cpu_ms(self.proc.pid)

    def rss(self):
        return rss_mib(self.proc.pid)

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


# The middle of the screen lies on the page area of the window the browser
# opens there (1280 x 800 at the top left of the 1280 x 1024 screen).
PAGE_X, PAGE_Y = 640, 450


def steps(browser, x, keys, pause=0.25):
    """Sends each key (a tuple of the key and its modifiers), waits, and
    returns the CPU milliseconds per step and the paints made."""
    paints, cpu0 = browser.paints, browser.cpu()
    for k in keys:
        x.key(*k)
        time.sleep(pause)
    return (browser.cpu() - cpu0) / len(keys), browser.paints - paints


def idle(browser, seconds=10.0):
    cpu0, t0 = browser.cpu(), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (browser.cpu() - cpu0) / ((time.monotonic() - t0) * 1000.0)


def view_benchmarks(binary, base, env, x):
    results = []
    x.move(PAGE_X, PAGE_Y)
    # Scrolling: Page_Down and Page_Up in turn, so that the short page
    # scrolls at every step too.
    for name, path in (("2,000 px", "/p2k"), ("200,000 px", "/p200k")):
        b = Browser(binary, base + path, env, x)
        per, paints = steps(b, x, [("Page_Down",), ("Page_Up",)] * 10)
        results.append((f"scroll step, {name} page", f"{per:.2f} ms CPU", f"{paints} paints / 20"))
        if path == "/p200k":
            per, paints = steps(b, x, [("Page_Down",)] * 20)
            results.append((f"Page_Down run, {name} page", f"{per:.2f} ms CPU",
                            f"{paints} paints / 20"))
        results.append((f"RSS, {name} page", f"{b.rss():.1f} MiB", ""))
        b.close()
    b = Browser(binary, base + "/tall", env, x)
    results.append(("RSS, 200,000 px block", f"{b.rss():.1f} MiB", ""))
    b.close()
    # Idle: the address entry's own caret has stopped blinking by then.
    for name, path in (("still page", "/still"), ("docs page with scripts", "/docs"),
                       ("caret blinking", "/textarea")):
        b = Browser(binary, base + path, env, x)
        if path == "/textarea":
            x.click(PAGE_X, PAGE_Y)
        time.sleep(3.0)
        paints = b.paints
        share = idle(b)
        results.append((f"idle 10 s, {name}", f"{share:.3f} % CPU", f"{b.paints - paints} paints"))
        b.close()
    # Two tabs of 400 paragraphs: the second is opened with Ctrl+T (whose
    # address entry has the keyboard).
    b = Browser(binary, base + "/p400", env, x)
    x.key("t", "Control_L")
    time.sleep(1.0)
    b.load(base + "/p400b", x, 3.0)
    per, paints = steps(b, x, [("Page_Up", "Control_L"), ("Page_Down", "Control_L")] * 5, 0.4)
    results.append(("tab switch, 400 paragraphs", f"{per:.2f} ms CPU", f"{paints} paints / 10"))
    # Find steps on the active tab.
    x.key("f", "Control_L")
    time.sleep(0.5)
    x.type("needle")
    time.sleep(1.0)
    per, paints = steps(b, x, [("Return",)] * 20, 0.3)
    results.append(("find step, 400 paragraphs", f"{per:.2f} ms CPU", f"{paints} paints / 20"))
    b.close()
    return results


def main():
    args = sys.argv[1:]
    view_only = "--view-only" in args
    renderer = "cairo"
    for a in args:
        if a.startswith("--renderer="):
            renderer = a.split("=", 1)[1]
    args = [a for a in args if a != "--view-only" and not a.startswith("--renderer=")]
    if not args:
        sys.exit(__doc__)
    binary = os.path.abspath(args[0])
    bench = os.path.abspath(args[1]) if len(args) > 1 else None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    Pages.pages["/doc10000"] = make_page(10000)
    Pages.pages["/p2k"] = paragraphs(40)
    Pages.pages["/p200k"] = paragraphs(4000)
    Pages.pages["/tall"] = tall_block(200000)
    Pages.pages["/p400"] = paragraphs(400, 7)
    Pages.pages["/p400b"] = paragraphs(400, 7)
    Pages.pages["/still"] = still_page()
    Pages.pages["/docs"] = docs_page()
    Pages.pages["/textarea"] = textarea_page()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    xvfb, display = start_xvfb()
    try:
        with tempfile.TemporaryDirectory(prefix="kx-bench-window-") as home:
            env = dict(os.environ, DISPLAY=display, GSK_RENDERER=renderer, KX_ALLOW_ROOT="1",
                       KX_NO_CACHE="1", KX_PROFILE="1", HOME=home,
                       XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                       XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home)
            for key in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"):
                env.pop(key, None)
            if renderer == "default":
                env.pop("GSK_RENDERER")
            print(f"renderer: {renderer}")
            # A first run fills the font caches of the fresh cache folder.
            first_frame(binary, "about:blank", env)
            if not view_only:
                print(f"{'page':>16} {'first frame wall ms':>20} {'cpu ms':>8} {'RSS MiB':>8}")
                for name, url in (("about:start", "about:start"),
                                  ("10,000 elements", base + "/doc10000")):
                    frame, rss = first_frame(binary, url, env)
                    if frame:
                        print(f"{name:>16} {frame[0]:>20.1f} {frame[1]:>8.1f} {rss:>8.1f}")
                    else:
                        print(f"{name:>16} {'no frame':>20}")
                if bench:
                    out = subprocess.run([bench, base + "/doc10000", "10"], env=env,
                                         capture_output=True, text=True)
                    print(out.stdout.strip() or out.stderr.strip())
            x = XTest(display)
            print()
            for name, figure, note in view_benchmarks(binary, base, env, x):
                print(f"{name:>32} {figure:>16}  {note}")
    finally:
        xvfb.terminate()
        xvfb.wait()
        server.shutdown()


if __name__ == "__main__":
    main()
