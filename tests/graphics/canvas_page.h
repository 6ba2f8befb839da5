// The event-test page of tests/script with the graphics natives installed
// before its script context is made, and a canvas `c` (20 x 10) and an
// element `d` in its document.
#pragma once

#include "graphics/kx_graphics.h"
#include "tests/script/event_page.h"

struct kx_graphics_ready {
  kx_graphics_ready() { kx_graphics_init(); }
};

struct kx_canvas_page : kx_graphics_ready, kx_event_page {
  explicit kx_canvas_page(const char *html =
                              "<!DOCTYPE html><body><canvas id=c width=20 height=10></canvas>"
                              "<div id=d></div></body>")
      : kx_graphics_ready(), kx_event_page(html) {}
};
