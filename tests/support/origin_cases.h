// Two- and three-origin cases, kept as data: every way a page on origin A
// (127.0.0.1) makes a request, crossed with redirect chains through B
// (127.0.0.2) and C (127.0.0.3), each on a loopback server of its own, and
// with the CORS answers of the last hop. Each row says what each server
// receives (Cookie, Authorization, Origin, Sec-Fetch-Site) and what the
// page may read. The headless test runs every row, the window test the
// rows marked for it; both build the same pages from this table: one page
// per way that makes its rows' requests one after the other, and a page of
// its own for each row of a way whose requests tell the page nothing (a
// navigation, a beacon, a sheet).
//
// The cookies the servers may see: B holds "bsid=top" and C "csid=top"
// from top-level visits (their own jars); the page's partition (A's site)
// holds A's "asid=a" and, from images of B and C that A's pages showed,
// "bpart=in-a" for B and "cpart=in-a" for C. A URL of A that a chain
// starts with names the user "u" with the password "p".
//
// A block of its own at the end holds the rows of frames of another origin
// (frame_rows): style, size and selectors across a frame's edge.
#pragma once

#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/png_fixture.h"
#include "tests/support/ws_server.h"

namespace kx_origin {

enum way : int {
  FETCH_OMIT,     // fetch(url, {credentials: "omit"})
  FETCH_SAME,     // fetch(url, {credentials: "same-origin"})
  FETCH_DEFAULT,  // fetch(url): the default mode, "same-origin"
  FETCH_INCLUDE,  // fetch(url, {credentials: "include"})
  FETCH_REQUEST,  // fetch(new Request(url, {credentials: "include"})): the Request's mode
  XHR,            // XMLHttpRequest
  XHR_CRED,       // XMLHttpRequest with withCredentials
  IMPORT,         // import(url)
  IMG,            // <img src> (read: the pixels on a canvas)
  IMG_ANONYMOUS,  // <img crossorigin=anonymous src>
  IMG_CREDENTIALS,  // <img crossorigin=use-credentials src>
  SCRIPT,         // <script src> (read: it ran)
  LINK,           // <link rel=stylesheet href>
  IFRAME,         // <iframe src> (read: its document, and its script ran as the page's)
  BEACON,         // navigator.sendBeacon(url, "b")
  FORM_POST,      // a form the page's script submits by POST
  LOCATION,       // location.href = url
  WEBSOCKET,      // new WebSocket(url)
  // ---- The ways of the request-kind rows (a block of their own) ----
  // A form posts to B, whose answer sets a cookie for the row's paths and
  // sends the browser on (303); a landing page on A sends it on to B again.
  FORM_POST_ANSWER,
  SCRIPT_ANONYMOUS,    // a script a script makes, with crossOrigin = "anonymous" (read: it ran)
  SCRIPT_CREDENTIALS,  // the same with crossorigin=use-credentials
  MODULE_SCRIPT,       // <script type=module src> in the markup, after a classic script of A
  LINK_ANONYMOUS,      // <link rel=stylesheet crossorigin href> (a bare attribute: "anonymous")
  LINK_CREDENTIALS,    // <link rel=stylesheet crossorigin=use-credentials href>
  WAY_COUNT
};

struct way_info {
  const char *name;
  int answers;     // CORS answers tried: 4 when the page could read the answer, else 1
  int own_page;  // each row gets a page of its own (the page learns nothing of the request)
};

inline const way_info &info(way w) {
  static const way_info k[WAY_COUNT] = {
      {"fetch-omit", 4, 0}, {"fetch-same-origin", 4, 0}, {"fetch-default", 4, 0},
      {"fetch-include", 4, 0}, {"fetch-request", 4, 0},  {"xhr", 4, 0},
      {"xhr-credentials", 4, 0}, {"import", 4, 0},
      {"img", 1, 0},        {"img-anonymous", 4, 0},     {"img-use-credentials", 4, 0},
      {"script", 1, 0},     {"link", 1, 1},
      {"iframe", 1, 0},     {"beacon", 1, 1},            {"form-post", 1, 1},
      {"location", 1, 1},   {"websocket", 1, 0},
      {"form-post-answer", 1, 1}, {"script-anonymous", 4, 0}, {"script-use-credentials", 4, 0},
      {"module-script", 1, 1}, {"link-anonymous", 1, 1}, {"link-use-credentials", 1, 1}};
  return k[w];
}

// The Sec-Fetch-Mode B must see for the ways that check it ("-": not
// checked), and whether B must see each request exactly once.
inline const char *mode_at_b(way w) {
  return w == SCRIPT_ANONYMOUS || w == SCRIPT_CREDENTIALS || w == MODULE_SCRIPT ||
                 w == LINK_ANONYMOUS || w == LINK_CREDENTIALS
             ? "cors"
             : "-";
}
inline int requested_once(way w) { return w == MODULE_SCRIPT; }

// 1 for the ways whose page reads pixels (the headless runner loads images
// only for a picture).
inline int draws_images(way w) { return w == IMG || w == IMG_ANONYMOUS || w == IMG_CREDENTIALS; }

// The answers of the last hop, in the order of a row's `read` words.
enum answer : int { NO_CORS, STAR, THE_ORIGIN, ORIGIN_CREDENTIALS };
inline const char *answer_name(int a) {
  static const char *const k[] = {"none", "star", "origin", "origin-cred"};
  return k[a];
}

// B_B and B_A_B are chains of a form's answer: B's answer sends the
// browser on to B, or to a page of A that sends it on to B.
enum chain : int { DIRECT, A_B, A_B_A, B_A, A_B_C, B_B, B_A_B };
inline const char *chain_name(chain c) {
  static const char *const k[] = {"B", "A-B", "A-B-A", "B-A", "A-B-C", "B-B", "B-A-B"};
  return k[c];
}
// The servers of a chain's hops: 'A', 'B' or 'C'.
inline std::string chain_hops(chain c) {
  static const char *const k[] = {"B", "AB", "ABA", "BA", "ABC", "BB", "BAB"};
  return k[c];
}

// What one hop's server received. "-": not checked; "(none)": no such
// header. In `origin`, "A" stands for A's origin.
struct hop {
  const char *cookie, *auth, *origin, *site;
};
inline constexpr hop kUnchecked = {"-", "-", "-", "-"};

struct row {
  int first_party;  // run under the default cookie policy ("first-party"), else "always"
  way w;
  chain c;
  hop first;  // the chain's first hop, when it is A's
  hop b;      // the hop at B
  hop last;   // the last hop, when it is not the hop at B
  // What the page may read, one word per answer ("yes", "no"), or one word
  // for every answer; "-" for a way that reads nothing.
  const char *read;
  int window;  // also run in the window
};

// Shorthands for the table.
#define N "(none)"
#define BASIC "Basic dTpw"
#define XS "cross-site"
// A hop whose cookies and authorization say whether credentials went.
#define ASKED(cookie, auth) \
  { cookie, auth, "-", "-" }
#define AT_B(cookie, origin) \
  { cookie, N, origin, XS }
#define LAST(cookie, origin) \
  { cookie, "-", origin, "-" }
#define NOT_A kUnchecked

// Every row of the cookie policy "always", then the rows of the default
// policy. Answer order: none, "*", A's origin, A's origin with
// Access-Control-Allow-Credentials: true.
inline const std::vector<row> &rows() {
  static const std::vector<row> k = {
      // fetch without credentials: none at any hop; "*" and the origin
      // open a chain that stayed with A until B, only "*" one that came
      // back or went on (it spoke for "null").
      {0, FETCH_OMIT, DIRECT, NOT_A, AT_B(N, "A"), kUnchecked, "no yes yes yes", 1},
      {0, FETCH_OMIT, A_B, ASKED(N, N), AT_B(N, "A"), kUnchecked, "no yes yes yes", 1},
      {0, FETCH_OMIT, A_B_A, ASKED(N, N), AT_B(N, "A"), LAST(N, N), "no yes no no", 1},
      {0, FETCH_OMIT, B_A, NOT_A, AT_B(N, "A"), LAST(N, N), "no yes no no", 1},
      {0, FETCH_OMIT, A_B_C, ASKED(N, N), AT_B(N, "A"), LAST(N, "null"), "no yes no no", 1},
      // fetch with "same-origin": credentials only while the chain is A's.
      {0, FETCH_SAME, DIRECT, NOT_A, AT_B(N, "A"), kUnchecked, "no yes yes yes", 0},
      {0, FETCH_SAME, A_B, ASKED("asid=a", BASIC), AT_B(N, "A"), kUnchecked, "no yes yes yes", 0},
      {0, FETCH_SAME, A_B_A, ASKED("asid=a", BASIC), AT_B(N, "A"), LAST(N, N), "no yes no no", 0},
      {0, FETCH_SAME, B_A, NOT_A, AT_B(N, "A"), LAST(N, N), "no yes no no", 0},
      {0, FETCH_SAME, A_B_C, ASKED("asid=a", BASIC), AT_B(N, "A"), LAST(N, "null"), "no yes no no",
       0},
      // fetch without a mode: as with "same-origin".
      {0, FETCH_DEFAULT, DIRECT, NOT_A, AT_B(N, "A"), kUnchecked, "no yes yes yes", 0},
      {0, FETCH_DEFAULT, A_B, ASKED("asid=a", BASIC), AT_B(N, "A"), kUnchecked, "no yes yes yes", 1},
      {0, FETCH_DEFAULT, A_B_A, ASKED("asid=a", BASIC), AT_B(N, "A"), LAST(N, N), "no yes no no", 1},
      {0, FETCH_DEFAULT, B_A, NOT_A, AT_B(N, "A"), LAST(N, N), "no yes no no", 0},
      {0, FETCH_DEFAULT, A_B_C, ASKED("asid=a", BASIC), AT_B(N, "A"), LAST(N, "null"),
       "no yes no no", 0},
      // fetch with "include": the partition's cookies at every hop; only
      // the origin with Allow-Credentials opens the answer, and nothing a
      // chain that spoke for "null".
      {0, FETCH_INCLUDE, DIRECT, NOT_A, AT_B("bpart=in-a", "A"), kUnchecked, "no no no yes", 0},
      {0, FETCH_INCLUDE, A_B, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), kUnchecked,
       "no no no yes", 0},
      {0, FETCH_INCLUDE, A_B_A, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), LAST("asid=a", N),
       "no", 0},
      {0, FETCH_INCLUDE, B_A, NOT_A, AT_B("bpart=in-a", "A"), LAST("asid=a", N), "no", 0},
      {0, FETCH_INCLUDE, A_B_C, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"),
       LAST("cpart=in-a", "null"), "no", 0},
      // A Request object carries its mode into fetch: as with "include".
      {0, FETCH_REQUEST, DIRECT, NOT_A, AT_B("bpart=in-a", "A"), kUnchecked, "no no no yes", 0},
      {0, FETCH_REQUEST, A_B, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), kUnchecked,
       "no no no yes", 0},
      {0, FETCH_REQUEST, A_B_A, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), LAST("asid=a", N),
       "no", 0},
      {0, FETCH_REQUEST, B_A, NOT_A, AT_B("bpart=in-a", "A"), LAST("asid=a", N), "no", 0},
      {0, FETCH_REQUEST, A_B_C, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"),
       LAST("cpart=in-a", "null"), "no", 0},
      // XMLHttpRequest: as fetch with "same-origin", and with
      // withCredentials as with "include".
      {0, XHR, DIRECT, NOT_A, AT_B(N, "A"), kUnchecked, "no yes yes yes", 0},
      {0, XHR, A_B, ASKED("asid=a", BASIC), AT_B(N, "A"), kUnchecked, "no yes yes yes", 0},
      {0, XHR, A_B_A, ASKED("asid=a", BASIC), AT_B(N, "A"), LAST(N, N), "no yes no no", 0},
      {0, XHR, B_A, NOT_A, AT_B(N, "A"), LAST(N, N), "no yes no no", 0},
      {0, XHR, A_B_C, ASKED("asid=a", BASIC), AT_B(N, "A"), LAST(N, "null"), "no yes no no", 0},
      {0, XHR_CRED, DIRECT, NOT_A, AT_B("bpart=in-a", "A"), kUnchecked, "no no no yes", 1},
      {0, XHR_CRED, A_B, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), kUnchecked,
       "no no no yes", 1},
      {0, XHR_CRED, A_B_A, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), LAST("asid=a", N), "no",
       1},
      {0, XHR_CRED, B_A, NOT_A, AT_B("bpart=in-a", "A"), LAST("asid=a", N), "no", 1},
      {0, XHR_CRED, A_B_C, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"),
       LAST("cpart=in-a", "null"), "no", 1},
      // import(): a module is fetched as fetch with "same-origin" and runs
      // only when the answer opens it.
      {0, IMPORT, DIRECT, NOT_A, AT_B(N, "A"), kUnchecked, "no yes yes yes", 1},
      {0, IMPORT, A_B, ASKED("asid=a", BASIC), AT_B(N, "A"), kUnchecked, "no yes yes yes", 1},
      {0, IMPORT, A_B_A, ASKED("asid=a", BASIC), AT_B(N, "A"), LAST(N, N), "no yes no no", 1},
      {0, IMPORT, B_A, NOT_A, AT_B(N, "A"), LAST(N, N), "no yes no no", 1},
      {0, IMPORT, A_B_C, ASKED("asid=a", BASIC), AT_B(N, "A"), LAST(N, "null"), "no yes no no", 1},
      // Images, scripts and sheets go with the partition's cookies at every
      // hop. Pixels that passed another origin stay unreadable; scripts run.
      {0, IMG, DIRECT, NOT_A, AT_B("bpart=in-a", "A"), kUnchecked, "no", 0},
      {0, IMG, A_B, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), kUnchecked, "no", 0},
      {0, IMG, A_B_A, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), LAST("asid=a", N), "no", 0},
      {0, IMG, B_A, NOT_A, AT_B("bpart=in-a", "A"), LAST("asid=a", N), "no", 0},
      {0, IMG, A_B_C, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), LAST("cpart=in-a", "null"),
       "no", 0},
      // An image with crossorigin goes in CORS mode: "anonymous" (or any
      // other value) as fetch with "same-origin", "use-credentials" as with
      // "include"; its pixels open only when the answer lets the page read
      // it, under the same rule.
      {0, IMG_ANONYMOUS, DIRECT, NOT_A, AT_B(N, "A"), kUnchecked, "no yes yes yes", 1},
      {0, IMG_ANONYMOUS, A_B, ASKED("asid=a", BASIC), AT_B(N, "A"), kUnchecked, "no yes yes yes",
       0},
      {0, IMG_ANONYMOUS, A_B_A, ASKED("asid=a", BASIC), AT_B(N, "A"), LAST(N, N), "no yes no no",
       1},
      {0, IMG_ANONYMOUS, B_A, NOT_A, AT_B(N, "A"), LAST(N, N), "no yes no no", 0},
      {0, IMG_ANONYMOUS, A_B_C, ASKED("asid=a", BASIC), AT_B(N, "A"), LAST(N, "null"),
       "no yes no no", 0},
      {0, IMG_CREDENTIALS, DIRECT, NOT_A, AT_B("bpart=in-a", "A"), kUnchecked, "no no no yes", 1},
      {0, IMG_CREDENTIALS, A_B, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), kUnchecked,
       "no no no yes", 0},
      {0, IMG_CREDENTIALS, A_B_A, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"),
       LAST("asid=a", N), "no", 0},
      {0, IMG_CREDENTIALS, B_A, NOT_A, AT_B("bpart=in-a", "A"), LAST("asid=a", N), "no", 0},
      {0, IMG_CREDENTIALS, A_B_C, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"),
       LAST("cpart=in-a", "null"), "no", 1},
      {0, SCRIPT, DIRECT, NOT_A, AT_B("bpart=in-a", "A"), kUnchecked, "yes", 1},
      {0, SCRIPT, A_B, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), kUnchecked, "yes", 1},
      {0, SCRIPT, A_B_A, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), LAST("asid=a", N), "yes",
       1},
      {0, SCRIPT, B_A, NOT_A, AT_B("bpart=in-a", "A"), LAST("asid=a", N), "yes", 1},
      {0, SCRIPT, A_B_C, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"),
       LAST("cpart=in-a", "null"), "yes", 1},
      {0, LINK, DIRECT, NOT_A, AT_B("bpart=in-a", "A"), kUnchecked, "-", 0},
      {0, LINK, A_B, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), kUnchecked, "-", 0},
      {0, LINK, A_B_A, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), LAST("asid=a", N), "-", 0},
      {0, LINK, B_A, NOT_A, AT_B("bpart=in-a", "A"), LAST("asid=a", N), "-", 0},
      {0, LINK, A_B_C, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), LAST("cpart=in-a", "null"),
       "-", 0},
      // A frame's document is its final URL's: the page reaches it (and its
      // script runs as the page's) only when the chain ended on A.
      {0, IFRAME, DIRECT, NOT_A, AT_B("bpart=in-a", "A"), kUnchecked, "no", 1},
      {0, IFRAME, A_B, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), kUnchecked, "no", 1},
      {0, IFRAME, A_B_A, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), LAST("asid=a", N), "yes",
       1},
      {0, IFRAME, B_A, NOT_A, AT_B("bpart=in-a", "A"), LAST("asid=a", N), "yes", 1},
      {0, IFRAME, A_B_C, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"),
       LAST("cpart=in-a", "null"), "no", 1},
      // A beacon posts with the partition's cookies; a redirect turns it
      // into a GET.
      {0, BEACON, DIRECT, NOT_A, AT_B("bpart=in-a", "A"), kUnchecked, "-", 0},
      {0, BEACON, A_B, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), kUnchecked, "-", 0},
      {0, BEACON, A_B_A, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"), LAST("asid=a", N), "-",
       0},
      {0, BEACON, B_A, NOT_A, AT_B("bpart=in-a", "A"), LAST("asid=a", N), "-", 0},
      {0, BEACON, A_B_C, ASKED("asid=a", BASIC), AT_B("bpart=in-a", "A"),
       LAST("cpart=in-a", "null"), "-", 0},
      // A form's POST to another site takes none of its cookies; every
      // other hop of the navigation takes its own site's.
      {0, FORM_POST, DIRECT, NOT_A, AT_B(N, "A"), kUnchecked, "-", 0},
      {0, FORM_POST, A_B, ASKED("asid=a", BASIC), AT_B("bsid=top", N), kUnchecked, "-", 0},
      {0, FORM_POST, A_B_A, ASKED("asid=a", BASIC), AT_B("bsid=top", N), LAST("asid=a", N), "-", 0},
      {0, FORM_POST, B_A, NOT_A, AT_B(N, "A"), LAST("asid=a", N), "-", 0},
      {0, FORM_POST, A_B_C, ASKED("asid=a", BASIC), AT_B("bsid=top", N), LAST("csid=top", N), "-",
       0},
      // A navigation's every hop reads its own site's jar.
      {0, LOCATION, DIRECT, NOT_A, AT_B("bsid=top", N), kUnchecked, "-", 1},
      {0, LOCATION, A_B, ASKED("asid=a", BASIC), AT_B("bsid=top", N), kUnchecked, "-", 1},
      {0, LOCATION, A_B_A, ASKED("asid=a", BASIC), AT_B("bsid=top", N), LAST("asid=a", N), "-", 0},
      {0, LOCATION, B_A, NOT_A, AT_B("bsid=top", N), LAST("asid=a", N), "-", 0},
      {0, LOCATION, A_B_C, ASKED("asid=a", BASIC), AT_B("bsid=top", N), LAST("csid=top", N), "-", 1},
      // A WebSocket follows no redirect and sends no cookies.
      {0, WEBSOCKET, DIRECT, NOT_A, {N, N, "A", "-"}, kUnchecked, "-", 0},

      // The default policy: another site's cookies never go with a
      // sub-resource, whichever origin the chain began on; a navigation
      // still takes each site's own.
      {1, FETCH_INCLUDE, A_B, ASKED("asid=a", BASIC), AT_B(N, "A"), kUnchecked, "no no no yes", 0},
      {1, FETCH_INCLUDE, A_B_A, ASKED("asid=a", BASIC), AT_B(N, "A"), LAST("asid=a", N), "no", 0},
      {1, IMG, A_B, ASKED("asid=a", BASIC), AT_B(N, "A"), kUnchecked, "no", 0},
      {1, IMG_CREDENTIALS, A_B, ASKED("asid=a", BASIC), AT_B(N, "A"), kUnchecked, "no no no yes",
       0},
      {1, SCRIPT, A_B, ASKED("asid=a", BASIC), AT_B(N, "A"), kUnchecked, "yes", 0},
      {1, SCRIPT, A_B_A, ASKED("asid=a", BASIC), AT_B(N, "A"), LAST("asid=a", N), "yes", 0},
      {1, LINK, A_B, ASKED("asid=a", BASIC), AT_B(N, "A"), kUnchecked, "-", 0},
      {1, IFRAME, A_B, ASKED("asid=a", BASIC), AT_B(N, "A"), kUnchecked, "no", 0},
      {1, BEACON, A_B, ASKED("asid=a", BASIC), AT_B(N, "A"), kUnchecked, "-", 0},
      {1, LOCATION, A_B, ASKED("asid=a", BASIC), AT_B("bsid=top", N), kUnchecked, "-", 0},

      // ---- Request-kind rows ----
      // A form's POST to another site sends none of its cookies, but the
      // cookie its answer sets is kept in that site's jar under both
      // policies: the next visit of B carries it, whether the answer sent
      // the browser on within B or back to A first.
      {0, FORM_POST_ANSWER, B_B, NOT_A, AT_B(N, "A"), LAST("fpb=1; bsid=top", N), "-", 1},
      {0, FORM_POST_ANSWER, B_A_B, NOT_A, AT_B(N, "A"), LAST("fpb=1; bsid=top", N), "-", 1},
      {1, FORM_POST_ANSWER, B_B, NOT_A, AT_B(N, "A"), LAST("fpb=1; bsid=top", N), "-", 0},
      {1, FORM_POST_ANSWER, B_A_B, NOT_A, AT_B(N, "A"), LAST("fpb=1; bsid=top", N), "-", 0},
      // A script with crossorigin goes in CORS mode as an image with it does
      // ("anonymous": credentials for the page's origin only) and runs only
      // when the answer opens to the page; a module script of the markup is
      // asked for once, in CORS mode, though the page prefetches its
      // scripts.
      {0, SCRIPT_ANONYMOUS, DIRECT, NOT_A, AT_B(N, "A"), kUnchecked, "no yes yes yes", 1},
      {0, SCRIPT_CREDENTIALS, DIRECT, NOT_A, AT_B("bpart=in-a", "A"), kUnchecked, "no no no yes",
       1},
      {0, MODULE_SCRIPT, DIRECT, NOT_A, AT_B(N, "A"), kUnchecked, "-", 1},
      // A sheet with crossorigin goes the same way.
      {0, LINK_ANONYMOUS, DIRECT, NOT_A, AT_B(N, "A"), kUnchecked, "-", 1},
      {0, LINK_CREDENTIALS, DIRECT, NOT_A, AT_B("bpart=in-a", "A"), kUnchecked, "-", 1},
      // ---- End of the request-kind rows ----
  };
  return k;
}

