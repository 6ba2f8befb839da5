// Media element members: the playing flag with its events, the fixed state
// members, source detection, canPlayType, the refused media keys and
// video-frame callbacks on the animation-frame queue; then a page using
// them end to end in the headless browser.
#include "tests/bindings/dom_page.h"
#include "tests/support/headless_run.h"
#include "tests/support/net_home.h"
#include "webapi/kx_webapi.h"

namespace {

// The elements differ in where a source could come from: v has none, vs has its own src, v1 and v2
// have a source child with an empty and a filled src, au has an empty src, and d is a div with a
// src. Only vs and v2 are expected to report a source.
const char k_page[] =
    "<!doctype html><html><head></head><body>"
    "<video id=v></video><video id=vs src=a.webm></video>"
    "<video id=v1><source src=''></video><video id=v2><source src=b.mp4></video>"
    "<audio id=au src=''></audio><div id=d src=x.webm></div>"
    "</body></html>";

// Builds a new page for each case, so a playing flag or listener left by one script cannot reach
// the next. A mismatch prints the script and the loop goes on.
void run(const kx_js_case *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    kx_dom_page fresh{k_page};
    EXPECT_EQ(fresh.eval(cases[i].source), cases[i].expected) << cases[i].source;
  }
}

TEST(BindingsMedia, PlayAndPause) {
  // The first script reads its log in the same evaluation, so the events must fire synchronously.
  // The flag changes before they do: play and playing listeners see paused as false, the pause
  // listener sees true. A plus sign means the event both bubbles and is cancelable. The empty last
  // field is the undefined result of pause(). The last case calls pause() on an element that never
  // played and still expects the event.
  const kx_js_case cases[] = {
      {"const v = $('v'); const seen = [];"
       "for (const t of ['play', 'playing', 'pause']) v.addEventListener(t, e => seen.push("
       "e.type + (e.bubbles && e.cancelable ? '+' : '-') + v.paused));"
       "const before = v.paused; const p = v.play(); const during = v.paused; const r = v.pause();"
       "[before, during, v.paused, seen.join(' '), p instanceof Promise, r].join()",
       "true,false,true,play+false playing+false pause+true,true,"},
      // Any element plays; the flag is engine state no page member shows or
      // changes.
      {"const d = $('d'); let n = 0; d.addEventListener('playing', () => n++); d.play();"
       "[n, d.paused, d._kx_playing, Object.getOwnPropertyNames(d).length].join()",
       "1,false,,0"},
      {"const v = $('v'); v._kx_playing = 'yes'; v.paused", "true"},
      // Events bubble to the ancestors.
      {"let at = ''; $('v').parentNode.addEventListener('pause', e => at = e.target.id);"
       "$('v').pause(); at",
       "v"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST(BindingsMedia, StateMembers) {
  // Writes to the fixed members are dropped without an exception, so volume still reads 1 after
  // 0.5 is assigned. ended and seeking read as 0, not false. Since join() prints null and
  // undefined as nothing, three calls without a result give two bare bars. The empty field in the
  // last case is the loop attribute's empty value.
  const kx_js_case cases[] = {
      {"const v = $('vs'); [v.currentTime, v.duration, v.ended, v.seeking, v.videoWidth,"
       " v.videoHeight, v.volume, v.playbackRate].join()",
       "0,0,0,0,0,0,1,1"},
      {"const v = $('v'); v.volume = 0.5; v.currentTime = 3; v.readyState = 2;"
       "[v.volume, v.currentTime, v.readyState, v.hasAttribute('volume')].join()",
       "1,0,0,false"},
      // A source: the element's own src or a source child's, on video and audio only.
      {"['v', 'vs', 'v1', 'v2', 'au', 'd'].map(id => $(id).readyState + '/' + $(id).networkState)"
       ".join()",
       "0/0,4/1,0/0,4/1,0/0,0/0"},
      {"const v = $('v'); const b = v.buffered; [b !== v.buffered, Array.isArray(b), b.length,"
       " v.seekable.length + v.played.length + v.textTracks.length + v.videoTracks.length +"
       " v.audioTracks.length].join()",
       "true,true,0,0"},
      {"const v = $('v'); [v.load(), v.fastSeek(3), v.addTextTrack('subtitles')].join('|')", "||"},
      // The attribute-backed members reflect.
      {"const v = $('v'); v.controls = true; v.loop = 1; v.playsInline = true;"
       "[v.controls, v.autoplay, v.getAttribute('loop'), v.hasAttribute('playsinline'),"
       " $('vs').src].join()",
       "true,false,,true,a.webm"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST(BindingsMedia, CanPlayType) {
  // Matching is case-sensitive, so VIDEO/WEBM gets the empty string. A number or a missing
  // argument gets the same answer instead of an exception.
  const kx_js_case cases[] = {
      {"$('v').canPlayType('audio/mpeg')", "maybe"},
      {"$('v').canPlayType('video/webm; codecs=\"vp8, vorbis\"')", "probably"},
      // The first list wins over the second.
      {"$('v').canPlayType('video/mp4; codecs=\"vp9\"')", "probably"},
      {"$('v').canPlayType('audio/wave')", "probably"},
      {"JSON.stringify([$('v').canPlayType('application/x-foo'), $('v').canPlayType(42),"
       " $('v').canPlayType(), $('v').canPlayType('VIDEO/WEBM')])",
       "[\"\",\"\",\"\",\"\"]"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST(BindingsMedia, PromisesSettle) {
  kx_dom_page page{k_page};
  // The reactions run only after this script ends, so a second evaluation reads them. An explicit
  // null resolves, while a missing argument rejects like an object does.
  EXPECT_EQ(page.eval("globalThis.out = [];"
                      "$('v').play().then(x => out.push('play:' + x));"
                      "$('v').setMediaKeys(null).then(x => out.push('null:' + x));"
                      "$('v').setMediaKeys().catch(e => out.push('none:' + e.name + ':' + e.code));"
                      "$('v').setMediaKeys({}).catch(e => out.push('obj:' + e.message)); 1"),
            "1");
  EXPECT_EQ(page.eval("out.join(' | ') + ' ' + ('mediaKeys' in $('v'))"),
            "play:undefined | null:undefined | none:NotSupportedError:9 | "
            "obj:Kestrava does not implement EME / DRM true");
}

TEST(BindingsMedia, VideoFrameCallbacksShareTheFrameQueue) {
  kx_webapi_init();  // installs requestAnimationFrame and cancelAnimationFrame
  kx_dom_page page{k_page};
  kx_js *js = page.page.js;
  // A missing or non-function callback returns 0 and uses up no handle: the first real request
  // below still gets 1.
  EXPECT_EQ(page.eval("[$('v').requestVideoFrameCallback(5), $('v').requestVideoFrameCallback()]"
                      ".join()"),
            "0,0");
  // Handles are consecutive across both request functions, which shows one shared counter: a is 1,
  // b is 2 and c is 3.
  EXPECT_EQ(page.eval("globalThis.seen = [];"
                      "const a = $('v').requestVideoFrameCallback((t, m) => seen.push("
                      "[typeof t, m.presentationTime === t, m.expectedDisplayTime === t, m.width,"
                      " m.height, m.mediaTime, m.presentedFrames].join('/')));"
                      "const b = $('v').requestVideoFrameCallback(() => seen.push('b'));"
                      "const c = requestAnimationFrame(() => seen.push('raf'));"
                      "[b - a, c - b].join()"),
            "1,1");
  // Fatal on failure, because the next line dereferences the queue.
  ASSERT_TRUE(js->raf_queue);
  EXPECT_EQ(js->raf_queue->len, 3u);
  // Either cancel removes either kind.
  EXPECT_EQ(page.eval("$('v').cancelVideoFrameCallback(2); 1"), "1");
  EXPECT_EQ(js->raf_queue->len, 2u);
  kx_js_run_animation_frame(js);
  // The video callback gets the frame time as its first argument and again in both time fields of
  // the metadata. Cancelled b is absent, and the remaining two ran in request order.
  EXPECT_EQ(page.eval("seen.join(' ')"), "number/true/true/0/0/0/1 raf");
  // Callbacks run once: a second frame without new requests must leave the log at two entries.
  kx_js_run_animation_frame(js);
  EXPECT_EQ(page.eval("seen.length"), "2");
}

// A page drives a video through its members; --eval reads the outcome.
TEST(BindingsMediaHeadless, PageScriptsDriveAVideo) {
  static kx_test_net_home home("kx-bindings-media");
  std::string path = home.root + "/media.html";
  // The listeners are added before play(), since its events fire during the call. The test writes
  // no clip file, yet expects readyState 4.
  g_file_set_contents(path.c_str(),
                      "<html><body><video id=v muted><source src=clip.webm></video>"
                      "<script>"
                      "var v = document.getElementById('v'); window.log = [];"
                      "['play', 'playing', 'pause'].forEach(function (t) {"
                      "  v.addEventListener(t, function () { log.push(t); }); });"
                      "v.play().then(function () { log.push('resolved'); });"
                      "v.muted = false;"
                      "</script></body></html>",
                      -1, NULL);
  // Array elements are evaluated left to right. The log is joined while it holds three entries,
  // then the comma expression pauses the video, so log.length at the end is 4.
  kx_headless_run r = kx_run_headless(
      home.root, {"--settle-ms=0", "--time-ms=0"},
      {"--url=" + path,
       "--eval=[log.join(' '), v.paused, v.readyState, v.networkState, v.muted,"
       " v.canPlayType('audio/ogg'), (v.pause(), v.paused), log.length].join()"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("eval: play playing resolved,false,4,1,false,probably,true,4\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
