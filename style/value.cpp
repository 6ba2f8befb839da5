// Value records: creation, sharing and release of kx_css_value.
#include "style/kx_style.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

namespace {

// Bytes of the union every record has, whatever its kind: the small members
// (text, length, pair, colour, mix), so readers that look at a length or a
// pair before checking the kind stay inside the record.
constexpr size_t kSmallMembers =
    std::max({sizeof(char *), sizeof(kx_css_len), sizeof(kx_css_pair), sizeof(kx_css_rgba),
              sizeof(kx_css_mix)});

constexpr size_t union_offset() { return offsetof(kx_css_value, text); }

}  // namespace

size_t kx_css_value_record_size(kx_css_kind kind) {
  size_t member = 0;
  switch (kind) {
  case KX_CSS_KEYWORD:
  case KX_CSS_LENGTH:
  case KX_CSS_PAIR:
  case KX_CSS_COLOR:
  case KX_CSS_MIX:
  case KX_CSS_URL:
    break;
  case KX_CSS_SHADOWS:
    member = sizeof(kx_css_shadow_list);
    break;
  case KX_CSS_GRADIENT:
    member = sizeof(kx_css_gradient);
    break;
  case KX_CSS_TRACKS:
    member = sizeof(kx_css_track_list);
    break;
  case KX_CSS_TRANSFORM:
    member = sizeof(kx_css_transform_list);
    break;
  case KX_CSS_AREAS:
    member = sizeof(kx_css_area_list);
    break;
  case KX_CSS_ANIM_LIST:
    member = sizeof(kx_css_anim_list);
    break;
  default:
    // A kind this file does not know keeps the whole record.
    return sizeof(kx_css_value);
  }
  size_t size = union_offset() + std::max(member, kSmallMembers);
  return (size + alignof(kx_css_value) - 1) / alignof(kx_css_value) * alignof(kx_css_value);
}

// NOTE: kept out of line, so the compiler does not compare the short
// allocation with sizeof(kx_css_value) in the constructors below; they only
// touch the header and their own member.
__attribute__((noinline)) kx_css_value *kx_css_value_new(kx_css_kind kind) {
  // OPTIMIZATION: only the bytes of this kind's member are allocated, so a
  // keyword or a length is a few words instead of the largest member's size.
  // The record therefore is never copied whole nor given another kind.
  kx_css_value *value = (kx_css_value *)g_malloc0(kx_css_value_record_size(kind));
  value->kind = kind;
  return value;
}

namespace {

constexpr const char *kKeywordText[KX_KW_COUNT] = {
    NULL,
    NULL,
#define X(id, text) text,
    KX_KEYWORD_LIST(X)
#undef X
};

constexpr int text_less(const char *a, const char *b) {
  while (*a && *a == *b) {
    a++;
    b++;
  }
  return (unsigned char)*a < (unsigned char)*b;
}

// Lookup is a binary search over the texts, so the list must stay sorted.
constexpr int list_sorted() {
  const char *const texts[] = {
#define X(id, text) text,
      KX_KEYWORD_LIST(X)
#undef X
  };
  for (size_t i = 1; i < sizeof texts / sizeof texts[0]; i++)
    if (!text_less(texts[i - 1], texts[i]))
      return 0;
  return 1;
}
static_assert(list_sorted(), "KX_KEYWORD_LIST must be in strcmp order without repeats");

// Longest keyword text; longer texts are never keywords.
constexpr size_t longest_keyword() {
  size_t most = 0;
  for (int i = KX_KW__OTHER + 1; i < KX_KW_COUNT; i++) {
    size_t n = 0;
    while (kKeywordText[i][n])
      n++;
    most = n > most ? n : most;
  }
  return most;
}

}  // namespace

kx_keyword_id kx_css_keyword_lookup(const char *text, gssize length) {
  if (!text)
    return KX_KW__NONE;
  size_t n = length < 0 ? strlen(text) : (size_t)length;
  static constexpr size_t kLongest = longest_keyword();
  if (n == 0 || n > kLongest)
    return KX_KW__OTHER;
  int lo = KX_KW__OTHER + 1, hi = KX_KW_COUNT - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    const char *k = kKeywordText[mid];
    size_t kn = strlen(k);
    int c = memcmp(k, text, kn < n ? kn : n);
    if (c == 0)
      c = kn < n ? -1 : kn > n ? 1 : 0;
    if (c == 0)
      return (kx_keyword_id)mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return KX_KW__OTHER;
}

const char *kx_css_keyword_text(kx_keyword_id id) {
  if (id <= KX_KW__OTHER || id >= KX_KW_COUNT)
    return NULL;
  return kKeywordText[id];
}

kx_css_value *kx_css_value_take_keyword(char *text) {
  kx_css_value *value = kx_css_value_new(KX_CSS_KEYWORD);
  value->text = text ? text : g_strdup("");
  value->keyword = kx_css_keyword_lookup(value->text, -1);
  return value;
}

kx_css_value *kx_css_value_new_text(kx_css_kind kind, const char *text, gssize length) {
  if (!text)
    text = "";
  char *copy = length < 0 ? g_strdup(text) : g_strndup(text, (gsize)length);
  if (kind == KX_CSS_KEYWORD)
    return kx_css_value_take_keyword(copy);
  kx_css_value *value = kx_css_value_new(kind);
  value->text = copy;
  return value;
}

kx_css_value *kx_css_value_new_length(double number, kx_css_unit unit) {
  kx_css_value *value = kx_css_value_new(KX_CSS_LENGTH);
  value->length.number = number;
  value->length.unit = unit;
  return value;
}

kx_css_value *kx_css_value_new_color(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  kx_css_value *value = kx_css_value_new(KX_CSS_COLOR);
  value->color.r = r;
  value->color.g = g;
  value->color.b = b;
  value->color.a = a;
  return value;
}

kx_css_value *kx_css_value_ref(kx_css_value *value) {
  if (value)
    value->refs++;
  return value;
}

void kx_css_value_free(kx_css_value *value) {
  if (!value)
    return;
  if (value->refs > 0) {
    value->refs--;
    return;
  }
  switch (value->kind) {
  case KX_CSS_KEYWORD:
  case KX_CSS_URL:
    g_free(value->text);
    break;
  case KX_CSS_AREAS: {
    int32_t n = CLAMP(value->areas.count, 0, (int32_t)KX_CSS_MAX_AREAS);
    for (int32_t i = 0; i < n; i++)
      g_free(value->areas.areas[i].name);
    break;
  }
  case KX_CSS_ANIM_LIST: {
    int32_t n = CLAMP(value->anims.count, 0, (int32_t)KX_CSS_MAX_ANIM_ITEMS);
    for (int32_t i = 0; i < n; i++)
      g_free(value->anims.items[i].name);
    break;
  }
  default:
    break;
  }
  g_free(value);
}
