// Public interface of the resource services (library kx_resources): what
// box-tree construction and layout call (image cache peeks and inserts,
// image decoding, picture media types, list-marker text, web-font
// requests). The library sits below layout and never calls it; the painter,
// which will read laid-out box trees, is a separate library above layout.
//
// Textures are cairo image surfaces (this library does not link the
// toolkit); readers copy pixels out with kx_texture_download.
//
// Ownership words: "returns owned" means the caller frees the result with the
// named function; "borrows" means the callee keeps no reference beyond the
// call; "takes" means the callee now owns the value. Freeing NULL does
// nothing everywhere. Everything here runs on the main thread.
#pragma once

#include <glib.h>
#include <stddef.h>
#include <stdint.h>

#include "core/kx_core.h"

struct kx_style;
struct kx_response;
struct _cairo_surface;

// ---------------------------------------------------------------------------
// Textures
// ---------------------------------------------------------------------------

// A decoded picture, reference counted: every holder owns one reference.
struct kx_texture;

kx_texture *kx_texture_ref(kx_texture *texture);  // NULL gives NULL
void kx_texture_unref(kx_texture *texture);
int32_t kx_texture_get_width(const kx_texture *texture);   // 0 for NULL
int32_t kx_texture_get_height(const kx_texture *texture);  // 0 for NULL
// Copies every pixel into `data` in the byte layout of a cairo ARGB32 image
// surface (premultiplied, native-endian 32-bit words) with `stride` bytes a
// row; `data` must hold height * stride bytes. Returns 1, or 0 (nothing
// written) for a NULL texture or data, or a stride below width * 4.
int kx_texture_download(const kx_texture *texture, unsigned char *data, size_t stride);
// Returns owned (kx_texture_unref): a texture over `bytes`, premultiplied
// pixels in the cairo ARGB32 layout (B, G, R, A in memory on little-endian
// machines) with `stride` bytes a row; `format` is ignored (the layout is
// always that one). The texture keeps a reference to the bytes (or a copy of
// them when the stride or the memory is not word-aligned); the caller keeps
// its own. NULL for NULL bytes, fewer bytes than the size needs, a size
// outside 1..16384 a side or above 67108864 pixels, a stride below
// width * 4, or when memory runs out.
kx_texture *kx_texture_new(int32_t width, int32_t height, int32_t format, GBytes *bytes,
                           size_t stride);
// Drops the reference held in *slot and sets *slot to NULL (a NULL slot or
// texture does nothing).
void kx_texture_clear(kx_texture **slot);

// ---------------------------------------------------------------------------
// Image cache
// ---------------------------------------------------------------------------

// One entry of an image cache, owned by the cache. Layout reads only width,
// height and loaded. Pending: neither flag set; loaded and failed are never
// set together.
struct kx_image {
  char *url;                        // owned: the absolute URL or private key
  kx_texture *texture;              // one reference, or NULL; borrowed from
                                    // frames when the entry is animated
  struct _cairo_surface *cached_surface;  // pixel copy made by canvas code
  int32_t width, height;            // pixels
  int64_t status;                   // HTTP status of the last fetch
  char *error;                      // owned, or NULL
  int64_t failure_time;             // monotonic microseconds, 0 when none
  int32_t attempts;                 // fetches started
  int32_t loaded;
  int32_t failed;
  GArray *frames;                   // kx_image_anim_frame of an animation, or NULL
  int64_t anim_start;
  int32_t current_frame;
  int32_t loop_ms;
  int32_t mode;         // kx_image_mode the entry was fetched in
  kx_response *answer;  // owned: the chain facts of the response the pixels
                        // came from (kx_response_chain_facts, CORS answers
                        // kept only in a CORS mode), or NULL when nothing
                        // was fetched
};

