// WebGL contexts of canvas elements: the per-origin permission, the OpenGL
// ES context through GDK, the offscreen drawing buffer (multisampled when
// the driver can), size tracking, the read-back the painter draws, the
// context object with its constants, and the method prologue.
#include <gtk/gtk.h>
#include <string.h>

#include "graphics/kx_graphics.h"
#include "graphics/webgl_internal.h"
#include "url/kx_url.h"

// Keeps one record per WebGL context, tying a canvas node to its GL objects, its script object and
// a cached cairo surface. kx_webgl_get_context asks for permission, builds the record and enters
// it in g_contexts; script calls then reach it through wgl_begin, which makes the GL context
// current, follows the canvas size and binds the right framebuffer. wgl_drawn marks the record
// dirty and requests a repaint, on which kx_webgl_canvas_surface reads the pixels back. The script
// object owns the record, while g_contexts only points to it, so both the finalizer and the node
// hook must remove their entry.
static GHashTable *g_contexts = NULL;     // kx_node * -> kx_webgl_ctx *
static GHashTable *g_permissions = NULL;  // origin text -> 1 allowed, 2 blocked
static JSClassID g_webgl_class = 0;
static guint g_node_hook = 0;

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

GLuint wgl_own_framebuffer(const kx_webgl_ctx *rec) {
  // Script draws into the multisampled framebuffer when there is one, otherwise straight into the
  // texture-backed one. Because the choice follows samples, the fallback in webgl_alloc_storage
  // redirects later calls here just by setting samples to 1.
  return rec->samples > 1 ? rec->ms_framebuffer : rec->framebuffer;
}

// Also serves the failure paths of kx_webgl_get_context, so it must cope with a half-built record:
// names still 0 and tables still NULL are skipped. It does not touch g_contexts; the caller has to
// remove the entry first if there is one.
static void webgl_free(kx_webgl_ctx *rec) {
  if (!rec) return;
  if (rec->gl) {
    // GL names mean something only in their own context, so it has to be current before the
    // deletions. Otherwise they would hit whichever context was current last.
    gdk_gl_context_make_current(rec->gl);
    if (rec->framebuffer) glDeleteFramebuffers(1, &rec->framebuffer);
    if (rec->color_texture) glDeleteTextures(1, &rec->color_texture);
    if (rec->depth_stencil) glDeleteRenderbuffers(1, &rec->depth_stencil);
    // Tests the names rather than samples, since webgl_alloc_storage may have dropped samples to 1
    // after these objects were generated.
    if (rec->ms_framebuffer) glDeleteFramebuffers(1, &rec->ms_framebuffer);
    if (rec->ms_color) glDeleteRenderbuffers(1, &rec->ms_color);
    if (rec->ms_depth_stencil) glDeleteRenderbuffers(1, &rec->ms_depth_stencil);
    // The sync objects are GL resources too, so they go while the context is current; the table
    // that held them is plain memory and is destroyed further down.
    if (rec->syncs) {
      GHashTableIter iter;
      gpointer key, value;
      g_hash_table_iter_init(&iter, rec->syncs);
      while (g_hash_table_iter_next(&iter, &key, &value)) glDeleteSync((GLsync)value);
    }
    // Releases the thread's current context before the record gives up its reference, so that no
    // later GL call runs in a context that is being torn down.
    gdk_gl_context_clear_current();
    g_object_unref(rec->gl);
  }
  if (rec->syncs) g_hash_table_destroy(rec->syncs);
  if (rec->levels) g_hash_table_destroy(rec->levels);
  if (rec->surface) cairo_surface_destroy(rec->surface);
  g_free(rec);
}

// Runs when the script object dies, which is what ends a record's life once JS_SetOpaque has
// handed it over. An object without a record is left alone.
static void webgl_finalizer(JSRuntime *rt, JSValue value) {
  (void)rt;
  kx_webgl_ctx *rec = (kx_webgl_ctx *)JS_GetOpaque(value, g_webgl_class);
  if (!rec) return;
  // canvas is NULL once canvas_freed has run. Its entry is already gone then, and a new node at
  // the same address may own an entry that must stay.
  if (rec->canvas && g_contexts) g_hash_table_remove(g_contexts, rec->canvas);
  webgl_free(rec);
}

// A freed canvas keeps its context object alive but paints nothing: the
// record forgets the node so that nothing reads it again.
static void canvas_freed(kx_node *node, void *user_data) {
  (void)user_data;
  kx_webgl_ctx *rec = g_contexts ? (kx_webgl_ctx *)g_hash_table_lookup(g_contexts, node) : NULL;
  if (!rec) return;
  g_hash_table_remove(g_contexts, node);
  rec->canvas = NULL;
}

// The canvas's width and height attributes: 300 x 150 when absent, empty
// or below 1, at most 8192.
static void canvas_size(const kx_node *node, int32_t *width, int32_t *height) {
  // Parses by hand so that trailing text is ignored: "12px" gives 12. "abc" has no digits and "-5"
  // is below 1, so both give the default, while "9000" is cut to 8192.
  const char *names[2] = {"width", "height"};
  int32_t defaults[2] = {300, 150};
  int32_t *out[2] = {width, height};
  for (int i = 0; i < 2; i++) {
    const char *text = kx_element_get_attr(node, names[i]);
    int64_t v = 0;
    int digits = 0;
    if (text) {
      while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f')
        text++;
      int neg = *text == '-';
      if (*text == '-' || *text == '+') text++;
      // The value stops growing once it reaches 100000, so a long run of digits cannot overflow:
      // "99999999" stops at 999999 and is then cut to the maximum. digits goes on counting, but
      // only zero or not matters.
      for (; *text >= '0' && *text <= '9'; text++, digits++)
        if (v < 100000) v = v * 10 + (*text - '0');
      if (neg) v = -v;
    }
    *out[i] = !digits || v < 1 ? defaults[i] : v > KX_CANVAS_MAX_SIDE ? KX_CANVAS_MAX_SIDE : (int32_t)v;
  }
}

