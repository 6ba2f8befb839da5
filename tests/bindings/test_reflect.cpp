// Reflected attributes: for each kind of reflection the answer with the
// attribute missing, invalid and valid, and what an assignment writes.
// Also the custom-element, async and URL-part shadowing rules, the meter
// and progress numbers, and the bookkeeping of reflected writes.
#include "resources/kx_resources.h"
#include "tests/bindings/dom_page.h"

namespace {

// Many attribute values are malformed on purpose of the cases: 12abc has leading digits, abc has
// none, and the padded 99999999999 doesn't fit 32 bits. list=dl names a datalist while list=d
// names a div. The iframe has no source, so nothing of its own is waiting to load. A changed value
// here can alter answers in several tables.
const char k_page[] =
    "<!doctype html><html><head></head><body>"
    "<div id=d title=T lang=en></div>"
    "<input id=i maxlength=12abc type=Email list=dl min=2>"
    "<input id=i2 maxlength=abc type=bogus list=d>"
    "<input id=i3 maxlength=' +99999999999'>"
    "<button id=b></button><script id=s type=module></script>"
    "<video id=v muted></video>"
    "<img id=im crossorigin=foo src=pic.png><img id=im2 crossorigin=USE-CREDENTIALS>"
    "<canvas id=cv></canvas><canvas id=cv2 width=abc height=-7></canvas>"
    "<table><tr><td id=td rowspan=0></td></tr></table>"
    "<a id=a href='/x?q=1#h'>a</a><a id=a2>b</a><link id=l href=/y>"
    "<my-widget id=w title=wt name=n list=dl></my-widget>"
    "<meter id=m min=10 max=5 low=-3></meter><meter id=m2 max=' 8 ' high=1x></meter>"
    "<meter id=m3 max=8 high=20 low=9 optimum=-1></meter>"
    "<progress id=p></progress><progress id=p2 max=-4></progress>"
    "<span translate=no><span translate=maybe><b id=tr>x</b></span></span>"
    "<details id=de></details><datalist id=dl></datalist>"
    "<form id=f action=go enctype=multipart/form-data method=POST></form>"
    "<p id=dp dir=sideways></p><p id=dp2 dir=LTR></p><iframe id=fr></iframe>"
    "</body></html>";

// Rows are independent, unlike a table that shares one page: a write in one row can't reach the
// next, and each row may declare its own const d or const i at the top level.
class BindingsReflect : public ::testing::Test {
 protected:
  // Each case runs on a fresh page whose URL is http://example.test/dir/page.html.
  static void run(const kx_js_case *cases, size_t count) {
    for (size_t i = 0; i < count; i++) {
      kx_dom_page fresh{k_page};
      fresh.page.js->document_url = g_strdup("http://example.test/dir/page.html");
      EXPECT_EQ(fresh.eval(cases[i].source), cases[i].expected) << cases[i].source;
    }
  }
};

TEST_F(BindingsReflect, Strings) {
  // Assigned values are converted to strings, so ariaLabel = null stores the text "null"; a
  // missing attribute would leave an empty place in the joined answer. URL members keep the raw
  // text in the attribute and resolve it on reading: ../z from /dir/ reads as /z. On the custom
  // element, title still reflects, but acceptCharset writes no attribute and its value is found
  // under the name accept-charset.
  const kx_js_case cases[] = {
      {"[$('d').title, $('d').lang, JSON.stringify($('d').alt), $('d').slot === ''].join()",
       "T,en,\"\",true"},
      {"const d = $('d'); d.alt = 5; d.acceptCharset = 'utf-8'; d.ariaLabel = null;"
       "[d.getAttribute('alt'), d.getAttribute('accept-charset'), d.getAttribute('aria-label'),"
       " d.acceptCharset].join()",
       "5,utf-8,null,utf-8"},
      // URL-valued members resolve against the page; empty stays empty.
      {"[$('im').src, JSON.stringify($('im2').src), $('f').action].join()",
       "http://example.test/dir/pic.png,\"\",http://example.test/dir/go"},
      {"const f = $('f'); f.action = '../z'; f.getAttribute('action') + ' ' + f.action",
       "../z http://example.test/z"},
      {"const d = $('d'); d.formAction = ''; JSON.stringify(d.formAction)", "\"\""},
      // A custom element keeps non-global names as own properties.
      {"const w = $('w'); w.title + ' ' + w.name", "wt undefined"},
      {"const w = $('w'); w.acceptCharset = 'x'; w.title = 'y';"
       "[w.hasAttribute('accept-charset'), w['accept-charset'], w.getAttribute('title')].join()",
       "false,x,y"},
      // A conversion that throws is passed on and changes nothing.
      {"const d = $('d'); let m; try { d.title = {toString() { throw new Error('no'); }}; }"
       "catch (e) { m = e.message; } m + ' ' + d.title",
       "no T"},
      // Read-only encoding mirrors enctype.
      {"const f = $('f'); f.encoding = 'x'; f.encoding + ' ' + f.enctype",
       "multipart/form-data multipart/form-data"},
      // Not an element: the empty answer; writes do nothing.
      {"const g = Object.getOwnPropertyDescriptor(Object.getPrototypeOf($('d')), 'title');"
       "const t = $('a').firstChild; g.set.call({}, 'x'); t.title = 'y';"
       "JSON.stringify([g.get.call({}), t.title, t.maxLength, t.crossOrigin, t.required])",
       "[\"\",\"\",-1,null,false]"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST_F(BindingsReflect, Booleans) {
  // Presence alone makes the value true, so writing 'yes' or 1 stores an empty string and false
  // removes the attribute, harmlessly if it is already gone. The expected "false " ends in a space
  // because the new async attribute is empty. On the div, async() without a callback returns 0 and
  // with one a positive id; the value 5 that shadows it is not listed by Object.keys.
  const kx_js_case cases[] = {
      {"[$('v').muted, $('d').muted, $('d').required].join()", "true,false,false"},
      {"const v = $('v'); v.muted = false; v.muted = false; v.hasAttribute('muted')", "false"},
      {"const d = $('d'); d.required = 'yes'; d.readOnly = 1;"
       "JSON.stringify([d.getAttribute('required'), d.getAttribute('readonly'), d.required])",
       "[\"\",\"\",true]"},
      {"const d = $('de'); d.open = true; d.open + ' ' + d.hasAttribute('open')", "true true"},
      // async of a script reflects; elsewhere it is a timer helper that a
      // write shadows.
      {"const s = $('s'); const was = s.async; s.async = true; was + ' ' + s.getAttribute('async')",
       "false "},
      {"const d = $('d'); [typeof d.async, d.async.name, d.async.length, d.async()].join()",
       "function,async,2,0"},
      {"const d = $('d'); const id = d.async(function () { globalThis.self_ = this; }, 10);"
       "typeof id + ' ' + (id > 0)",
       "number true"},
      {"const d = $('d'); d.async = 5; [d.async, d.hasAttribute('async'),"
       " Object.keys(d).includes('async')].join()",
       "5,false,false"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST_F(BindingsReflect, Integers) {
  // Each member has its own default for a missing attribute, such as -1 for maxLength and 20 for
  // cols. Numbers written are cut to integers, so 2.9 gives 2, and text without digits gives 0.
  // colSpan stays within 1 to 1000 and rowSpan within 0 to 65534. setAttribute stores 5000
  // unchanged, so the limit has to be applied on reading as well.
  const kx_js_case cases[] = {
      // Missing, leading digits, no digits, clamped to 32 bits.
      {"[$('d').maxLength, $('i').maxLength, $('i2').maxLength, $('i3').maxLength].join()",
       "-1,12,-1,2147483647"},
      {"[$('d').size, $('d').cols, $('d').start, $('d').span, $('d').colSpan].join()",
       "0,20,1,1,1"},
      {"const i = $('i'); i.maxLength = -5; i.minLength = 'x'; i.size = 2.9;"
       "[i.getAttribute('maxlength'), i.getAttribute('minlength'), i.size].join()",
       "-5,0,2"},
      // Writes and reads clamp into the row's range.
      {"const t = $('td'); const was = t.rowSpan; t.colSpan = 0; t.rowSpan = 70000;"
       "[was, t.getAttribute('colspan'), t.getAttribute('rowspan')].join()",
       "0,1,65534"},
      {"const t = $('td'); t.setAttribute('colspan', '5000'); t.colSpan", "1000"},
      // Canvas size without attributes; an invalid width reads 0.
      {"[$('cv').width, $('cv').height, $('cv2').width, $('cv2').height, $('d').width].join()",
       "300,150,0,-7,0"},
      {"const c = $('cv'); c.width = 640; c.getAttribute('width') + ' ' + c.width", "640 640"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST_F(BindingsReflect, Enumerations) {
  // Writes keep the given spelling and reads return the lower-case keyword, so RTL stays in the
  // attribute and reads as rtl. A missing and an invalid value can differ: crossOrigin gives null
  // for the first and "anonymous" for foo. It is also nullable, so assigning null removes the
  // attribute.
  const kx_js_case cases[] = {
      {"JSON.stringify([$('im').crossOrigin, $('im2').crossOrigin, $('d').crossOrigin])",
       "[\"anonymous\",\"use-credentials\",null]"},
      {"const i = $('im'); i.crossOrigin = null; i.hasAttribute('crossorigin')", "false"},
      {"const i = $('im2'); i.crossOrigin = 'ANONYMOUS'; i.getAttribute('crossorigin')",
       "ANONYMOUS"},
      {"const d = $('d'); d.loading = null; d.getAttribute('loading') + ' ' + d.loading",
       "null eager"},
      {"JSON.stringify([$('d').loading, $('d').decoding, $('d').referrerPolicy, $('f').method])",
       "[\"eager\",\"auto\",\"\",\"post\"]"},
      {"const d = $('d'); d.referrerPolicy = 'Same-Origin'; d.decoding = 'bogus';"
       "d.referrerPolicy + ' ' + d.decoding",
       "same-origin auto"},
      {"JSON.stringify([$('dp').dir, $('dp2').dir, $('d').dir])", "[\"\",\"ltr\",\"\"]"},
      {"const d = $('d'); d.dir = 'RTL'; d.getAttribute('dir') + ' ' + d.dir", "RTL rtl"},
      // type: keywords on input and button, raw elsewhere.
      {"[$('i').type, $('i2').type, $('i3').type, $('b').type, $('s').type,"
       " JSON.stringify($('d').type)].join()",
       "email,text,text,submit,module,\"\""},
      {"const b = $('b'); b.type = 'RESET'; b.getAttribute('type') + ' ' + b.type",
       "RESET reset"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST_F(BindingsReflect, MeterAndProgressNumbers) {
  // The limits are settled in order: min, then max, then low, high and optimum inside them. For
  // m2, max is 8, high=1x is invalid and falls back to 8, and optimum is (0 + 8) / 2 = 4. So
  // trailing letters spoil a number here, while maxLength accepts 12abc. An infinite value throws
  // before anything is written. A progress max that is not above zero reads as 1, though the
  // attribute keeps the 0.
  const kx_js_case cases[] = {
      // max below min is raised to min; low is clamped; optimum defaults to the middle.
      {"const m = $('m'); [m.min, m.max, m.low, m.high, m.optimum].join()", "10,10,10,10,10"},
      {"const m = $('m2'); [m.min, m.max, m.low, m.high, m.optimum].join()", "0,8,0,8,4"},
      {"const m = $('m3'); [m.min, m.max, m.low, m.high, m.optimum].join()", "0,8,8,8,0"},
      {"const m = $('m2'); let e; try { m.low = Infinity; } catch (x) { e = x.constructor.name +"
       " ': ' + x.message; } e + ' ' + m.hasAttribute('low')",
       "TypeError: The value provided is non-finite. false"},
      {"const m = $('m2'); m.max = 0.1; m.low = 1e21; m.high = 1e-7; m.min = -0;"
       "[m.getAttribute('max'), m.getAttribute('low'), m.getAttribute('high'),"
       " m.getAttribute('min')].join()",
       "0.1,1e+21,1e-07,-0"},
      {"const p = $('p'); const was = p.max; p.max = 0; [was, p.getAttribute('max'), p.max,"
       " $('p2').max, typeof p.min].join()",
       "1,0,1,1,string"},
      // Input min and max are the raw strings.
      {"const i = $('i'); i.max = 3; JSON.stringify([i.min, i.max, $('d').low])",
       "[\"2\",\"3\",\"\"]"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST_F(BindingsReflect, UrlParts) {
  // Only the anchor's href is resolved; the link gives back "/y" as written and has no URL parts.
  // The default port reads as an empty string. Assigning protocol hides the computed part with the
  // new value and leaves href alone, whereas assigning href changes what pathname answers.
  const kx_js_case cases[] = {
      {"const a = $('a'); [a.href, a.protocol, a.host, a.hostname, a.pathname, a.search, a.hash,"
       " a.origin, JSON.stringify(a.port)].join()",
       "http://example.test/x?q=1#h,http:,example.test,example.test,/x,?q=1,#h,"
       "http://example.test,\"\""},
      {"JSON.stringify([$('a2').href, $('a2').pathname, $('l').href, $('l').protocol,"
       " $('d').href])",
       "[\"\",\"\",\"/y\",null,\"\"]"},
      {"const a = $('a'); a.protocol = 'ftp:'; [a.protocol, a.href].join()",
       "ftp:,http://example.test/x?q=1#h"},
      {"const a = $('a'); a.href = 'other'; a.getAttribute('href') + ' ' + a.pathname",
       "other /dir/other"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST_F(BindingsReflect, ListAndTranslate) {
  // list answers an element only if the id belongs to a datalist, so i2, which names a div, gives
  // null. Assigning to it on an input changes nothing, but on the custom element it makes a plain
  // property beside the untouched attribute. For tr the search upward passes "maybe" and stops at
  // "no".
  const kx_js_case cases[] = {
      {"JSON.stringify([$('i').list.id, $('i2').list, $('i3').list, typeof $('w').list])",
       "[\"dl\",null,null,\"undefined\"]"},
      {"const i = $('i'); i.list = null; const w = $('w'); w.list = 7;"
       "[i.list.id, w.list, w.getAttribute('list')].join()",
       "dl,7,dl"},
      // The nearest yes or no decides; other values are skipped.
      {"[$('tr').translate, $('d').translate].join()", "false,true"},
      {"const d = $('d'); d.translate = 0; d.getAttribute('translate') + ' ' + d.translate",
       "no false"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

// A reflected write is a recorded one: the page hears about it.
TEST(BindingsReflectWrites, MarkTheDomMutated) {
  kx_dom_page page{k_page};
  // Reading the flag also resets it. This call drops whatever building the page has recorded, so
  // that the 1 below can only come from the title write.
  kx_js_consume_mutated(page.page.js);
  EXPECT_EQ(page.eval("$('d').title = 'x'; $('d').title"), "x");
  EXPECT_EQ(kx_js_consume_mutated(page.page.js), 1);
  // Reads change nothing.
  EXPECT_EQ(page.eval("$('d').title + $('i').type + $('m').max"), "xemail10");
  // The call before has reset the flag, so 0 shows that the three reads recorded nothing. They
  // cover a plain string, a keyword and a computed number.
  EXPECT_EQ(kx_js_consume_mutated(page.page.js), 0);
}

// A new src makes load or error fire again.
TEST(BindingsReflectWrites, ImageSourceClearsTheLoadFiredFlag) {
  kx_dom_page page{k_page};
  kx_node *img = page.node("im");
  // Set by hand, as no image is loaded in this test. The alt write must leave the flag alone,
  // which shows that the src write clears it and not just any reflected write.
  img->flags |= KX_NODE_LOAD_FIRED;
  EXPECT_EQ(page.eval("$('im').alt = 'a'; 1"), "1");
  EXPECT_TRUE(img->flags & KX_NODE_LOAD_FIRED);
  EXPECT_EQ(page.eval("$('im').src = 'other.png'; 1"), "1");
  EXPECT_FALSE(img->flags & KX_NODE_LOAD_FIRED);
  EXPECT_STREQ(kx_element_get_attr(img, "src"), "other.png");
}

// A new src or srcdoc queues the frame's load once.
TEST(BindingsReflectWrites, FrameSourcesQueueTheFrameLoad) {
  const char *const scripts[] = {"$('fr').src = 'inner.html'; 1", "$('fr').srcdoc = '<p>x'; 1"};
  for (const char *script : scripts) {
    // A new page for each script, because an entry queued by the first would still be counted for
    // the second.
    kx_dom_page page{k_page};
    kx_js *js = page.page.js;
    // Neither write may queue anything: title is not a source of the frame, and the src goes to a
    // div.
    EXPECT_EQ(page.eval("$('fr').title = 'x'; $('d').src = 'y'; 1"), "1");
    // The queue may not exist yet or may exist and be empty; both mean that nothing is waiting.
    EXPECT_TRUE(!js->iframe_queue || js->iframe_queue->len == 0) << script;
    EXPECT_EQ(page.eval(script), "1");
    // Fatal, as are the length checks, because the lines below read through the queue pointer and
    // then its first entry.
    ASSERT_TRUE(js->iframe_queue) << script;
    ASSERT_EQ(js->iframe_queue->len, 1u) << script;
    EXPECT_EQ(g_ptr_array_index(js->iframe_queue, 0), page.node("fr")) << script;
  }
}

// An img without width and height attributes answers its image's size.
TEST(BindingsReflectWrites, ImageSizeComesFromTheImageCache) {
  // Created outside the inner block and freed after it, so the cache outlives the page and script
  // context that point to it.
  kx_image_cache *cache = kx_image_cache_new();
  {
    kx_dom_page page{k_page};
    page.page.js->document_url = g_strdup("http://example.test/dir/page.html");
    kx_js_set_image_cache(page.page.js, cache);
    EXPECT_EQ(page.eval("[$('im').width, $('im').height].join()"), "0,0");
    // Two by three pixels of four bytes make 24 bytes, and a row takes 2 * 4 = 8, the stride
    // passed below. g_bytes_new_take adopts the buffer, so it is not freed here, and the unref
    // after the texture is made gives up only this test's reference.
    GBytes *bytes = g_bytes_new_take(g_malloc0(2 * 3 * 4), 2 * 3 * 4);
    kx_texture *texture = kx_texture_new(2, 3, 0, bytes, 8);
    g_bytes_unref(bytes);
    ASSERT_TRUE(texture);
    // The img asks in CORS mode (crossorigin=foo): a plain entry of its URL
    // is not its image.
    GBytes *plain_bytes = g_bytes_new_take(g_malloc0(5 * 5 * 4), 5 * 5 * 4);
    kx_texture *plain = kx_texture_new(5, 5, 0, plain_bytes, 20);
    g_bytes_unref(plain_bytes);
    ASSERT_TRUE(plain);
    // Stored under the bare URL with a size of 5 by 5, different from the 2 by 3 of the other
    // texture, so a lookup that ignored the CORS mode would show up as "5,5" instead of "0,0".
    kx_image_cache_insert_loaded(cache, "http://example.test/dir/pic.png", plain, 5, 5);
    EXPECT_EQ(page.eval("[$('im').width, $('im').height].join()"), "0,0");
    // The attribute value foo counts as anonymous, so the key is built for that mode. The returned
    // string belongs to the caller and is freed after the insertion.
    char *key = kx_image_cache_key("http://example.test/dir/pic.png", KX_IMAGE_CORS_ANONYMOUS);
    kx_image_cache_insert_loaded(cache, key, texture, 2, 3);
    g_free(key);
    // Width and height are decided separately: after width is set to 9 the attribute wins for it,
    // while height still comes from the image, giving 9 and 3.
    EXPECT_EQ(page.eval("const i = $('im'); const a = [i.width, i.height];"
                        "i.setAttribute('width', '9'); a.concat(i.width, i.height).join()"),
              "2,3,9,3");
    // Detached before the page is destroyed, so its teardown no longer has a cache to reach.
    kx_js_set_image_cache(page.page.js, nullptr);
  }
  kx_image_cache_free(cache);
}

}  // namespace