// How an image is asked for, from its element's crossorigin attribute: no
// attribute fetches it as a plain sub-resource (the partition's cookies,
// pixels of another origin taint a canvas); "use-credentials" in CORS mode
// with credentials; any other value ("anonymous", empty, unknown) in CORS
// mode with credentials only while the chain stays on the page's origin.
// A CORS-mode answer opens its pixels only when the page may read it.
enum kx_image_mode : int32_t {
  KX_IMAGE_NO_CORS = 0,
  KX_IMAGE_CORS_ANONYMOUS = 1,
  KX_IMAGE_CORS_CREDENTIALS = 2,
};
// The mode of a crossorigin attribute's value (NULL: no attribute).
kx_image_mode kx_image_mode_of(const char *crossorigin);
// Returns owned: the cache key of `url` fetched in `mode`. An entry
// answers only requests of its own mode, so that pixels fetched with the
// partition's cookies never open for a CORS-mode request and the other way
// round: a plain fetch's key is the URL itself, a CORS one's the URL behind
// a private prefix. NULL for a NULL URL.
char *kx_image_cache_key(const char *url, kx_image_mode mode);

// Records the chain facts of the response the entry's pixels were read
// from, on which canvases decide whether a page may read the pixels back.
// Borrows the response; NULL for either does nothing. The cache's own
// fetches record them; whoever stores an entry it fetched itself calls
// this.
void kx_image_note_response(kx_image *entry, const kx_response *response);

// 1 when a page at `page_url` may read back the entry's pixels: an entry
// that was never fetched from the network (a data: or private key) or one
// whose response kx_response_readable lets the page read. Else 0.
int kx_image_readable(const kx_image *entry, const char *page_url);

// The image cache of one tab or headless page.
struct kx_image_cache;

// Returns owned (free with kx_image_cache_free): an empty cache.
kx_image_cache *kx_image_cache_new(void);
// Frees the cache with every entry and their textures.
void kx_image_cache_free(kx_image_cache *cache);
// The entry stored under exactly `key` (borrowed, lives as long as the
// cache); NULL when the cache or key is NULL or nothing is stored under it.
// Never fetches.
kx_image *kx_image_cache_peek(kx_image_cache *cache, const char *key);
// Stores a decoded texture as a loaded entry under a copy of `key` and
// returns the entry (borrowed). The new entry takes the caller's texture
// reference. When `key` already has an entry, nothing is stored, the caller
// keeps its texture and the existing entry is returned. NULL (nothing taken)
// when the cache, key or texture is NULL.
kx_image *kx_image_cache_insert_loaded(kx_image_cache *cache, const char *key,
                                       kx_texture *texture, int32_t width, int32_t height);
// Called on the main thread once an entry has left the pending state.
typedef void (*kx_image_callback)(kx_image *entry, void *user_data);
// The entry for `url` (borrowed), created pending when absent, with its
// fetch queued on the network request queue (`initiator`, the page URL,
// goes with the request). The callback, when given, is called once with the
// entry and user_data: at once when the entry is already loaded or failed, else
// when its fetch completes. A failed entry is fetched again only when
// kx_image_should_retry allows it. With images disabled in the
// configuration a new entry fails at once without a fetch. NULL for a NULL
// cache or URL. Completions run on the thread-default main context of the
// caller.
kx_image *kx_image_cache_get(kx_image_cache *cache, const char *url, const char *initiator,
                             kx_image_callback callback, void *user_data);
// As kx_image_cache_get for a request in `mode`: the entry is stored under
// kx_image_cache_key(url, mode) and fetched in that mode.
kx_image *kx_image_cache_get_mode(kx_image_cache *cache, const char *url, kx_image_mode mode,
                                  const char *initiator, kx_image_callback callback,
                                  void *user_data);
// Every pending callback with this user data is dropped (never called).
void kx_image_cache_cancel_cb(kx_image_cache *cache, void *user_data);
// Moves every animated entry to the frame of monotonic time `now`
// (microseconds); 1 when any entry's texture changed, else 0.
int kx_image_cache_tick(kx_image_cache *cache, int64_t now);
// 1 when a failed entry may be fetched again at monotonic time `now`: fewer
// than 3 fetches so far, a temporary failure (no answer, or status 408, 425,
// 429, 500, 502, 503 or 504), and 2 s passed since the failure (10 s after
// the second fetch). Else 0.
int kx_image_should_retry(const kx_image *entry, int64_t now);
// Test hook: the two waits of kx_image_should_retry in microseconds; a
// negative value restores its default.
void kx_image_cache_set_retry_waits_for_testing(int64_t first_us, int64_t second_us);
// Removes the entry stored under exactly `key` with its texture; 1 when one
// was removed, else 0. The caller makes sure no box tree still borrows it.
int kx_image_cache_remove(kx_image_cache *cache, const char *key);
// Returns owned (g_ptr_array_free with TRUE): copies of the keys that begin
// with `prefix`, in no particular order; NULL for a NULL cache or prefix.
GPtrArray *kx_image_cache_keys_with_prefix(kx_image_cache *cache, const char *prefix);