// ---------------------------------------------------------------------------
// Drawing buffer
// ---------------------------------------------------------------------------

static int webgl_alloc_storage(kx_webgl_ctx *rec, int32_t w, int32_t h) {
  // Picks one renderbuffer format for whichever of depth and stencil were asked for. The default
  // attributes, depth without stencil, give GL_DEPTH_COMPONENT16; with neither, ds_format stays 0
  // and no such buffer is attached.
  GLenum ds_format = 0, ds_attach = 0;
  if (rec->depth && rec->stencil) {
    ds_format = GL_DEPTH24_STENCIL8;
    ds_attach = GL_DEPTH_STENCIL_ATTACHMENT;
  } else if (rec->stencil) {
    ds_format = GL_STENCIL_INDEX8;
    ds_attach = GL_STENCIL_ATTACHMENT;
  } else if (rec->depth) {
    ds_format = GL_DEPTH_COMPONENT16;
    ds_attach = GL_DEPTH_ATTACHMENT;
  }
  // The texture framebuffer is set up even when multisampling is on, because the blit in
  // kx_webgl_canvas_surface resolves into it. Only its colour is needed for that, so depth and
  // stencil go to the multisampled side.
  glBindFramebuffer(GL_FRAMEBUFFER, rec->framebuffer);
  glBindTexture(GL_TEXTURE_2D, rec->color_texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, NULL);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, rec->color_texture, 0);
  if (rec->samples > 1) {
    glBindFramebuffer(GL_FRAMEBUFFER, rec->ms_framebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, rec->ms_color);
    // GL_RGBA8 matches the texture's RGBA bytes, as a multisample resolve needs equal colour
    // formats on both sides.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, rec->samples, GL_RGBA8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rec->ms_color);
    if (ds_format) {
      glBindRenderbuffer(GL_RENDERBUFFER, rec->ms_depth_stencil);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, rec->samples, ds_format, w, h);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, ds_attach, GL_RENDERBUFFER, rec->ms_depth_stencil);
    }
    // If the driver refuses the combination, multisampling is given up for the rest of this
    // record's life. The next block then attaches depth and stencil to the texture framebuffer
    // instead, so this check has to come before it.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) rec->samples = 1;
  }
  if (rec->samples == 1 && ds_format) {
    glBindFramebuffer(GL_FRAMEBUFFER, rec->framebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, rec->depth_stencil);
    glRenderbufferStorage(GL_RENDERBUFFER, ds_format, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, ds_attach, GL_RENDERBUFFER, rec->depth_stencil);
  }
  // Leaves the framebuffer that script draws into bound. kx_webgl_get_context relies on this for
  // its first clear.
  glBindFramebuffer(GL_FRAMEBUFFER, wgl_own_framebuffer(rec));
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Brings the drawing buffer in line with the canvas attributes. There is no change notice:
// wgl_begin and kx_webgl_canvas_surface call this each time, and it returns before any GL work
// when the size is the same. The GL context must already be current.
static void webgl_sync_size(kx_webgl_ctx *rec) {
  if (!rec->canvas) return;
  int32_t w, h;
  canvas_size(rec->canvas, &w, &h);
  if (w == rec->width && h == rec->height) return;
  rec->width = w;
  rec->height = h;
  (void)webgl_alloc_storage(rec, w, h);
  glViewport(0, 0, w, h);
  // The cached surface has the old dimensions, so it is dropped and the next paint creates one of
  // the new size. Any pointer to it obtained earlier is invalid from here on unless its holder
  // took a reference.
  rec->dirty = 1;
  if (rec->surface) cairo_surface_destroy(rec->surface);
  rec->surface = NULL;
  if (JS_IsObject(rec->obj)) {
    JS_SetPropertyStr(rec->ctx, rec->obj, "drawingBufferWidth", JS_NewInt32(rec->ctx, w));
    JS_SetPropertyStr(rec->ctx, rec->obj, "drawingBufferHeight", JS_NewInt32(rec->ctx, h));
  }
}

// NULL when this_val is not a WebGL object, or when no context has been created yet and the class
// id is still 0.
kx_webgl_ctx *wgl_record(JSValueConst this_val) {
  if (!g_webgl_class) return NULL;
  return (kx_webgl_ctx *)JS_GetOpaque(this_val, g_webgl_class);
}

// The prologue for a script call: a NULL result means there is no usable context and no GL call
// may follow. The binding comes last because both a resize and the painter's read-back leave a
// framebuffer of the record's own bound, which would otherwise replace the one script selected.
kx_webgl_ctx *wgl_begin(JSContext *ctx, JSValueConst this_val) {
  (void)ctx;
  kx_webgl_ctx *rec = wgl_record(this_val);
  if (!rec || !rec->gl) return NULL;
  gdk_gl_context_make_current(rec->gl);
  webgl_sync_size(rec);
  glBindFramebuffer(GL_FRAMEBUFFER,
                    rec->script_framebuffer ? rec->script_framebuffer : wgl_own_framebuffer(rec));
  return rec;
}