#undef N
#undef BASIC
#undef XS
#undef ASKED
#undef AT_B
#undef LAST
#undef NOT_A

// The three origins' servers and the WebSocket server on B's address.
struct origins {
  kx_test_http *a = nullptr, *b = nullptr, *c = nullptr;
  kx_test_ws *ws = nullptr;

  int start() {
    const char *hosts[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    kx_test_http **slots[] = {&a, &b, &c};
    for (int i = 0; i < 3; i++) {
      kx_test_http_opts opts = {};
      opts.host = hosts[i];
      opts.io_timeout_s = 30;
      opts.lifetime_ms = 600000;
      *slots[i] = kx_test_http_start(&opts);
      if (!*slots[i]) return 0;
    }
    ws = kx_test_ws_start_on("127.0.0.2");
    return ws != nullptr;
  }
  void stop() {
    kx_test_ws_stop(ws);
    for (kx_test_http *s : {a, b, c}) kx_test_http_stop(s);
    a = b = c = nullptr;
    ws = nullptr;
  }
  kx_test_http *server(char name) const { return name == 'A' ? a : name == 'B' ? b : c; }
  std::string base(char name) const { return kx_test_http_base_url(server(name)); }
  // The first URL of a chain names a user and password on A.
  std::string with_user(char name, const std::string &path) const {
    std::string url = base(name) + path;
    if (name == 'A') url.insert(url.find("://") + 3, "u:p@");
    return url;
  }
};

inline std::string policy_name(int first_party) { return first_party ? "first-party" : "always"; }

// The id of a row's answer: its paths are "/o/ID/0", "/o/ID/1", ...
inline std::string case_id(const row &r, int a) {
  return policy_name(r.first_party) + "." + info(r.w).name + "." + chain_name(r.c) + "." +
         answer_name(a);
}
inline std::string hop_path(const std::string &id, size_t hop) {
  return "/o/" + id + "/" + std::to_string(hop);
}

inline void route_reply(kx_test_http *srv, const std::string &path, int status, const char *location,
                        const std::vector<std::string> &headers, const std::string &body) {
  std::vector<const char *> lines;
  for (const std::string &h : headers) lines.push_back(h.c_str());
  lines.push_back(nullptr);
  kx_test_http_reply reply = {};
  reply.status = status;
  reply.location = location;
  reply.headers = lines.data();
  reply.body = body.c_str();
  reply.body_len = body.size();
  kx_test_http_route(srv, path.c_str(), &reply);
}

// The routes of every answer of a row: each hop redirects to the next, the
// last answers with the way's content and the answer's CORS headers.
inline void set_form_answer_routes(const origins &o, const row &r);

inline void set_routes(const origins &o, const row &r) {
  static const std::string png = kx_test_solid_png(4, 4, 0, 1, 0);
  if (r.w == FORM_POST_ANSWER) return set_form_answer_routes(o, r);
  std::string hops = chain_hops(r.c);
  for (int a = 0; a < info(r.w).answers; a++) {
    std::string id = case_id(r, a);
    for (size_t k = 0; k + 1 < hops.size(); k++) {
      std::string next = o.base(hops[k + 1]) + hop_path(id, k + 1);
      route_reply(o.server(hops[k]), hop_path(id, k), 302, next.c_str(), {}, "");
    }
    std::vector<std::string> headers;
    if (a >= STAR) headers.push_back(a == STAR ? "Access-Control-Allow-Origin: *"
                                               : "Access-Control-Allow-Origin: " + o.base('A'));
    if (a == ORIGIN_CREDENTIALS) headers.push_back("Access-Control-Allow-Credentials: true");
    std::string type = "text/plain", body = "MARK";
    switch (r.w) {
      case IMPORT: type = "text/javascript", body = "export const v = 'MARK';"; break;
      case SCRIPT:
      case SCRIPT_ANONYMOUS:
      case SCRIPT_CREDENTIALS:
      case MODULE_SCRIPT:
        type = "text/javascript", body = "(window.ran = window.ran || {})['" + id + "'] = 1;";
        break;
      case LINK:
      case LINK_ANONYMOUS:
      case LINK_CREDENTIALS: type = "text/css", body = "p { color: green }"; break;
      case IMG:
      case IMG_ANONYMOUS:
      case IMG_CREDENTIALS: type = "image/png", body = png; break;
      case IFRAME:
        type = "text/html",
        body = "<p>MARK</p><script>parent.framed = (parent.framed || '') + '" + id + ",'</script>";
        break;
      case FORM_POST:
      case LOCATION: type = "text/html", body = "<p>landed</p>"; break;
      default: break;
    }
    headers.push_back("Content-Type: " + type);
    route_reply(o.server(hops.back()), hop_path(id, hops.size() - 1), 200, nullptr, headers, body);
  }
}

// The routes of a form's answer: B's answer to the POST sets "fpb=1" for
// the row's paths only (no other row sees it) and sends the browser on
// with a 303; a page of A on the way sends it on to B by script; the last
// hop lands.
inline void set_form_answer_routes(const origins &o, const row &r) {
  std::string id = case_id(r, NO_CORS), hops = chain_hops(r.c);
  for (size_t k = 0; k < hops.size(); k++) {
    std::string next = k + 1 < hops.size() ? o.base(hops[k + 1]) + hop_path(id, k + 1) : "";
    if (k == 0) {
      std::string cookie = "Set-Cookie: fpb=1; Max-Age=3600; Path=/o/" + id + "/";
      kx_test_http_reply reply = {};
      reply.status = 303;
      reply.location = next.c_str();
      const char *headers[] = {cookie.c_str(), nullptr};
      reply.headers = headers;
      kx_test_http_route(o.server(hops[k]), hop_path(id, k).c_str(), &reply);
    } else if (k + 1 < hops.size()) {
      route_reply(o.server(hops[k]), hop_path(id, k), 200, nullptr, {"Content-Type: text/html"},
                  "<script>location.href = '" + next + "'</script>");
    } else {
      route_reply(o.server(hops[k]), hop_path(id, k), 200, nullptr, {"Content-Type: text/html"},
                  "<p>landed</p>");
    }
  }
}

// One step of a page of a way's rows: a function of `done` that makes one
// request, puts its result under its id (put(id, word)) and calls done.
inline std::string request_step(const origins &o, const row &r, int a) {
  std::string id = case_id(r, a);
  std::string url = o.with_user(chain_hops(r.c)[0], hop_path(id, 0));
  std::string q = "'" + id + "'", u = "'" + url + "'";
  std::string body;
  switch (r.w) {
    case FETCH_OMIT:
    case FETCH_SAME:
    case FETCH_DEFAULT:
    case FETCH_INCLUDE:
    case FETCH_REQUEST: {
      std::string call = r.w == FETCH_OMIT      ? "fetch(" + u + ", {credentials: 'omit'})"
                         : r.w == FETCH_SAME    ? "fetch(" + u + ", {credentials: 'same-origin'})"
                         : r.w == FETCH_DEFAULT ? "fetch(" + u + ")"
                         : r.w == FETCH_INCLUDE ? "fetch(" + u + ", {credentials: 'include'})"
                                                : "fetch(new Request(" + u +
                                                      ", {credentials: 'include'}))";
      // An answer the page may not read fails the fetch with a TypeError
      // (every hop of the table is answered, so nothing else fails it).
      body = call +
             ".then(r => r.type == 'opaque' ? 'opaque' : r.text().then(t => t == 'MARK' ? 'yes' : "
             "'wrong ' + t), e => e.name == 'TypeError' ? 'no' : 'failed').then(v => { put(" + q +
             ", v); done(); });";
      break;
    }
    case XHR:
    case XHR_CRED:
      body = "var x = new XMLHttpRequest();" +
             std::string(r.w == XHR_CRED ? " x.withCredentials = true;" : "") + " x.open('GET', " +
             u + "); x.onload = () => { put(" + q +
             ", x.responseText == 'MARK' ? 'yes' : 'wrong ' + x.responseText); done(); };"
             " x.onerror = () => { put(" + q + ", 'no'); done(); }; x.send();";
      break;
    case IMPORT:
      body = "import(" + u + ").then(m => m.v == 'MARK' ? 'yes' : 'wrong', e => 'no')"
             ".then(v => { put(" + q + ", v); done(); });";
      break;
    case IMG:
    case IMG_ANONYMOUS:
    case IMG_CREDENTIALS:
      body = "var i = document.createElement('img');" +
             std::string(r.w == IMG_ANONYMOUS     ? " i.setAttribute('crossorigin', 'anonymous');"
                         : r.w == IMG_CREDENTIALS ? " i.crossOrigin = 'use-credentials';"
                                                  : "") +
             " i.onload = () => {"
             " var c = document.createElement('canvas'); c.width = c.height = 4;"
             " var x = c.getContext('2d'); x.drawImage(i, 0, 0);"
             " try { x.getImageData(0, 0, 1, 1); put(" + q + ", 'yes'); }"
             " catch (e) { put(" + q + ", e.name == 'SecurityError' ? 'no' : 'wrong ' + e.name); }"
             " done(); };"
             " i.onerror = () => { put(" + q + ", 'failed'); done(); }; i.src = " + u +
             "; document.body.appendChild(i);";
      break;
    case SCRIPT:
      body = "var s = document.createElement('script');"
             " s.onload = () => { put(" + q + ", (window.ran || {})[" + q + "] ? 'yes' : 'no'); done(); };"
             " s.onerror = () => { put(" + q + ", 'failed'); done(); }; s.src = " + u +
             "; document.head.appendChild(s);";
      break;
    case SCRIPT_ANONYMOUS:
    case SCRIPT_CREDENTIALS:
      body = std::string("var s = document.createElement('script');") +
             (r.w == SCRIPT_ANONYMOUS ? " s.crossOrigin = 'anonymous';"
                                      : " s.setAttribute('crossorigin', 'use-credentials');") +
             " s.onload = () => { put(" + q + ", (window.ran || {})[" + q + "] ? 'yes' : 'no'); done(); };"
             " s.onerror = () => { put(" + q + ", 'no'); done(); }; s.src = " + u +
             "; document.head.appendChild(s);";
      break;
    case IFRAME:
      body = "var f = document.createElement('iframe');"
             " f.addEventListener('load', () => { var d = f.contentDocument;"
             " var seen = !!(d && d.body && d.body.textContent.indexOf('MARK') >= 0);"
             " var ran = (window.framed || '').indexOf(" + q + " + ',') >= 0;"
             " put(" + q + ", seen && ran ? 'yes' : !seen && !ran ? 'no' : 'seen ' + seen + ' ran ' + ran);"
             " done(); }); f.src = " + u + "; document.body.appendChild(f);";
      break;
    case WEBSOCKET:
      body = "var s = new WebSocket('" + kx_test_ws_url(o.ws, "/echo") + "');"
             " s.onopen = () => s.close(); s.onclose = () => { put(" + q + ", '-'); done(); };";
      break;
    default: break;
  }
  return "steps.push(function (done) { " + body + " });\n";
}

// The page of the rows of one way and policy that share a page, served on
// A; its path. The page makes their requests one after the other, so that
// no two are under way at once, and once all have settled its
// `window.results` is "id=word;..." in id order.
inline std::string serve_page(const origins &o, way w, int first_party,
                              const std::vector<const row *> &list) {
  std::string script, path = "/page/" + policy_name(first_party) + "/" + info(w).name;
  for (const row *r : list)
    for (int a = 0; a < info(r->w).answers; a++) script += request_step(o, *r, a);
  // import() runs from a module script (a classic one has no module loader
  // until the page's first module).
  std::string page =
      std::string("<!DOCTYPE html><body><p>origin cases</p><script") +
      (w == IMPORT ? " type=module" : "") + ">\n"
      "var res = {}, steps = [];\n"
      "function put(id, v) { res[id] = v; }\n"
      "function finish() { window.results = Object.keys(res).sort()"
      ".map(k => k + '=' + res[k]).join(';'); window.done = 1; }\n"
      "function next(i) { if (i == steps.length) return finish(); steps[i](() => next(i + 1)); }\n" +
      script + "next(0);\n</script>";
  route_reply(o.a, path, 200, nullptr, {"Content-Type: text/html; charset=utf-8"}, page);
  return path;
}

// The page of one row of a way whose request tells the page nothing (a
// form POST, a location change, a beacon, a style sheet); its path. A
// beacon's page ends with an answer of A that comes a while after the
// beacon's.
inline std::string serve_own_page(const origins &o, const row &r) {
  std::string id = case_id(r, NO_CORS);
  std::string url = o.with_user(chain_hops(r.c)[0], hop_path(id, 0));
  std::string page;
  switch (r.w) {
    case FORM_POST:
    case FORM_POST_ANSWER:
      page = "<form id=f method=post action='" + url +
             "'><input name=a value=1></form>"
             "<script>document.getElementById('f').submit()</script>";
      break;
    case LOCATION: page = "<script>location.href = '" + url + "'</script>"; break;
    case BEACON:
      page = "<script>window.sent = navigator.sendBeacon('" + url +
             "', 'b'); fetch('/o/fence').then(() => window.done = 1)</script>";
      break;
    case LINK: page = "<head><link rel=stylesheet href='" + url + "'></head><p>sheet"; break;
    case LINK_ANONYMOUS:
    case LINK_CREDENTIALS:
      page = std::string("<head><link rel=stylesheet ") +
             (r.w == LINK_ANONYMOUS ? "crossorigin" : "crossorigin=use-credentials") + " href='" +
             url + "'></head><p>sheet";
      break;
    case MODULE_SCRIPT:
      // Two external scripts: the page asks for them together first.
      page = "<p>module</p><script src='/o/plain.js'></script><script type=module src='" + url +
             "'></script>";
      route_reply(o.a, "/o/plain.js", 200, nullptr, {"Content-Type: text/javascript"},
                  "window.plain = 1;");
      break;
    default: break;
  }
  std::string path = "/page/" + id;
  route_reply(o.a, path, 200, nullptr, {"Content-Type: text/html; charset=utf-8"}, page);
  return path;
}

// The fence of a beacon's page: an answer of A that comes a while after
// the beacon's.
inline void route_fence(const origins &o) {
  kx_test_http_reply reply = {};
  reply.body = "fence";
  reply.delay_ms = 1500;
  static const char *const headers[] = {"Content-Type: text/plain", nullptr};
  reply.headers = headers;
  kx_test_http_route(o.a, "/o/fence", &reply);
}

// The page's results as id -> word.
inline std::map<std::string, std::string> parse_results(const std::string &text) {
  std::map<std::string, std::string> out;
  char **parts = g_strsplit(text.c_str(), ";", -1);
  for (char **p = parts; *p; p++) {
    const char *eq = strchr(*p, '=');
    if (eq) out[std::string(*p, (size_t)(eq - *p))] = eq + 1;
  }
  g_strfreev(parts);
  return out;
}

// The index of the request for `path` on `srv`, or -1.
inline int request_at(kx_test_http *srv, const std::string &path) {
  for (int i = kx_test_http_request_count(srv) - 1; i >= 0; i--)
    if (path == kx_test_http_request_target(srv, i)) return i;
  return -1;
}

// 1 when every hop of every answer of the row reached its server.
inline int all_hops_seen(const origins &o, const row &r) {
  if (r.w == WEBSOCKET) return !kx_test_ws_request_header(o.ws, "Upgrade").empty();
  std::string hops = chain_hops(r.c);
  for (int a = 0; a < info(r.w).answers; a++)
    for (size_t k = 0; k < hops.size(); k++)
      if (request_at(o.server(hops[k]), hop_path(case_id(r, a), k)) < 0) return 0;
  return 1;
}

// What went wrong with one row: every difference from the table, one line
// each; empty when the row holds.
inline std::vector<std::string> check_row(const origins &o, const row &r,
                                          const std::map<std::string, std::string> &results) {
  std::vector<std::string> out;
  std::string hops = chain_hops(r.c);
  std::vector<std::string> reads;
  {
    char **words = g_strsplit(r.read, " ", -1);
    for (char **w = words; *w; w++) reads.push_back(*w);
    g_strfreev(words);
  }
  for (int a = 0; a < info(r.w).answers; a++) {
    std::string id = case_id(r, a);
    auto expect = [&](const char *what, const char *want, const std::string &got) {
      std::string w = want;
      if (w == "-") return;
      if (w == "A") w = o.base('A');
      if (w != got) out.push_back(id + ": " + what + " is \"" + got + "\", not \"" + w + "\"");
    };
    auto look = [&](kx_test_http *srv, size_t k, const hop &want, const char *where) {
      int at = request_at(srv, hop_path(id, k));
      if (at < 0) {
        out.push_back(id + ": nothing reached " + where);
        return;
      }
      auto header = [&](const char *name) {
        const char *v = kx_test_http_request_header(srv, at, name);
        return std::string(v ? v : "(none)");
      };
      std::string w = where;
      if (srv == o.b && k == hops.find('B')) {
        expect((w + " Sec-Fetch-Mode").c_str(), mode_at_b(r.w), header("Sec-Fetch-Mode"));
        int times = 0;
        for (int i = 0; i < kx_test_http_request_count(srv); i++)
          times += hop_path(id, k) == kx_test_http_request_target(srv, i);
        if (requested_once(r.w) && times != 1)
          out.push_back(id + ": " + w + " was asked " + std::to_string(times) + " times, not once");
      }
      expect((w + " Cookie").c_str(), want.cookie, header("Cookie"));
      expect((w + " Authorization").c_str(), want.auth, header("Authorization"));
      expect((w + " Origin").c_str(), want.origin, header("Origin"));
      expect((w + " Sec-Fetch-Site").c_str(), want.site, header("Sec-Fetch-Site"));
    };
    if (r.w == WEBSOCKET) {
      auto header = [&](const char *name) {
        std::string v = kx_test_ws_request_header(o.ws, name);
        return v.empty() ? std::string("(none)") : v;
      };
      expect("B Cookie", r.b.cookie, header("Cookie"));
      expect("B Authorization", r.b.auth, header("Authorization"));
      expect("B Origin", r.b.origin, header("Origin"));
    } else {
      if (hops[0] == 'A') look(o.a, 0, r.first, "A's first hop");
      look(o.b, hops.find('B'), r.b, "B");
      if (hops.size() - 1 != hops.find('B'))
        look(o.server(hops.back()), hops.size() - 1, r.last,
             hops.back() == 'A' ? "A's last hop" : hops.back() == 'B' ? "B's last hop" : "C");
    }
    if (!info(r.w).own_page) {
      const std::string &want = reads.size() == 1 ? reads[0] : reads[(size_t)a];
      auto it = results.find(id);
      std::string got = it == results.end() ? "(no result)" : it->second;
      if (want != got) out.push_back(id + ": the page read \"" + got + "\", not \"" + want + "\"");
    }
  }
  return out;
}

// The seeding pages: B's and C's visits set their own cookies; A's page
// sets A's and shows images of B and C that set theirs in A's partition
// (under the policy "always").
inline void route_seeds(const origins &o) {
  static const std::string png = kx_test_solid_png(2, 2, 0, 0, 1);
  route_reply(o.b, "/visit", 200, nullptr,
              {"Content-Type: text/html", "Set-Cookie: bsid=top; Max-Age=3600; Path=/"}, "<p>B");
  route_reply(o.c, "/visit", 200, nullptr,
              {"Content-Type: text/html", "Set-Cookie: csid=top; Max-Age=3600; Path=/"}, "<p>C");
  route_reply(o.b, "/seed", 200, nullptr,
              {"Content-Type: image/png", "Set-Cookie: bpart=in-a; Max-Age=3600; Path=/"}, png);
  route_reply(o.c, "/seed", 200, nullptr,
              {"Content-Type: image/png", "Set-Cookie: cpart=in-a; Max-Age=3600; Path=/"}, png);
  route_reply(o.a, "/seed", 200, nullptr,
              {"Content-Type: text/html", "Set-Cookie: asid=a; Max-Age=3600; Path=/"},
              "<img src='" + o.base('B') + "/seed'><img src='" + o.base('C') + "/seed'>");
}

// Writes the configuration file of the XDG configuration folder with the
// cookie policy of the rows to run.
inline void write_policy(int first_party) {
  char *dir = g_build_filename(g_get_user_config_dir(), "kestrava", NULL);
  g_mkdir_with_parents(dir, 0700);
  char *path = g_build_filename(dir, "kestrava.conf", NULL);
  std::string text = std::string("cookie_policy = ") + policy_name(first_party) + "\n";
  g_file_set_contents(path, text.c_str(), -1, NULL);
  g_free(path);
  g_free(dir);
}

// ---- Cookie rows (a block of their own) ----
// What a page's script and its requests do with cookies. Each row is a
// page of A at "/o/ID/page" that runs its kind's steps, then asks A for
// "/o/ID/after" (credentials of the page's origin) and B for
// "/o/ID/after" (credentials "include"), then puts its document.cookie in
// `window.results`. Every cookie a row sets has the path "/o/ID/", so the
// page's document.cookie shows it and no other row's requests carry it.
enum cookie_kind : int {
  // document.cookie = "cw=1; path=/o/ID/; max-age=3600", then the same
  // for "cx=1" with B's host as its Domain (which a page of A may not set)
  COOKIE_WRITE,
  COOKIE_ANSWER,     // answers of A and of B (fetched with "include") set "ca=1" and "cb=1"
  COOKIE_HTTP_ONLY,  // A's answer sets "ch=server; HttpOnly"; the script then writes "ch=script"
  // An answer of A kept 600 s with "Vary: Cookie" is asked for twice, an
  // answer of A sets "cv=2", and it is asked for again.
  VARY_COOKIE,
  VARY_STAR,  // an answer of A kept 600 s with "Vary: *" is asked for twice
  COOKIE_KIND_COUNT
};

inline const char *cookie_kind_name(cookie_kind k) {
  static const char *const names[COOKIE_KIND_COUNT] = {"cookie-write", "cookie-answer",
                                                       "cookie-http-only", "vary-cookie",
                                                       "vary-star"};
  return names[k];
}

struct cookie_row {
  int first_party;  // the default cookie policy ("first-party"), else "always"
  cookie_kind k;
  const char *at_a;  // the Cookie A receives for "/o/ID/after" ("(none)": no such header)
  const char *at_b;  // the Cookie B receives for "/o/ID/after"
  const char *seen;  // the page's document.cookie at the end
  int asked;         // how often A is asked for "/o/ID/kept" (the Vary kinds), else 0
  int window;        // also run in the window
};

inline const std::vector<cookie_row> &cookie_rows() {
  static const std::vector<cookie_row> k = {
      // The page's write goes with its next request to A, never to B, and
      // one for B's host is dropped; the cookies A's answers set are shown
      // to the page, B's never, though under "always" they are in the
      // page's partition for the same path (and go to B).
      {0, COOKIE_WRITE, "cw=1; asid=a", "bpart=in-a", "cw=1; asid=a", 0, 1},
      {0, COOKIE_ANSWER, "ca=1; asid=a", "cb=1; bpart=in-a", "ca=1; asid=a", 0, 1},
      // An HttpOnly cookie is never shown, and the script's cookie of its
      // name does not take its place: A still receives the answer's.
      {0, COOKIE_HTTP_ONLY, "ch=server; asid=a", "bpart=in-a", "asid=a", 0, 1},
      // An answer that varies on Cookie serves the same cookie again, not
      // the changed one; one that varies on everything is never kept.
      {0, VARY_COOKIE, "cv=2; asid=a", "bpart=in-a", "cv=2; asid=a", 2, 1},
      {0, VARY_STAR, "asid=a", "bpart=in-a", "asid=a", 2, 1},
      // Under the default policy the page is first-party for its own
      // cookies; B gets none of its cookies.
      {1, COOKIE_WRITE, "cw=1; asid=a", "(none)", "cw=1; asid=a", 0, 0},
      {1, COOKIE_ANSWER, "ca=1; asid=a", "(none)", "ca=1; asid=a", 0, 0},
      {1, COOKIE_HTTP_ONLY, "ch=server; asid=a", "(none)", "asid=a", 0, 0},
  };
  return k;
}

inline std::string cookie_case_id(const cookie_row &r) {
  return policy_name(r.first_party) + "." + cookie_kind_name(r.k);
}

// The routes of a cookie row and its page; the page's path.
inline std::string serve_cookie_page(const origins &o, const cookie_row &r) {
  std::string dir = "/o/" + cookie_case_id(r) + "/", b_dir = o.base('B') + dir;
  std::string allow = "Access-Control-Allow-Origin: " + o.base('A');
  std::string cookie = "; Max-Age=3600; Path=" + dir;
  route_reply(o.a, dir + "after", 200, nullptr, {"Content-Type: text/plain"}, "after");
  route_reply(o.b, dir + "after", 200, nullptr,
              {"Content-Type: text/plain", allow, "Access-Control-Allow-Credentials: true"}, "after");
  std::string steps;
  switch (r.k) {
    case COOKIE_WRITE:
      steps = "Promise.resolve().then(() => { document.cookie = 'cw=1; path=" + dir +
              "; max-age=3600'; document.cookie = 'cx=1; domain=127.0.0.2; path=" + dir +
              "; max-age=3600'; })";
      break;
    case COOKIE_ANSWER:
      route_reply(o.a, dir + "set", 200, nullptr,
                  {"Content-Type: text/plain", "Set-Cookie: ca=1" + cookie}, "set");
      route_reply(o.b, dir + "set", 200, nullptr,
                  {"Content-Type: text/plain", "Set-Cookie: cb=1" + cookie, allow,
                   "Access-Control-Allow-Credentials: true"},
                  "set");
      steps = "get(here + 'set').then(() => get(b + 'set', 1))";
      break;
    case COOKIE_HTTP_ONLY:
      route_reply(o.a, dir + "set", 200, nullptr,
                  {"Content-Type: text/plain", "Set-Cookie: ch=server" + cookie + "; HttpOnly"},
                  "set");
      steps = "get(here + 'set').then(() => { document.cookie = 'ch=script; path=" + dir +
              "; max-age=3600'; })";
      break;
    case VARY_COOKIE:
    case VARY_STAR:
      route_reply(o.a, dir + "kept", 200, nullptr,
                  {"Content-Type: text/plain", "Cache-Control: max-age=600",
                   r.k == VARY_COOKIE ? "Vary: Cookie" : "Vary: *"},
                  "kept");
      route_reply(o.a, dir + "set", 200, nullptr,
                  {"Content-Type: text/plain", "Set-Cookie: cv=2" + cookie}, "set");
      steps = r.k == VARY_COOKIE ? "get(here + 'kept').then(() => get(here + 'kept'))"
                                   ".then(() => get(here + 'set')).then(() => get(here + 'kept'))"
                                 : "get(here + 'kept').then(() => get(here + 'kept'))";
      break;
    default: break;
  }
  std::string page =
      "<!DOCTYPE html><p>cookie case</p><script>\n"
      "var here = '" + dir + "', b = '" + b_dir + "';\n"
      "function get(url, include) {\n"
      "  return fetch(url, include ? {credentials: 'include'} : {}).then(r => r.text(), e => 'failed');\n"
      "}\n" +
      steps + ".then(() => get(here + 'after')).then(() => get(b + 'after', 1))"
      ".then(() => document.cookie, e => 'failed ' + e)"
      ".then(v => { window.results = v; window.done = 1; });\n</script>";
  route_reply(o.a, dir + "page", 200, nullptr, {"Content-Type: text/html; charset=utf-8"}, page);
  return dir + "page";
}

// What went wrong with one cookie row, given the page's document.cookie at
// the end: every difference from the table, one line each.
inline std::vector<std::string> check_cookie_row(const origins &o, const cookie_row &r,
                                                 const std::string &seen) {
  std::vector<std::string> out;
  std::string id = cookie_case_id(r), dir = "/o/" + id + "/";
  auto cookie_at = [&](kx_test_http *srv, const char *where, const char *want) {
    int at = request_at(srv, dir + "after");
    if (at < 0) {
      out.push_back(id + ": nothing reached " + where);
      return;
    }
    const char *v = kx_test_http_request_header(srv, at, "Cookie");
    std::string got = v ? v : "(none)";
    if (got != want) out.push_back(id + ": " + where + " Cookie is \"" + got + "\", not \"" + want + "\"");
  };
  cookie_at(o.a, "A", r.at_a);
  cookie_at(o.b, "B", r.at_b);
  if (seen != r.seen)
    out.push_back(id + ": the page's document.cookie is \"" + seen + "\", not \"" + r.seen + "\"");
  if (r.asked) {
    int times = 0;
    for (int i = 0; i < kx_test_http_request_count(o.a); i++)
      times += dir + "kept" == kx_test_http_request_target(o.a, i);
    if (times != r.asked)
      out.push_back(id + ": A was asked for the kept answer " + std::to_string(times) +
                    " times, not " + std::to_string(r.asked));
  }
  return out;
}
// ---- End of the cookie rows ----

// ===========================================================================
// Frames of another origin: style, size and selectors
// ===========================================================================
// A page of A frames a page of B (in one row, a page of A itself). No rule
// of either side's sheets may reach the other side's elements, and nothing
// of the frame's document may show in the frame's size. Each row serves
// B's page (its head and body, and the sheets it links or imports), A's
// page around the frame (A's head, the frame, and A's own elements: a
// paragraph "ctl" before the frame, a form with a password field, and a
// paragraph "after" like "ctl" after it), and says what A's script reads
// once the page has loaded, and a path that no server may be asked for (a
// background image that would tell one side something of the other).
// Texts name A's and B's origins as {A} and {B}, and the row's own paths
// as {P}: "/fr/NAME", under which B's page is "{P}/b" (a second one
// "{P}/b2"), its sheets "{P}/b.css", "{P}/i.css" and "{P}/i2.css", and the
// picture that must never be fetched "{P}/x".
struct frame_row {
  const char *name;
  char frame_host;       // 'B', or 'A' for a frame of the page's own origin
  const char *b_head;    // the framed page's head
  const char *b_body;    // its body
  const char *b2_body;   // a second framed page's body ("f2"), or NULL for one frame ("f1")
  const char *css[3];    // "{P}/b.css", "{P}/i.css", "{P}/i2.css" ("": none)
  const char *a_head;    // the framing page's head
  const char *read;      // what A's script reads (an expression; f1 and f2 are the frames)
  const char *want;      // what it must read
  char quiet;            // the server ('A' or 'B') that must never be asked for quiet_path, or 0
  const char *quiet_path;  // under {P}
  const char *fetched;   // a path under {P} that must reach the frame's server (the row is real)
  int window;            // also run in the window
  // A point of A's page, in CSS px from its top left, and the colour
  // (0xRRGGBB) a picture of the page must show there; -1: none.
  int px = -1, py = -1;
  long color = -1;
  int b2_status = 200;   // the status "{P}/b2" is answered with
};

// The reads.
#define FR_AFTER_SAME                                                                    \
  "(function () { var a = document.getElementById('after'), c = "                       \
  "document.getElementById('ctl'); return a.offsetHeight == c.offsetHeight ? 'same' : " \
  "'after ' + a.offsetHeight; })()"
#define FR_NOT_RED                                                                            \
  "(getComputedStyle(document.body).backgroundColor == 'rgb(255, 0, 0)' ? 'red' : 'not red') " \
  "+ ' ' + " FR_AFTER_SAME
#define FR_SIZES                                                                              \
  "[f1, f2].map(function (f) { return [f.offsetWidth + 'x' + f.offsetHeight, "               \
  "Math.round(f.getBoundingClientRect().height), getComputedStyle(f).height, "               \
  "f.scrollHeight].join(' '); }).join(' / ')"
#define FR_GRAFTED                                                                          \
  "(f1.contentDocument && f1.contentDocument.body.textContent.indexOf('MARK') >= 0 ? "     \
  "'grafted' : 'not grafted') + ' ' + (f1.offsetHeight == "                                 \
  "f1.contentDocument.documentElement.offsetHeight && f1.offsetHeight > 150 ? 'sized' : " \
  "'height ' + f1.offsetHeight)"
// A rule of B's that would make A's p#after 1234 px tall and fetch a
// picture of B.
#define FR_LEAK " p#after { height: 1234px; background-image: url({B}{P}/x) }"
#define FR_PARAS5 "<p>MARK 1</p><p>2</p><p>3</p><p>4</p><p>5</p>"
#define FR_PARAS40                                                                   \
  "<p>1</p><p>2</p><p>3</p><p>4</p><p>5</p><p>6</p><p>7</p><p>8</p><p>9</p><p>10</p>" \
  "<p>1</p><p>2</p><p>3</p><p>4</p><p>5</p><p>6</p><p>7</p><p>8</p><p>9</p><p>20</p>" \
  "<p>1</p><p>2</p><p>3</p><p>4</p><p>5</p><p>6</p><p>7</p><p>8</p><p>9</p><p>30</p>" \
  "<p>1</p><p>2</p><p>3</p><p>4</p><p>5</p><p>6</p><p>7</p><p>8</p><p>9</p><p>40</p>"
#define FR_NO_CSS {"", "", ""}
// A's frame at the top left corner of the page, without a border.
#define FR_AT_CORNER "<style>#f1 { position: absolute; left: 0; top: 0; border: 0 }</style>"

inline const std::vector<frame_row> &frame_rows() {
  static const std::vector<frame_row> k = {
      // B's style element, each way out of the frame the scoping left open.
      {"host-sibling", 'B', "<style>:host ~" FR_LEAK "</style>", "<p>B</p>", NULL, FR_NO_CSS,
       "", FR_AFTER_SAME, "same", 'B', "/x", "/b", 1},
      {"host-argument", 'B', "<style>:host(*) ~" FR_LEAK "</style>", "<p>B</p>", NULL,
       FR_NO_CSS, "", FR_AFTER_SAME, "same", 'B', "/x", "/b", 1},
      {"host-context", 'B', "<style>:host-context(body) ~" FR_LEAK "</style>", "<p>B</p>", NULL,
       FR_NO_CSS, "", FR_AFTER_SAME, "same", 'B', "/x", "/b", 1},
      {"has-host", 'B', "<style>html:has(:host)" FR_LEAK "</style>", "<p>B</p>", NULL,
       FR_NO_CSS, "", FR_AFTER_SAME, "same", 'B', "/x", "/b", 1},
      // The same rule in B's linked sheet, named in full and relative to
      // B's page (which A's server never hears of).
      {"linked", 'B', "<link rel=stylesheet href='{B}{P}/b.css'>", "<p>B</p>", NULL,
       {":host ~" FR_LEAK, "", ""}, "", FR_AFTER_SAME, "same", 'B', "/x", "/b.css", 1},
      {"linked-relative", 'B', "<link rel=stylesheet href='b.css'>", "<p>B</p>", NULL,
       {":host ~" FR_LEAK, "", ""}, "", FR_AFTER_SAME, "same", 'A', "/b.css", "/b.css", 1},
      // A's password field read prefix by prefix.
      {"input-prefix", 'B',
       "<style>html:has(:host) form input[value^='sec'] { background-image: url({B}{P}/x) }"
       "</style>",
       "<p>B</p>", NULL, FR_NO_CSS, "", FR_AFTER_SAME, "same", 'B', "/x", "/b", 1},
      // Sheets B's style element imports, two deep.
      {"import", 'B', "<style>@import url({B}{P}/i.css);</style>", "<p>B</p>", NULL,
       {"", "@import url(i2.css); body { background: red }", ":host ~" FR_LEAK}, "",
       FR_NOT_RED, "not red same", 'B', "/x", "/i2.css", 1},
      // Sheets B's linked sheet imports, two deep, the last with both rules.
      {"linked-import", 'B', "<link rel=stylesheet href='{B}{P}/b.css'>", "<p>B</p>", NULL,
       {"@import url(i.css);", "@import url(i2.css);",
        "body { background: red } :host ~" FR_LEAK},
       "", FR_NOT_RED, "not red same", 'B', "/x", "/i2.css", 1},
      // A's sheet reaching into B's document: the frame's height and A's
      // picture would tell A what B holds.
      {"page-into-frame", 'B', "", "<p id=secret data-token='k9x'>x</p><input value='hunter2'>",
       "<p data-token='z'>x</p><input value='other'>", FR_NO_CSS,
       "<style>iframe [data-token^='k'], iframe input[value^='hun'] { display: block; "
       "height: 900px; background-image: url({A}{P}/x) }</style>",
       "f1.offsetHeight + ' ' + f2.offsetHeight", "150 150", 'A', "/x", "/b2", 1},
      // The same rules made by A's scripts: a constructed sheet A adopts and
      // a rule A inserts into its own style element.
      {"page-script-rules", 'B', "", "<p id=secret data-token='k9x'>x</p><input value='hunter2'>",
       "<p data-token='z'>x</p><input value='other'>", FR_NO_CSS,
       "<style id=own></style><script>"
       "var s = new CSSStyleSheet(); s.replaceSync(\"iframe [data-token^='k'] { display: block;"
       " height: 900px; background-image: url({A}{P}/x) }\"); document.adoptedStyleSheets = [s];"
       " document.getElementById('own').sheet.insertRule(\"iframe input[value^='hun'] {"
       " display: block; height: 900px; background-image: url({A}{P}/x) }\", 0);</script>",
       "f1.offsetHeight + ' ' + f2.offsetHeight", "150 150", 'A', "/x", "/b2", 1},
      // A page's form around the frame takes none of its controls' values.
      {"form-data", 'B', "", "<input name=tok value='hunter2'>", NULL, FR_NO_CSS, "",
       "(function () { var form = document.createElement('form');"
       " f1.parentNode.insertBefore(form, f1); form.appendChild(f1); var s = [];"
       " new FormData(form).forEach(function (v, k) { s.push(k + '=' + v); });"
       " return s.join(',') || 'none'; })()",
       "none", 0, "", "/b", 1},
      // The frame's document inherits nothing from its iframe.
      {"inheritance", 'B', "<style>p { background-image: var(--from-a) }</style>", "<p>B</p>",
       NULL, FR_NO_CSS, "<style>iframe { --from-a: url({B}{P}/x) }</style>", FR_AFTER_SAME,
       "same", 'B', "/x", "/b", 1},
      // The frame's viewport width is not the page's.
      {"meta-viewport", 'B', "<meta name=viewport content='width=3000'>", "<p>B</p>", NULL,
       FR_NO_CSS, "",
       "document.documentElement.clientWidth < 3000 ? 'own width' : 'widened'", "own width", 0,
       "", "/b", 1},
      // The frame's size is its own: two pages of 1 and 40 paragraphs.
      {"heights", 'B', "", "<p>1</p>", FR_PARAS40, FR_NO_CSS, "", FR_SIZES,
       "300x150 150 150px 150 / 300x150 150 150px 150", 0, "", "/b2", 1},
      {"heights-5", 'B', "", FR_PARAS5, FR_PARAS40, FR_NO_CSS, "", FR_SIZES,
       "300x150 150 150px 150 / 300x150 150 150px 150", 0, "", "/b2", 1},
      // A frame whose answer is an error is the same box as one that
      // loaded, and neither shows the page a document.
      {"error-status", 'B', "", "<p>B</p>", "<p>B</p>", FR_NO_CSS, "",
       "[f1, f2].map(function (f) { return f.offsetWidth + 'x' + f.offsetHeight + ' ' +"
       " (f.contentDocument ? 'document' : 'none'); }).join(' / ')",
       "300x150 none / 300x150 none", 0, "", "/b2", 1, -1, -1, -1, 403},
      // A point over the frame answers the frame's iframe, not an element
      // of its document.
      {"element-from-point", 'B', "", "<p style='margin: 0; height: 140px'>B</p>", NULL,
       FR_NO_CSS, FR_AT_CORNER,
       "(function () { var e = document.elementFromPoint(150, 20);"
       " return e == f1 ? 'iframe' : e ? e.tagName : 'none'; })()",
       "iframe", 0, "", "/b", 1},
      // The body's background fills the frame's box, below the body too.
      {"body-background", 'B', "<style>body { background: #20a040 }</style>", "<p>B</p>", NULL,
       FR_NO_CSS, FR_AT_CORNER, "f1.offsetHeight", "150", 0, "", "/b", 1, 150, 140, 0x20a040},
      // A frame of the page's own origin is grafted and sized by its content.
      {"same-origin", 'A', "", FR_PARAS5, NULL, FR_NO_CSS, "", FR_GRAFTED, "grafted sized", 0,
       "", "/b", 1},
  };
  return k;
}

#undef FR_AFTER_SAME
#undef FR_NOT_RED
#undef FR_SIZES
#undef FR_GRAFTED
#undef FR_LEAK
#undef FR_PARAS5
#undef FR_PARAS40
#undef FR_NO_CSS
#undef FR_AT_CORNER

// The row's text with {A}, {B} and {P} filled in.
inline std::string frame_fill(const origins &o, const frame_row &r, const char *text) {
  std::string out = text ? text : "";
  const std::string keys[] = {"{A}", "{B}", "{P}"};
  const std::string values[] = {o.base('A'), o.base('B'), std::string("/fr/") + r.name};
  for (int k = 0; k < 3; k++)
    for (size_t at = out.find(keys[k]); at != std::string::npos; at = out.find(keys[k], at))
      out.replace(at, keys[k].size(), values[k]), at += values[k].size();
  return out;
}

// Serves the row's pages, sheets and picture; the path of A's page. Once
// its frames have loaded, A's script has the page laid out, waits for a
// slow answer of A (so that the frames' sheets and the pictures that layout
// asked for have their time), then reads the row's value into
// `window.result` and sets `window.done`.
inline std::string serve_frame_row(const origins &o, const frame_row &r) {
  static const std::string png = kx_test_solid_png(2, 2, 0, 1, 0);
  std::string p = std::string("/fr/") + r.name;
  kx_test_http *frame = o.server(r.frame_host);
  auto page = [&](const char *body) {
    return "<!DOCTYPE html><html><head>" + frame_fill(o, r, r.b_head) + "</head><body>" +
           frame_fill(o, r, body) + "</body></html>";
  };
  const char *html = "Content-Type: text/html; charset=utf-8";
  route_reply(frame, p + "/b", 200, nullptr, {html}, page(r.b_body));
  if (r.b2_body) route_reply(frame, p + "/b2", r.b2_status, nullptr, {html}, page(r.b2_body));
  const char *css_names[] = {"/b.css", "/i.css", "/i2.css"};
  for (int i = 0; i < 3; i++)
    if (r.css[i] && *r.css[i])
      route_reply(frame, p + css_names[i], 200, nullptr, {"Content-Type: text/css"},
                  frame_fill(o, r, r.css[i]));
  for (char host : {'A', 'B'})
    route_reply(o.server(host), p + "/x", 200, nullptr, {"Content-Type: image/png"}, png);
  kx_test_http_reply fence = {};
  fence.body = "fence";
  fence.delay_ms = 1000;
  static const char *const text[] = {"Content-Type: text/plain", nullptr};
  fence.headers = text;
  kx_test_http_route(o.a, (p + "/fence").c_str(), &fence);
  std::string base = o.base(r.frame_host) + p;
  std::string a =
      "<!DOCTYPE html><html><head><meta charset=utf-8>" + frame_fill(o, r, r.a_head) +
      "</head><body><p id=ctl>after</p><form><input type=password value='secret-A'></form>"
      "<iframe id=f1 src='" + base + "/b'></iframe>" +
      (r.b2_body ? "<iframe id=f2 src='" + base + "/b2'></iframe>" : std::string()) +
      "<p id=after>after</p><script>\n"
      "var f1 = document.getElementById('f1'), f2 = document.getElementById('f2');\n"
      "function read() {\n"
      "  try { window.result = String(" + std::string(r.read) + "); }\n"
      "  catch (e) { window.result = 'threw ' + e; }\n"
      "  window.done = 1;\n"
      "}\n"
      "var left = f2 ? 2 : 1;\n"
      "[f1, f2].forEach(function (f) { if (f) f.addEventListener('load', function () {\n"
      "  if (--left) return;\n"
      "  document.body.offsetHeight;  // a layout now asks for the frames' sheets\n"
      "  fetch('" + p + "/fence').then(read, read);\n"
      "}); });\n</script></body></html>";
  route_reply(o.a, p + "/a", 200, nullptr, {html}, a);
  return p + "/a";
}

// What went wrong with one row, given what A's script read and the colour
// (0xRRGGBB, -1: unknown) a picture of the page showed at the row's point:
// one line per difference; empty when the row holds.
inline std::vector<std::string> check_frame_row(const origins &o, const frame_row &r,
                                                const std::string &read, long shown = -1) {
  std::vector<std::string> out;
  std::string p = std::string("/fr/") + r.name;
  if (read != r.want) out.push_back("A read \"" + read + "\", not \"" + r.want + "\"");
  if (r.color >= 0) {
    int near = shown >= 0;
    for (int shift = 0; near && shift <= 16; shift += 8)
      near = std::abs((int)((shown >> shift) & 0xFF) - (int)((r.color >> shift) & 0xFF)) <= 10;
    if (!near) {
      char text[96];
      snprintf(text, sizeof text, "the page shows %06lx at %d,%d, not %06lx", shown, r.px, r.py,
               r.color);
      out.push_back(text);
    }
  }
  if (r.quiet && request_at(o.server(r.quiet), p + r.quiet_path) >= 0)
    out.push_back(std::string(1, r.quiet) + " was asked for " + p + r.quiet_path);
  if (r.fetched && request_at(o.server(r.frame_host), p + r.fetched) < 0)
    out.push_back(std::string("nothing reached ") + r.frame_host + " for " + p + r.fetched);
  return out;
}

}  // namespace kx_origin