// ---------------------------------------------------------------------------
// Image decoding
// ---------------------------------------------------------------------------

// Decodes a whole image in memory and returns owned (kx_texture_unref); the
// pixel size goes to *width and *height (either may be NULL). Tried in
// order: ICO/CUR, the engine's own PNG, GIF (first frame), BMP, JPEG and
// WebP decoders for bytes with their signatures, gdk-pixbuf's loader for
// AVIF and JPEG XL signatures when one is installed, then SVG text. NULL for
// missing, empty, truncated, corrupt or undecodable bytes and for pictures
// beyond 16384 pixels a side or 67108864 pixels.
kx_texture *kx_image_decode_bytes(const void *bytes, size_t length, int32_t *width,
                                  int32_t *height);
// 1 when pictures of the media type can be decoded, else 0. Leading
// whitespace is skipped and the type ends at ";" or whitespace; it is
// compared in lower case. "image/svg+xml", png, jpeg, jpg, gif and webp are
// always accepted; avif and jxl only when an enabled gdk-pixbuf loader
// lists the type; every other type gives 0.
int kx_image_pixbuf_supports_mime(const char *type);
// The image media types for the Accept header of image requests: a
// process-wide string (never freed), safe to call from any thread.
const char *kx_image_accept_header_fragment(void);

// Signature of a picture, as kx_image_format.
enum kx_image_format : int32_t {
  KX_IMAGE_FORMAT_NONE = 0,
  KX_IMAGE_FORMAT_PNG = 1,
  KX_IMAGE_FORMAT_GIF = 2,
  KX_IMAGE_FORMAT_BMP = 3,
  KX_IMAGE_FORMAT_JPEG = 4,
  KX_IMAGE_FORMAT_WEBP = 5,
};
// The format whose signature the bytes begin with (NONE for NULL or fewer
// than 4 bytes). Borrows.
int kx_image_detect_format(const void *bytes, size_t length);
// Returns owned (kx_texture_unref): the largest entry (then the deepest) of
// an ICO/CUR file, a PNG entry or a bitmap entry of at most 1024 x 1024
// whose AND mask makes pixels transparent; NULL on failure.
kx_texture *kx_image_decode_ico(const void *bytes, size_t length, int32_t *width,
                                int32_t *height);
// One frame of an animation: a full-size composited picture.
struct kx_image_anim_frame {
  kx_texture *texture;  // one reference, released with the array
  int32_t duration_ms;  // 100 when the file gives 0
};
// Returns owned (kx_image_anim_frames_free): every frame of a GIF, at most
// 1024, as a GArray of kx_image_anim_frame with at least one element; the
// canvas size goes to *width and *height. A file cut short keeps the frames
// before the damage. NULL when not a GIF or no frame can be read.
GArray *kx_image_decode_anim(const void *bytes, size_t length, int32_t *width,
                             int32_t *height);
void kx_image_anim_frames_free(GArray *frames);

// ---------------------------------------------------------------------------
// Video posters
// ---------------------------------------------------------------------------

// One entry of a tab's video cache: the poster and size of a `video` (or
// `audio`) element's media URL. Owned by its cache (or, when made with
// kx_video_new, by whoever made it) and freed with kx_video_free.
struct kx_video {
  char *url;              // owned: the media URL (the cache's key)
  int32_t width, height;  // intrinsic size; taken from the poster while below 1
  kx_texture *poster;     // one reference, or NULL
  int32_t ready;          // 1 for an entry of a cache
  kx_response *poster_answer;  // owned: the chain facts of the poster's
                               // response (fetched as a plain sub-resource,
                               // so no CORS answer opens it), or NULL
};