// To be called after anything that changes the drawing buffer; without the dirty flag the painter
// keeps showing the cached surface. The repaint request is withheld while the page is closing.
void wgl_drawn(kx_webgl_ctx *rec) {
  rec->dirty = 1;
  kx_js *js = rec->js;
  if (js && js->repaint_cb && !js->closing) js->repaint_cb(js->repaint_ud);
}

// Keeps the first error: a later one is dropped while pending_error is nonzero, in the way GL's
// own error flag holds the earliest.
void wgl_set_error(kx_webgl_ctx *rec, GLenum error) {
  if (!rec->pending_error) rec->pending_error = error;
}

// ---------------------------------------------------------------------------
// Presentation
// ---------------------------------------------------------------------------

cairo_surface_t *kx_webgl_canvas_surface(kx_node *canvas) {
  kx_webgl_ctx *rec = g_contexts && canvas ? (kx_webgl_ctx *)g_hash_table_lookup(g_contexts, canvas)
                                           : NULL;
  if (!rec || !rec->gl) return NULL;
  gdk_gl_context_make_current(rec->gl);
  webgl_sync_size(rec);
  if (rec->width < 1 || rec->height < 1) return NULL;
  // An unchanged canvas costs no read-back. When preserve is off this is also needed for
  // correctness, since the GL buffer was cleared after the last read and only the surface still
  // holds the picture.
  if (!rec->dirty && rec->surface) return rec->surface;
  int32_t w = rec->width, h = rec->height;
  if (rec->samples > 1) {
    // glReadPixels cannot read a multisampled framebuffer, so the samples are first resolved into
    // the texture. Source and destination rectangles must be identical for such a blit.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, rec->ms_framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, rec->framebuffer);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, rec->framebuffer);
  if (!rec->surface) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      return NULL;
    }
    rec->surface = surface;
  }
  // The product is computed as size_t; at the largest side of 8192 it comes to 268435456 bytes.
  // The default 300 x 150 takes 180000.
  uint8_t *pixels = (uint8_t *)g_try_malloc((size_t)w * h * 4);
  // Falls back to the earlier picture, or a blank new surface. dirty stays set, so the next paint
  // tries again.
  if (!pixels) return rec->surface;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  // cairo requires a flush before its pixels are written directly and a mark_dirty afterwards;
  // without them it may use stale data.
  cairo_surface_flush(rec->surface);
  uint8_t *dst = cairo_image_surface_get_data(rec->surface);
  int stride = cairo_image_surface_get_stride(rec->surface);
  for (int32_t y = 0; y < h; y++) {
    // GL's first row is the bottom one and cairo's is the top one, so the rows are swapped: with h
    // = 150, y = 0 reads source row 149. Source rows are tightly packed thanks to the pack
    // alignment of 1, while the target uses cairo's own stride.
    const uint8_t *src = pixels + (size_t)(h - 1 - y) * w * 4;
    uint32_t *row = (uint32_t *)(dst + (size_t)y * stride);
    for (int32_t x = 0; x < w; x++) {
      // CAIRO_FORMAT_ARGB32 wants colour multiplied by alpha, in a native-endian 32-bit word.
      // Adding 127 rounds to the nearest value: alpha 128 and colour 101 give 13055 / 255 = 51,
      // where the exact result is about 50.7. Without an alpha channel a is 255 and colours pass
      // unchanged.
      uint32_t a = rec->alpha ? src[x * 4 + 3] : 255;
      uint32_t r = (a * src[x * 4] + 127) / 255;
      uint32_t g = (a * src[x * 4 + 1] + 127) / 255;
      uint32_t b = (a * src[x * 4 + 2] + 127) / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  g_free(pixels);
  cairo_surface_mark_dirty(rec->surface);
  rec->dirty = 0;
  // Unless preserveDrawingBuffer was asked for, the next frame starts empty. This has to follow
  // the read-back, and it targets the framebuffer script draws into, which with multisampling is
  // not the one just read.
  if (!rec->preserve) {
    glBindFramebuffer(GL_FRAMEBUFFER, wgl_own_framebuffer(rec));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  return rec->surface;
}

// ---------------------------------------------------------------------------
// Permission
// ---------------------------------------------------------------------------

void kx_webgl_permission_set(const char *origin, int allowed) {
  // Stores a copy, so the caller keeps its string. For an origin already in the table, the insert
  // replaces the decision and frees the new copy of the key.
  if (!origin) return;
  if (!g_permissions) g_permissions = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  g_hash_table_insert(g_permissions, g_strdup(origin), GINT_TO_POINTER(allowed ? 1 : 2));
}

static kx_webgl_prompt_cb g_prompt_observer = NULL;
static void *g_prompt_observer_data = NULL;

// The observer gets each dialog after it is presented but before the nested loop starts. It must
// arrange for the answer to arrive from within that loop, because quitting a loop that is not yet
// running does not stop it from starting.
void kx_webgl_set_prompt_observer_for_testing(kx_webgl_prompt_cb cb, void *user_data) {
  g_prompt_observer = cb;
  g_prompt_observer_data = user_data;
}

// Lives on webgl_ask's stack and is filled in by prompt_done. That works because webgl_ask does
// not return until the loop has been quit.
struct prompt_wait {
  GMainLoop *loop;
  int answer;
};

static void prompt_done(GtkDialog *dialog, int response, gpointer data) {
  prompt_wait *wait = (prompt_wait *)data;
  // Only the response 1 counts as consent. GTK reports a closed dialog as a negative response,
  // which ends up as 0 here.
  wait->answer = response == 1 ? 1 : 0;
  gtk_window_destroy(GTK_WINDOW(dialog));
  g_main_loop_quit(wait->loop);
}

// A modal question with the buttons 0 and 1; a nested main loop runs until
// it is answered. Closing the dialog answers 0.
static int webgl_ask(GtkWindow *parent, const char *message, const char *detail,
                     const char *label0, const char *label1) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget *dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", message);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail);
  gtk_dialog_add_button(GTK_DIALOG(dialog), label0, 0);
  gtk_dialog_add_button(GTK_DIALOG(dialog), label1, 1);
  // The refusing button is the default, so pressing Enter without reading does not grant access.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  prompt_wait wait = {g_main_loop_new(NULL, FALSE), 0};
  g_signal_connect(dialog, "response", G_CALLBACK(prompt_done), &wait);
  gtk_window_present(GTK_WINDOW(dialog));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (g_prompt_observer) g_prompt_observer(dialog, message, g_prompt_observer_data);
  g_main_loop_run(wait.loop);
  g_main_loop_unref(wait.loop);
  return wait.answer;
}

// 1 when the page's origin may use WebGL, asking once per origin. The
// prompt's nested main loop may close the page (its tab closed, navigated
// or reloaded): the script context is then closing, its document about to
// be freed, and the page gets no context. A block given for it still
// stands; an allow asks no confirmation and is not recorded.
// The toolkit's default display, or NULL. A process that never loaded the
// toolkit (a headless run) has no display, and asking must not load it.
static GdkDisplay *default_display(void) {
  return kx_toolkit_loaded() ? gdk_display_get_default() : NULL;
}

// Looks up a remembered decision first and asks only when there is none. Each question runs a
// nested main loop in which other page code can run, so js->closing has to be read afresh after
// it.
static int webgl_permitted(kx_js *js) {
  const char *url = kx_js_current_url(js);
  char *origin = url ? kx_url_origin_from(url) : NULL;
  // A page whose URL yields no origin is remembered under its full URL, so two such URLs are asked
  // about separately. Pages with no URL at all share the key "this page".
  if (!origin || !*origin) {
    g_free(origin);
    origin = g_strdup(url && *url ? url : "this page");
  }
  if (!g_permissions) g_permissions = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  // A missing key reads as 0, which is why a block is stored as 2 and not as 0.
  int decision = GPOINTER_TO_INT(g_hash_table_lookup(g_permissions, origin));
  if (decision) {
    g_free(origin);
    return decision == 1;
  }
  // Without a display nobody can be asked and this value stands; kx_webgl_get_context then returns
  // null at its own display check.
  int allowed = 1;
  if (default_display()) {
    GApplication *app = g_application_get_default();
    GtkWindow *parent = app && GTK_IS_APPLICATION(app)
                            ? gtk_application_get_active_window(GTK_APPLICATION(app))
                            : NULL;
    const kx_config *config = kx_config_get();
    // The global setting does not skip the question; it only changes the wording and decides
    // whether the setting has to be switched on afterwards.
    int enabled = config && config->webgl_enabled;
    char *message = enabled ? g_strdup_printf("Allow WebGL for %s?", origin)
                            : g_strdup("Enable WebGL?");
    char *detail = g_strdup_printf(
        "This page wants to use WebGL (hardware-accelerated 3D graphics) on %s.\n\n"
        "WebGL hands the page near-direct access to your GPU driver. Only allow it on sites "
        "you trust.",
        origin);
    allowed = webgl_ask(parent, message, detail, "Block", "Allow and trust this site");
    g_free(message);
    g_free(detail);
    if (allowed && js->closing) {
      g_free(origin);
      return 0;
    }
    // Access takes two positive answers. Cancel on the second question sets allowed back to 0 and
    // is remembered as a block, just like Block on the first.
    if (allowed) {
      detail = g_strdup_printf(
          "Give %s near-direct access to your GPU driver?\n\n"
          "This stays enabled for this origin for the rest of the session.",
          origin);
      allowed = webgl_ask(parent, "Are you sure?", detail, "Cancel", "Enable WebGL");
      g_free(detail);
    }
    kx_config *mut = allowed && !enabled ? kx_config_mut() : NULL;
    if (mut) {
      mut->webgl_enabled = 1;
      (void)kx_config_save(NULL);
    }
  }
  // The table takes over origin, so it is not freed here. If the page closes during the second
  // question, the answer is still recorded, but this page gets no context.
  g_hash_table_insert(g_permissions, origin, GINT_TO_POINTER(allowed ? 1 : 2));
  return allowed && !js->closing;
}

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

struct wgl_const {
  const char *name;
  uint32_t value;
};

// Takes the script name and the GL value from one word: C(POINTS) becomes {"POINTS", GL_POINTS}.
// The names ending in _WEBGL have no such GL macro, so their values are written out.
#define C(X) {#X, GL_##X}
static const wgl_const k_constants1[] = {
    C(DEPTH_BUFFER_BIT), C(STENCIL_BUFFER_BIT), C(COLOR_BUFFER_BIT), C(POINTS), C(LINES),
    C(LINE_LOOP), C(LINE_STRIP), C(TRIANGLES), C(TRIANGLE_STRIP), C(TRIANGLE_FAN), C(ZERO), C(ONE),
    C(SRC_COLOR), C(ONE_MINUS_SRC_COLOR), C(SRC_ALPHA), C(ONE_MINUS_SRC_ALPHA), C(DST_ALPHA),
    C(ONE_MINUS_DST_ALPHA), C(DST_COLOR), C(ONE_MINUS_DST_COLOR), C(SRC_ALPHA_SATURATE),
    C(CONSTANT_COLOR), C(ONE_MINUS_CONSTANT_COLOR), C(CONSTANT_ALPHA), C(ONE_MINUS_CONSTANT_ALPHA),
    C(FUNC_ADD), C(FUNC_SUBTRACT), C(FUNC_REVERSE_SUBTRACT), C(BLEND_EQUATION),
    C(BLEND_EQUATION_RGB), C(BLEND_EQUATION_ALPHA), C(BLEND_DST_RGB), C(BLEND_SRC_RGB),
    C(BLEND_DST_ALPHA), C(BLEND_SRC_ALPHA), C(BLEND_COLOR), C(BLEND), C(DEPTH_TEST),
    C(STENCIL_TEST), C(DITHER), C(CULL_FACE), C(POLYGON_OFFSET_FILL), C(SAMPLE_ALPHA_TO_COVERAGE),
    C(SAMPLE_COVERAGE), C(SCISSOR_TEST), C(NEVER), C(LESS), C(EQUAL), C(LEQUAL), C(GREATER),
    C(NOTEQUAL), C(GEQUAL), C(ALWAYS), C(FRONT), C(BACK), C(FRONT_AND_BACK), C(CW), C(CCW),
    C(KEEP), C(REPLACE), C(INCR), C(DECR), C(INVERT), C(INCR_WRAP), C(DECR_WRAP), C(BYTE),
    C(UNSIGNED_BYTE), C(SHORT), C(UNSIGNED_SHORT), C(INT), C(UNSIGNED_INT), C(FLOAT),
    C(UNSIGNED_SHORT_4_4_4_4), C(UNSIGNED_SHORT_5_5_5_1), C(UNSIGNED_SHORT_5_6_5),
    C(DEPTH_COMPONENT), C(DEPTH_COMPONENT16), C(DEPTH_STENCIL), C(ALPHA), C(RGB), C(RGBA),
    C(LUMINANCE), C(LUMINANCE_ALPHA), C(RGBA4), C(RGB5_A1), C(RGB565), C(STENCIL_INDEX8),
    C(FRAGMENT_SHADER), C(VERTEX_SHADER), C(COMPILE_STATUS), C(LINK_STATUS), C(VALIDATE_STATUS),
    C(DELETE_STATUS), C(SHADER_TYPE), C(ATTACHED_SHADERS), C(ACTIVE_UNIFORMS),
    C(ACTIVE_ATTRIBUTES), C(CURRENT_PROGRAM), C(ARRAY_BUFFER), C(ELEMENT_ARRAY_BUFFER),
    C(STREAM_DRAW), C(STATIC_DRAW), C(DYNAMIC_DRAW), C(BUFFER_SIZE), C(BUFFER_USAGE),
    C(TEXTURE_2D), C(TEXTURE), C(TEXTURE_CUBE_MAP), C(TEXTURE_CUBE_MAP_POSITIVE_X),
    C(TEXTURE_CUBE_MAP_NEGATIVE_X), C(TEXTURE_CUBE_MAP_POSITIVE_Y), C(TEXTURE_CUBE_MAP_NEGATIVE_Y),
    C(TEXTURE_CUBE_MAP_POSITIVE_Z), C(TEXTURE_CUBE_MAP_NEGATIVE_Z), C(ACTIVE_TEXTURE),
    C(TEXTURE_MAG_FILTER), C(TEXTURE_MIN_FILTER), C(TEXTURE_WRAP_S), C(TEXTURE_WRAP_T), C(NEAREST),
    C(LINEAR), C(NEAREST_MIPMAP_NEAREST), C(LINEAR_MIPMAP_NEAREST), C(NEAREST_MIPMAP_LINEAR),
    C(LINEAR_MIPMAP_LINEAR), C(REPEAT), C(CLAMP_TO_EDGE), C(MIRRORED_REPEAT), C(FLOAT_VEC2),
    C(FLOAT_VEC3), C(FLOAT_VEC4), C(INT_VEC2), C(INT_VEC3), C(INT_VEC4), C(BOOL), C(BOOL_VEC2),
    C(BOOL_VEC3), C(BOOL_VEC4), C(FLOAT_MAT2), C(FLOAT_MAT3), C(FLOAT_MAT4), C(SAMPLER_2D),
    C(SAMPLER_CUBE), C(VENDOR), C(RENDERER), C(VERSION), C(SHADING_LANGUAGE_VERSION), C(NO_ERROR),
    C(INVALID_ENUM), C(INVALID_VALUE), C(INVALID_OPERATION), C(OUT_OF_MEMORY),
    C(INVALID_FRAMEBUFFER_OPERATION), C(FRAMEBUFFER), C(RENDERBUFFER), C(COLOR_ATTACHMENT0),
    C(DEPTH_ATTACHMENT), C(STENCIL_ATTACHMENT), C(FRAMEBUFFER_COMPLETE), C(FRAMEBUFFER_BINDING),
    C(RENDERBUFFER_BINDING), C(MAX_RENDERBUFFER_SIZE), C(GENERATE_MIPMAP_HINT), C(DONT_CARE),
    C(FASTEST), C(NICEST), C(MAX_TEXTURE_SIZE), C(MAX_VERTEX_ATTRIBS), C(MAX_TEXTURE_IMAGE_UNITS),
    C(MAX_COMBINED_TEXTURE_IMAGE_UNITS), C(MAX_CUBE_MAP_TEXTURE_SIZE),
    C(MAX_VERTEX_TEXTURE_IMAGE_UNITS), C(MAX_VARYING_VECTORS), C(MAX_VERTEX_UNIFORM_VECTORS),
    C(MAX_FRAGMENT_UNIFORM_VECTORS), C(MAX_VIEWPORT_DIMS), C(VIEWPORT), C(SCISSOR_BOX),
    C(COLOR_CLEAR_VALUE), C(DEPTH_CLEAR_VALUE), C(UNPACK_ALIGNMENT), C(PACK_ALIGNMENT),
    C(DEPTH_STENCIL_ATTACHMENT), {"UNPACK_FLIP_Y_WEBGL", 0x9240},
    {"UNPACK_PREMULTIPLY_ALPHA_WEBGL", 0x9241}, {"CONTEXT_LOST_WEBGL", 0x9242},
    {"UNPACK_COLORSPACE_CONVERSION_WEBGL", 0x9243}, {"BROWSER_DEFAULT_WEBGL", 0x9244},
};

static const wgl_const k_constants2[] = {
    C(RED), C(RG), C(RGB8), C(RGBA8), C(SRGB8), C(SRGB8_ALPHA8), C(RGB10_A2), C(R8), C(RG8),
    C(R16F), C(RG16F), C(RGBA16F), C(R32F), C(RG32F), C(RGBA32F), C(R11F_G11F_B10F), C(RGB16F),
    C(RGB32F), C(R8UI), C(RG8UI), C(RGBA8UI), C(R32UI), C(RGBA32UI), C(R32I), C(RGBA32I),
    C(RED_INTEGER), C(RG_INTEGER), C(RGB_INTEGER), C(RGBA_INTEGER), C(HALF_FLOAT),
    C(UNSIGNED_INT_24_8), C(UNSIGNED_INT_2_10_10_10_REV), C(FLOAT_32_UNSIGNED_INT_24_8_REV),
    C(DEPTH_COMPONENT24), C(DEPTH_COMPONENT32F), C(DEPTH24_STENCIL8), C(DEPTH32F_STENCIL8),
    C(PIXEL_PACK_BUFFER), C(PIXEL_UNPACK_BUFFER), C(UNIFORM_BUFFER), C(TRANSFORM_FEEDBACK_BUFFER),
    C(COPY_READ_BUFFER), C(COPY_WRITE_BUFFER), C(STATIC_READ), C(DYNAMIC_READ), C(STREAM_READ),
    C(STATIC_COPY), C(DYNAMIC_COPY), C(STREAM_COPY), C(READ_FRAMEBUFFER), C(DRAW_FRAMEBUFFER),
    C(MAX_SAMPLES), C(MAX_COLOR_ATTACHMENTS), C(MAX_DRAW_BUFFERS), C(TEXTURE_3D),
    C(TEXTURE_2D_ARRAY), C(TEXTURE_WRAP_R), C(TEXTURE_MIN_LOD), C(TEXTURE_MAX_LOD),
    C(TEXTURE_BASE_LEVEL), C(TEXTURE_MAX_LEVEL), C(TEXTURE_COMPARE_MODE), C(TEXTURE_COMPARE_FUNC),
    C(SAMPLER_3D), C(SAMPLER_2D_ARRAY), C(SAMPLER_2D_SHADOW), C(UNSIGNED_INT_VEC2),
    C(UNSIGNED_INT_VEC3), C(UNSIGNED_INT_VEC4), C(FLOAT_MAT2x3), C(FLOAT_MAT2x4), C(FLOAT_MAT3x2),
    C(FLOAT_MAT3x4), C(FLOAT_MAT4x2), C(FLOAT_MAT4x3), C(MIN), C(MAX), C(VERTEX_ARRAY_BINDING),
    C(MAX_3D_TEXTURE_SIZE), C(MAX_ARRAY_TEXTURE_LAYERS), C(MAX_ELEMENTS_VERTICES),
    C(MAX_ELEMENTS_INDICES), C(MAX_VERTEX_UNIFORM_BLOCKS), C(MAX_FRAGMENT_UNIFORM_BLOCKS),
    C(MAX_UNIFORM_BUFFER_BINDINGS), C(UNIFORM_BUFFER_OFFSET_ALIGNMENT),
    C(MAX_VERTEX_OUTPUT_COMPONENTS), C(MAX_FRAGMENT_INPUT_COMPONENTS), C(COLOR), C(DEPTH),
    C(STENCIL),
};

// The WebGL 2 names after the attachment and draw-buffer series.
static const wgl_const k_constants2_tail[] = {
    C(DRAW_BUFFER0), C(ANY_SAMPLES_PASSED), C(ANY_SAMPLES_PASSED_CONSERVATIVE),
    C(TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN), C(QUERY_RESULT), C(QUERY_RESULT_AVAILABLE),
    C(CURRENT_QUERY), C(TRANSFORM_FEEDBACK), C(INTERLEAVED_ATTRIBS), C(SEPARATE_ATTRIBS),
    C(RASTERIZER_DISCARD), C(TRANSFORM_FEEDBACK_VARYINGS), C(TRANSFORM_FEEDBACK_BUFFER_MODE),
    C(TRANSFORM_FEEDBACK_ACTIVE), C(TRANSFORM_FEEDBACK_PAUSED), C(SYNC_GPU_COMMANDS_COMPLETE),
    C(SYNC_FLUSH_COMMANDS_BIT), C(ALREADY_SIGNALED), C(TIMEOUT_EXPIRED), C(CONDITION_SATISFIED),
    C(WAIT_FAILED), C(SYNC_STATUS), C(SIGNALED), C(UNSIGNALED), C(OBJECT_TYPE), C(SYNC_CONDITION),
    C(SYNC_FENCE), C(SYNC_FLAGS), C(UNIFORM_BLOCK_ACTIVE_UNIFORMS),
    C(UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES), C(UNIFORM_BLOCK_BINDING), C(UNIFORM_BLOCK_DATA_SIZE),
    C(UNIFORM_BLOCK_INDEX), C(UNIFORM_TYPE), C(UNIFORM_SIZE), C(UNIFORM_OFFSET),
    C(UNIFORM_ARRAY_STRIDE), C(UNIFORM_MATRIX_STRIDE), C(UNIFORM_IS_ROW_MAJOR), C(SAMPLES),
    C(NUM_SAMPLE_COUNTS), C(COMPARE_REF_TO_TEXTURE),
};
#undef C

// The constants become properties of the single context object rather than of a shared prototype,
// so the tables are walked again for each new context.
static void set_constants(JSContext *ctx, JSValueConst obj, const wgl_const *table, size_t count) {
  for (size_t i = 0; i < count; i++)
    JS_SetPropertyStr(ctx, obj, table[i].name, JS_NewUint32(ctx, table[i].value));
}

void wgl_set_constants2(JSContext *ctx, JSValueConst obj) {
  set_constants(ctx, obj, k_constants2, G_N_ELEMENTS(k_constants2));
  char name[32];
  // GL numbers both series consecutively, so each value is the base plus i. The loop starts at 1
  // because COLOR_ATTACHMENT0 is already in k_constants1 and DRAW_BUFFER0 is set after the loop.
  for (int i = 1; i <= 15; i++) {
    g_snprintf(name, sizeof name, "COLOR_ATTACHMENT%d", i);
    JS_SetPropertyStr(ctx, obj, name, JS_NewUint32(ctx, GL_COLOR_ATTACHMENT0 + i));
    g_snprintf(name, sizeof name, "DRAW_BUFFER%d", i);
    JS_SetPropertyStr(ctx, obj, name, JS_NewUint32(ctx, GL_DRAW_BUFFER0 + i));
  }
  JS_SetPropertyStr(ctx, obj, "DRAW_BUFFER0", JS_NewUint32(ctx, GL_DRAW_BUFFER0));
  JS_SetPropertyStr(ctx, obj, "INVALID_INDEX", JS_NewFloat64(ctx, 4294967295.0));
  // Skips the first tail entry, DRAW_BUFFER0, which was set just above. A new first entry in that
  // table would be skipped in its place.
  set_constants(ctx, obj, k_constants2_tail + 1, G_N_ELEMENTS(k_constants2_tail) - 1);
}

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

static int attribute(JSContext *ctx, JSValueConst attrs, int have, const char *name, int fallback) {
  // Missing, undefined and null all give the fallback, so {alpha: null} still has alpha. Other
  // values count by their truthiness: 0 turns an option off.
  if (!have || !JS_IsObject(attrs)) return fallback;
  JSValue v = JS_GetPropertyStr(ctx, attrs, name);
  int result = fallback;
  // The property may be a getter that throws. The exception is cleared so that creation carries on
  // with the fallback instead of leaving an error pending.
  if (JS_IsException(v)) {
    kx_js_clear_exception(ctx);
  } else if (!JS_IsUndefined(v) && !JS_IsNull(v)) {
    result = JS_ToBool(ctx, v) > 0;
  }
  JS_FreeValue(ctx, v);
  return result;
}

static void ensure_class(JSContext *ctx) {
  JSRuntime *rt = JS_GetRuntime(ctx);
  // The class id is shared by the whole process, but a class is registered per runtime. A second
  // runtime therefore reuses the id and still needs its own JS_NewClass.
  if (!g_webgl_class) JS_NewClassID(rt, &g_webgl_class);
  if (!JS_IsRegisteredClass(rt, g_webgl_class)) {
    JSClassDef def = {};
    def.class_name = "WebGLRenderingContext";
    def.finalizer = webgl_finalizer;
    JS_NewClass(rt, g_webgl_class, &def);
  }
}

// The live contexts of one page.
static guint contexts_of(const kx_js *js) {
  // Goes through the whole table, which must exist already. Contexts whose canvas was freed are no
  // longer in it and do not count toward the limit.
  guint count = 0;
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, g_contexts);
  while (g_hash_table_iter_next(&it, &key, &value))
    if (((kx_webgl_ctx *)value)->js == js) count++;
  return count;
}

