// The event-test page of tests/script with the Web API natives installed
// before its script context is made.
#pragma once

#include "tests/script/event_page.h"
#include "webapi/kx_webapi.h"

struct kx_webapi_ready {
  kx_webapi_ready() { kx_webapi_init(); }
};

struct kx_webapi_page : kx_webapi_ready, kx_event_page {
  explicit kx_webapi_page(const char *html) : kx_webapi_ready(), kx_event_page(html) {}
};