// Records the chain facts of the response a video's poster was read from,
// as kx_image_note_response does for images. Borrows the response; NULL for
// either does nothing.
void kx_video_note_poster(kx_video *video, const kx_response *response);
// 1 when a page at `page_url` may read back the video's poster pixels: its
// chain stayed on the page's origin (or never left the engine). A poster
// of unknown origin is taken for a foreign one.
int kx_video_poster_readable(const kx_video *video, const char *page_url);

// The poster texture of a video entry (borrowed), or NULL for a NULL entry
// or one without a poster.
kx_texture *kx_video_get_poster(const kx_video *video);
// Returns owned (kx_video_free): an entry that belongs to no cache, with a
// copy of `url`, the given size and ready flag 0; it takes the caller's
// reference to `poster` (which may be NULL). NULL for a NULL url.
kx_video *kx_video_new(const char *url, kx_texture *poster, int32_t width, int32_t height);
// Frees the URL, drops the poster reference and frees the entry.
void kx_video_free(kx_video *video);

// The video cache of a tab: media URL -> entry; posters are fetched on the
// network request queue and decoded on the main thread.
struct kx_video_cache;
// Called on the main thread when a poster fetch ends (with or without a
// poster).
typedef void (*kx_video_callback)(kx_video *entry, void *owner);
// Returns owned (kx_video_cache_free): an empty cache.
kx_video_cache *kx_video_cache_new(void);
// Frees every entry; poster fetches still running then call nothing.
void kx_video_cache_free(kx_video_cache *cache);
// The entry for `media_url` (borrowed, lives as long as the cache). A new
// entry starts at 0 x 0 with ready 1; with a non-empty `poster_url` its
// poster is fetched (`initiator`, the page URL, goes with the request) and
// `callback`, when given, is called once with (entry, owner) when the fetch
// ends. An existing entry is returned unchanged: its poster URL is the one
// given when it was made. NULL for a NULL cache or media URL. Borrows the
// strings.
kx_video *kx_video_cache_get(kx_video_cache *cache, const char *media_url,
                             const char *poster_url, const char *initiator,
                             kx_video_callback callback, void *owner);

// ---------------------------------------------------------------------------
// List markers
// ---------------------------------------------------------------------------

struct kx_marker_ordinals;  // see kx_marker_ordinals_new

// 1 when the style's list-style-position is the keyword "inside", else 0
// (also for NULL).
int kx_paint_li_is_inside(const kx_style *style);
// Writes the NUL-terminated marker text of an inside `li` marker (its
// ::marker content, a bullet such as "• ", an ordinal label and ". ", or
// "▾ "/"▸ " for disclosure-open/disclosure-closed) into buffer and returns
// 1; an empty text and 1 for list-style-type none or a suppressed marker.
// Returns 0, writing nothing, when `li` is neither an `li` element nor a
// `summary` displayed as list-item, has no parent element, or size is below
// 8. Ordinals come from
// `ordinals` when given (see kx_marker_ordinals), else the item's list is
// numbered afresh. Borrows everything.
int kx_paint_li_marker_text(kx_node *li, const kx_style *style, kx_marker_ordinals *ordinals,
                            char *buffer, size_t size);
// What the outside marker of an `li` shows, as kx_marker_shape.
enum kx_marker_shape : int32_t {
  KX_MARKER_NONE = 0,    // nothing
  KX_MARKER_TEXT = 1,    // a label, written into the buffer
  KX_MARKER_DISC = 2,
  KX_MARKER_CIRCLE = 3,
  KX_MARKER_SQUARE = 4,
};
// The outside marker of an `li`: KX_MARKER_TEXT with its ::marker content
// or its ordinal label and "." (no space) or a disclosure triangle
// written NUL-terminated into buffer, else the bullet shape of its
// list-style-type. KX_MARKER_NONE for a suppressed marker, list-style-type
// none without ::marker content, or when `li` is not a marker owner (as for
// kx_paint_li_marker_text) with a parent element or size is below 8. `ordinals` as for kx_paint_li_marker_text. Borrows everything.
int kx_paint_li_outside_marker(kx_node *li, const kx_style *style, kx_marker_ordinals *ordinals,
                               char *buffer, size_t size);
