#!/usr/bin/env python3
"""Benchmark of the window's paint on Rust's core::arch documentation pages
(Debian's rust-doc), under a virtual X server (Xvfb, cairo renderer), with
bench_window_paint: the CPU time of the page area's draw function and of
whole window frames, as a key press repaints the view. These pages fill
their sidebar by script with a link for every item of the module (5,000 on
x86_64), each in a positioned list item. With a kestrava binary given
too, the headless picture of a copy of the x86_64 page (scripts removed,
the sidebar written out as its script writes it) is timed per phase, as
the browser reports them with KX_PROFILE set.

Without rust-doc (apt-get install rust-doc) it says so and skips.

Usage: scripts/bench_window_paint.py path/to/bench_window_paint [path/to/kestrava]
"""
import html
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_window import start_xvfb  # noqa: E402

DOCS = "/usr/share/doc/rust-doc/html"
PAGES = ("core/arch/x86_64/fn._mm_add_epi8.html", "core/arch/aarch64/fn.vaddq_s8.html",
         "core/arch/arm/fn.vaddq_s8.html")
PHASE = re.compile(r"\[profile\] headless (\S+): wall ([0-9.]+) ms, cpu ([0-9.]+) ms")
# The blocks of the sidebar in the order rustdoc's script writes them.
BLOCKS = (("primitive", "primitives", "Primitive Types"), ("mod", "modules", "Modules"),
          ("macro", "macros", "Macros"), ("struct", "structs", "Structs"),
          ("enum", "enums", "Enums"), ("union", "unions", "Unions"),
          ("constant", "constants", "Constants"), ("static", "static", "Statics"),
          ("trait", "traits", "Traits"), ("fn", "functions", "Functions"),
          ("type", "types", "Type Definitions"))


def static_copy(page, out):
    """Writes a copy of the page without scripts whose sidebar holds the
    links its script would add; its sheets and images are read from the
    documentation folder."""
    folder = os.path.dirname(page)
    with open(page) as f:
        text = f.read()
    items_js = [n for n in os.listdir(folder) if n.startswith("sidebar-items")][0]
    with open(os.path.join(folder, items_js)) as f:
        raw = f.read()
    items = json.loads(raw[raw.index("{"):raw.rindex("}") + 1])
    parts = []
    for short, anchor, title in BLOCKS:
        if short not in items:
            continue
        parts.append(f'<div class="block {short}"><h3><a href="index.html#{anchor}">{title}</a>'
                     '</h3><ul>')
        for name, desc in items[short]:
            path = name + "/index.html" if short == "mod" else f"{short}.{name}.html"
            parts.append(f'<li><a href="{path}" title="{html.escape(desc)}" class="{short}">'
                         f'{html.escape(name)}</a></li>')
        parts.append("</ul></div>")
    at = text.index('<div class="sidebar-elems">')
    at = text.index("</div></nav>", at)
    text = text[:at] + "".join(parts) + text[at:]
    text = re.sub(r"<script[^>]*>.*?</script>", "", text, flags=re.S)
    root = "file://" + DOCS + "/"
    text = text.replace('href="../../../', 'href="' + root).replace('src="../../../', 'src="' + root)
    with open(out, "w") as f:
        f.write(text)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    pages = [os.path.join(DOCS, p) for p in PAGES if os.path.exists(os.path.join(DOCS, p))]
    if not pages:
        print(f"skipped: no core::arch pages under {DOCS} (apt-get install rust-doc)")
        return
    bench = os.path.abspath(sys.argv[1])
    binary = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    xvfb, display = start_xvfb()
    try:
        with tempfile.TemporaryDirectory(prefix="kx-bench-window-paint-") as home:
            env = dict(os.environ, DISPLAY=display, GSK_RENDERER="cairo", KX_ALLOW_ROOT="1",
                       KX_NO_CACHE="1", HOME=home, XDG_CONFIG_HOME=home + "/config",
                       XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
                       XDG_RUNTIME_DIR=home)
            for key in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"):
                env.pop(key, None)
            out = subprocess.run([bench] + ["file://" + p for p in pages], env=env,
                                 capture_output=True, text=True, timeout=1200)
            print(out.stdout.strip() or out.stderr.strip())
            if binary:
                copy = os.path.join(home, "page.html")
                static_copy(pages[0], copy)
                env["KX_PROFILE"] = "1"
                for _ in range(3):
                    run = subprocess.run([binary, "--headless", "--dump=png:" + home + "/p.png",
                                          "file://" + copy], env=env, capture_output=True,
                                         text=True, timeout=600)
                    phases = {m.group(1): float(m.group(3)) for m in PHASE.finditer(run.stderr)}
                    print("headless picture of a static copy, CPU ms: " +
                          ", ".join(f"{k} {v:.1f}" for k, v in phases.items()))
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