// Returns the canvas's context, creating it on first use, or null whenever a step fails. The
// caller owns one reference to the result. Until the object exists, each failure path must release
// what has been made so far: first only gl, later the record, which includes gl.
JSValue kx_webgl_get_context(JSContext *ctx, kx_js *js, JSValueConst canvas_value,
                             kx_node *canvas, int32_t version, JSValueConst attributes,
                             int have_attributes) {
  if (!g_contexts) g_contexts = g_hash_table_new(g_direct_hash, g_direct_equal);
  kx_webgl_ctx *found = (kx_webgl_ctx *)g_hash_table_lookup(g_contexts, canvas);
  // Comes before the limit and the permission, so asking again for an existing context neither
  // prompts nor fails. The table holds no reference, hence the duplicate for the caller.
  if (found) return JS_DupValue(ctx, found->obj);
  // Checked ahead of the permission so that the user is not asked about a context that would be
  // refused anyway.
  if (contexts_of(js) >= KX_WEBGL_MAX_CONTEXTS) return JS_NULL;
  if (!webgl_permitted(js)) return JS_NULL;
  ensure_class(ctx);
  GdkDisplay *display = default_display();
  if (!display) return JS_NULL;
  GError *error = NULL;
  GdkGLContext *gl = gdk_display_create_gl_context(display, &error);
  if (!gl) {
    g_clear_error(&error);
    return JS_NULL;
  }
  // GDK accepts this choice only before the context is realized.
  gdk_gl_context_set_allowed_apis(gl, GDK_GL_API_GLES);
  if (!gdk_gl_context_realize(gl, &error)) {
    g_clear_error(&error);
    g_object_unref(gl);
    return JS_NULL;
  }
  gdk_gl_context_make_current(gl);
  kx_webgl_ctx *rec = g_new0(kx_webgl_ctx, 1);
  rec->js = js;
  rec->ctx = ctx;
  // JS_UNDEFINED marks the object as not made yet; webgl_sync_size tests for an object before it
  // sets properties.
  rec->obj = JS_UNDEFINED;
  rec->canvas = canvas;
  rec->version = version;
  rec->gl = gl;
  rec->alpha = attribute(ctx, attributes, have_attributes, "alpha", 1);
  rec->depth = attribute(ctx, attributes, have_attributes, "depth", 1);
  rec->stencil = attribute(ctx, attributes, have_attributes, "stencil", 0);
  rec->antialias = attribute(ctx, attributes, have_attributes, "antialias", 1);
  rec->preserve = attribute(ctx, attributes, have_attributes, "preserveDrawingBuffer", 0);
  rec->premultiplied_alpha = attribute(ctx, attributes, have_attributes, "premultipliedAlpha", 1);
  canvas_size(canvas, &rec->width, &rec->height);
  rec->dirty = 1;
  rec->samples = 1;
  if (rec->antialias) {
    GLint max = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &max);
    // Uses at most 4 samples: a driver maximum of 8 gives 4, 2 gives 2, and 0 gives 1, meaning no
    // multisampling. antialias is then corrected to what the driver offers.
    rec->samples = max < 1 ? 1 : max > 4 ? 4 : max;
    rec->antialias = max > 1;
  }
  glGenFramebuffers(1, &rec->framebuffer);
  glGenTextures(1, &rec->color_texture);
  // Generated even with multisampling on, so that the fallback to one sample has a depth and
  // stencil buffer to attach.
  glGenRenderbuffers(1, &rec->depth_stencil);
  if (rec->samples > 1) {
    glGenFramebuffers(1, &rec->ms_framebuffer);
    glGenRenderbuffers(1, &rec->ms_color);
    glGenRenderbuffers(1, &rec->ms_depth_stencil);
  }
  if (!webgl_alloc_storage(rec, rec->width, rec->height)) {
    webgl_free(rec);
    return JS_NULL;
  }
  glViewport(0, 0, rec->width, rec->height);
  // Fresh texture or renderbuffer storage has undefined contents, so the colour is cleared to
  // transparent black before script or the painter can see it.
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  JSValue obj = JS_NewObjectClass(ctx, g_webgl_class);
  if (JS_IsException(obj)) {
    kx_js_clear_exception(ctx);
    webgl_free(rec);
    return JS_NULL;
  }
  // From here the finalizer frees the record, so no path below may call webgl_free. rec->obj is a
  // borrowed value without a reference of its own; holding one would keep the object from ever
  // being finalized.
  JS_SetOpaque(obj, rec);
  rec->obj = obj;
  // The context holds a reference to the canvas's script value, which JS_SetPropertyStr takes over
  // from the duplicate.
  JS_SetPropertyStr(ctx, obj, "canvas", JS_DupValue(ctx, canvas_value));
  JS_SetPropertyStr(ctx, obj, "drawingBufferWidth", JS_NewInt32(ctx, rec->width));
  JS_SetPropertyStr(ctx, obj, "drawingBufferHeight", JS_NewInt32(ctx, rec->height));
  set_constants(ctx, obj, k_constants1, G_N_ELEMENTS(k_constants1));
  wgl_bind_methods(ctx, obj);
  if (version == 2) {
    wgl_set_constants2(ctx, obj);
    wgl_bind_methods2(ctx, obj);
  }
  // One hook serves all contexts, so it is added only while no id is stored.
  if (!g_node_hook) g_node_hook = kx_node_free_hook_add(canvas_freed, NULL);
  // Entered last, once nothing can fail any more, so that the table never leads to a half-built
  // record.
  g_hash_table_insert(g_contexts, canvas, rec);
  return obj;
}