// The list ordinals of one layout or paint pass: each list's items are
// numbered once, the first time one of them asks for its marker, and the
// ordinals are kept until the record is freed, so a list of n items costs n
// rather than n * n. The pass that makes one owns it and hands it to the
// marker calls; the document must not change while it is in use.
// Returns owned (kx_marker_ordinals_free): an empty record.
kx_marker_ordinals *kx_marker_ordinals_new(void);
void kx_marker_ordinals_free(kx_marker_ordinals *ordinals);

// ---------------------------------------------------------------------------
// Web fonts
// ---------------------------------------------------------------------------
// One process-wide registry, main thread only. Fonts are fetched through the
// request queue, checked with FreeType, written to the per-user cache
// ("kestrava/webfonts" in XDG_CACHE_HOME, else ~/.cache) and added to
// fontconfig. Every family belongs to the page (document) that asked for
// it: it is registered under a reserved name of its own and found through
// the style engine's family alias only by lookups made for that page (the
// page's kx_style_env names its document), so pages neither share families
// nor replace installed ones. Every call below names its page; NULL stands
// for no page, whose families are a scope of their own.

// Longest family name, in bytes, that may be requested.
#define KX_FONT_FAMILY_MAX 64

// Creates the registry and its cache folder (mode 0700) and installs the
// family alias in the style engine; later calls only make the folder again
// when it has gone. The first request creates the registry
// at the latest (the folder then waits for the first font written).
void kx_font_init(void);
// Cancels every fetch in flight, forgets every family and removes the
// family alias. Registered font files stay known to fontconfig under their
// reserved names, which are never handed out again.
void kx_font_shutdown(void);
// 1: web fonts may be requested.
int kx_font_available(void);
// Called on the main thread with the page's family name (borrowed) each
// time a family's font is registered.
typedef void (*kx_font_loaded_cb)(const char *family, void *user_data);
// Replaces the loaded callback (NULL: none). Borrows user_data.
void kx_font_set_loaded_cb(kx_font_loaded_cb callback, void *user_data);
// Asks for the web font `family` of the page `document` from `url` resolved
// against `base` (used unchanged without a base). Nothing happens for an
// empty or NULL family or URL, a family longer than KX_FONT_FAMILY_MAX
// bytes, or when the page's family is already loaded or pending or already
// had that URL (a failed URL is not tried again). One fetch serves every
// family waiting for the same URL. Borrows its arguments. The page's
// families are forgotten when the document is freed.
void kx_font_request(kx_node *document, const char *family, const char *url, const char *base);
// The URL last requested for a family of the page (borrowed), or NULL.
// Used by tests and diagnostics.
const char *kx_font_requested_url(kx_node *document, const char *family);
// 1 when the page's family has a registered font, else 0.
int kx_font_is_loaded(kx_node *document, const char *family);
// Number of font URLs whose fetch has not completed.
int kx_font_pending_count(void);
// Test hook: 0 records requests as pending without fetching anything (for
// tests whose pages name fonts on hosts they must not reach); 1 restores.
void kx_font_set_fetching_for_testing(int on);

// 1 when the bytes begin with a font signature (00 01 00 00, "OTTO",
// "true", "typ1", "ttcf", "wOFF", "wOF2"), else 0. Borrows.
int kx_font_bytes_look_like_font(const void *bytes, size_t length);
// 1 when FreeType opens the bytes (at most 32 MiB, with a font signature)
// as a face with glyphs and a family name, else 0. Borrows.
int kx_font_bytes_check(const void *bytes, size_t length);
// Returns owned (g_free): a plain SFNT file made from WOFF or WOFF2 bytes
// through FreeType, its size in *size_out and 1 in *cff_out when it has CFF
// outlines (either may be NULL). NULL for other or damaged bytes.
unsigned char *kx_font_woff_to_sfnt(const void *bytes, size_t length, size_t *size_out,
                                    int *cff_out);
