// Value records: creation, sharing and release of kx_css_value.
#include "style/kx_style.h"

#include <string.h>

kx_css_value *kx_css_value_new(kx_css_kind kind) {
  kx_css_value *value = g_new0(kx_css_value, 1);
  value->kind = kind;
  return value;
}

kx_css_value *kx_css_value_new_text(kx_css_kind kind, const char *text, gssize length) {
  kx_css_value *value = kx_css_value_new(kind);
  if (!text)
    text = "";
  value->text = length < 0 ? g_strdup(text) : g_strndup(text, (gsize)length);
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
