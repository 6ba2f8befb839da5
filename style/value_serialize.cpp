// The CSS text of a typed value, as the computed-style object shows it.
#include "style/props.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Turns a typed style value into CSS text. kx_css_value_serialize picks the union member from the
// value's kind and passes it to an append helper, and the helpers all write to the end of one
// shared GString. The kind must be tested before a member is touched, because a record is
// allocated only as large as its own kind needs. A null value, an unknown kind or an empty list
// gives an empty string, not null.
const char *const kUnitNames[] = {"px", "em", "rem", "%", "", "vw", "vh", "vmin", "vmax", "cqw", "cqh", "cqmin", "cqmax"};

// The unit number indexes kUnitNames directly, so the order of that table must match the unit
// constants. A number outside the table gives an empty suffix, which leaves a bare number.
const char *unit_name(int32_t unit) {
  return unit >= 0 && unit < (int32_t)G_N_ELEMENTS(kUnitNames) ? kUnitNames[unit] : "";
}

void append_length(GString *out, double number, int32_t unit) {
  css_append_number(out, number);
  g_string_append(out, unit_name(unit));
}

// The shortest decimal text of alpha/255 that reads back as the same byte.
void append_alpha(GString *out, uint8_t alpha) {
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  // Tries one decimal, then more, until the text reads back as the same byte. Alpha 128 stops at
  // "0.5", since 0.5 * 255 + 0.5 is 128. Alpha 127 is 0.498..., where "0.5" and "0.50" both read
  // back as 128, so it needs "0.498".
  for (int decimals = 1; decimals <= 5; decimals++) {
    char format[8];
    g_snprintf(format, sizeof format, "%%.%df", decimals);
    g_ascii_formatd(buf, sizeof buf, format, alpha / 255.0);
    // Starting at -1 means a read that stores nothing cannot pass for a match: the sum below then
    // gives -254, which no byte equals.
    double back = -1;
    kx_read_number(buf, strlen(buf), KX_NUMBER_DECIMAL, &back, NULL);
    if ((int)(back * 255 + 0.5) == alpha)
      break;
  }
  size_t len = strlen(buf);
  // Zeros are cut only behind a decimal point, then the point itself goes if nothing follows it:
  // "0.0" becomes "0." and then "0".
  if (strchr(buf, '.')) {
    while (len > 0 && buf[len - 1] == '0')
      buf[--len] = '\0';
    if (len > 0 && buf[len - 1] == '.')
      buf[--len] = '\0';
  }
  g_string_append(out, buf);
}

// Unlike a plain colour value, this form has no spaces, keeps the alpha even when opaque, and
// writes it to six significant digits: alpha 128 gives 0.501961 here but 0.5 from append_alpha.
void append_rgba_compact(GString *out, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  g_string_append_printf(out, "rgba(%u,%u,%u,", r, g, b);
  css_append_number(out, a / 255.0);
  g_string_append_c(out, ')');
}

void append_shadows(GString *out, const kx_css_shadow_list *list) {
  // Clamping keeps the loop inside the fixed array: a negative count becomes 0 and one that is too
  // large becomes the capacity. The other list writers do the same.
  int32_t n = CLAMP(list->count, 0, (int32_t)KX_CSS_MAX_SHADOWS);
  for (int32_t i = 0; i < n; i++) {
    const kx_css_shadow *s = &list->items[i];
    if (i)
      g_string_append(out, ", ");
    if (s->inset)
      g_string_append(out, "inset ");
    // All four lengths are written even when zero, each with a trailing space that also separates
    // the colour, as in "inset 0px 1px 2px 0px rgba(0,0,0,1)".
    const double parts[4] = {s->x, s->y, s->blur, s->spread};
    for (double part : parts) {
      append_length(out, part, KX_UNIT_PX);
      g_string_append_c(out, ' ');
    }
    append_rgba_compact(out, s->r, s->g, s->b, s->a);
  }
}

void append_gradient(GString *out, const kx_css_gradient *g) {
  // Conic is tested first, so it wins if both flags are set. Each prefix leaves its parenthesis
  // open for the stops and is closed after the loop.
  if (g->conic)
    g_string_append_printf(out, "conic-gradient(from %ddeg", g->conic_start);
  else if (g->radial)
    g_string_append(out, "radial-gradient(circle");
  else
    g_string_append_printf(out, "linear-gradient(%ddeg", g->angle);
  int32_t n = CLAMP(g->stop_count, 0, (int32_t)KX_CSS_MAX_STOPS);
  for (int32_t i = 0; i < n; i++) {
    const kx_css_stop *s = &g->stops[i];
    // The comma is needed before the first stop too, because the prefix has already written an
    // argument. A red stop at fraction 0.25 adds ", rgba(255,0,0,1) 25%".
    g_string_append(out, ", ");
    append_rgba_compact(out, s->r, s->g, s->b, s->a);
    g_string_append_c(out, ' ');
    // A stop written in px keeps its px; every other position is a fraction.
    if (s->px)
      append_length(out, s->position, KX_UNIT_PX);
    else
      append_length(out, s->position * 100, KX_UNIT_PCT);
  }
  g_string_append_c(out, ')');
}

void append_tracks(GString *out, const kx_css_track_list *list) {
  // The subgrid flag overrides the list, so any tracks stored beside it are not written.
  if (list->subgrid) {
    g_string_append(out, "subgrid");
    return;
  }
  int32_t n = CLAMP(list->count, 0, (int32_t)KX_CSS_MAX_TRACKS);
  for (int32_t i = 0; i < n; i++) {
    const kx_css_track *t = &list->tracks[i];
    if (i)
      g_string_append_c(out, ' ');
    switch (t->size_kind) {
    case KX_TRACK_PX:
      append_length(out, t->size, KX_UNIT_PX);
      break;
    case KX_TRACK_PCT:
      // A track percentage is stored as written, so 50 gives "50%"; it is not a fraction like a
      // gradient stop's position.
      append_length(out, t->size, KX_UNIT_PCT);
      break;
    case KX_TRACK_FR:
      css_append_number(out, t->size);
      g_string_append(out, "fr");
      break;
    case KX_TRACK_MIN_CONTENT:
      g_string_append(out, "min-content");
      break;
    case KX_TRACK_MAX_CONTENT:
      g_string_append(out, "max-content");
      break;
    default:
      g_string_append(out, "auto");
      break;
    }
  }
}

void append_transform(GString *out, const kx_css_transform_list *list) {
  int32_t n = CLAMP(list->count, 0, (int32_t)KX_CSS_MAX_TRANSFORM_OPS);
  for (int32_t i = 0; i < n; i++) {
    const kx_css_transform_op *op = &list->ops[i];
    if (i)
      g_string_append_c(out, ' ');
    switch (op->op) {
    case KX_TRANSFORM_TRANSLATE:
      g_string_append(out, "translate(");
      // Each axis carries its own percent flag, so mixed output such as "translate(50%, 10px)" is
      // possible.
      append_length(out, op->args[0], op->x_pct ? KX_UNIT_PCT : KX_UNIT_PX);
      g_string_append(out, ", ");
      append_length(out, op->args[1], op->y_pct ? KX_UNIT_PCT : KX_UNIT_PX);
      g_string_append_c(out, ')');
      break;
    case KX_TRANSFORM_ROTATE:
      g_string_append(out, "rotate(");
      css_append_number(out, op->args[0]);
      g_string_append(out, "deg)");
      break;
    case KX_TRANSFORM_SCALE:
    case KX_TRANSFORM_SKEW: {
      // Scale and skew both take two numbers and differ only in name and in the "deg" after each
      // number.
      int skew = op->op == KX_TRANSFORM_SKEW;
      g_string_append(out, skew ? "skew(" : "scale(");
      css_append_number(out, op->args[0]);
      g_string_append(out, skew ? "deg, " : ", ");
      css_append_number(out, op->args[1]);
      g_string_append(out, skew ? "deg)" : ")");
      break;
    }
    case KX_TRANSFORM_MATRIX:
      g_string_append(out, "matrix(");
      for (int k = 0; k < 6; k++) {
        if (k)
          g_string_append(out, ", ");
        css_append_number(out, op->args[k]);
      }
      g_string_append_c(out, ')');
      break;
    default:
      break;
    }
  }
}

void append_areas(GString *out, const kx_css_area_list *list) {
  int32_t n = CLAMP(list->count, 0, (int32_t)KX_CSS_MAX_AREAS);
  // Without this return, a grid with rows but no areas would come out as quoted rows of dots
  // instead of an empty string.
  if (n < 1)
    return;
  for (int32_t r = 0; r < list->rows; r++) {
    if (r)
      g_string_append_c(out, ' ');
    g_string_append_c(out, '"');
    for (int32_t c = 0; c < list->cols; c++) {
      if (c)
        g_string_append_c(out, ' ');
      const char *name = ".";
      // Finds the first area covering this cell; first and last bounds are both inclusive, and an
      // uncovered cell stays ".". With "a" over row 0, columns 0 to 1, and "b" at row 1, column 0,
      // a 2 by 2 grid gives "a a" "b .".
      for (int32_t i = 0; i < n; i++) {
        const kx_css_area *a = &list->areas[i];
        if (r >= a->row_first && r <= a->row_last && c >= a->col_first && c <= a->col_last) {
          name = a->name ? a->name : ".";
          break;
        }
      }
      g_string_append(out, name);
    }
    g_string_append_c(out, '"');
  }
}

void append_anims(GString *out, const kx_css_anim_list *list) {
  int32_t n = CLAMP(list->count, 0, (int32_t)KX_CSS_MAX_ANIM_ITEMS);
  for (int32_t i = 0; i < n; i++) {
    const kx_css_anim_item *item = &list->items[i];
    if (i)
      g_string_append(out, ", ");
    if (item->name)
      g_string_append_printf(out, "%s ", item->name);
    css_append_number(out, item->duration);
    g_string_append(out, "ms");
    // The delay must come after the duration, since CSS reads the first time as the duration and
    // the second as the delay. A zero delay is left out: "fade 200ms", but "fade 200ms 50ms".
    if (item->delay != 0) {
      g_string_append_c(out, ' ');
      css_append_number(out, item->delay);
      g_string_append(out, "ms");
    }
  }
}

}  // namespace

void css_append_number(GString *out, double number) {
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  // g_ascii_formatd writes a dot as the decimal point in every locale, which CSS needs. %g keeps
  // six significant digits and drops trailing zeros, so 12.50 gives "12.5" and 1/3 gives
  // "0.333333".
  g_ascii_formatd(buf, sizeof buf, "%g", number);
  g_string_append(out, buf);
}

char *kx_css_value_serialize(const kx_css_value *value) {
  GString *out = g_string_new(NULL);
  if (!value)
    return g_string_free(out, FALSE);
  switch (value->kind) {
  case KX_CSS_KEYWORD:
    if (value->text)
      g_string_append(out, value->text);
    break;
  case KX_CSS_LENGTH:
    append_length(out, value->length.number, value->length.unit);
    break;
  case KX_CSS_PAIR: {
    const kx_css_pair *p = &value->pair;
    // An auto flag takes precedence over the number and unit stored for that side, and the sides
    // are independent, as in "auto 10px".
    if (p->first_auto)
      g_string_append(out, "auto");
    else
      append_length(out, p->first, p->first_unit);
    g_string_append_c(out, ' ');
    if (p->second_auto)
      g_string_append(out, "auto");
    else
      append_length(out, p->second, p->second_unit);
    break;
  }
  case KX_CSS_COLOR: {
    const kx_css_rgba *c = &value->color;
    if (c->a == 255) {
      g_string_append_printf(out, "rgb(%u, %u, %u)", c->r, c->g, c->b);
    } else {
      g_string_append_printf(out, "rgba(%u, %u, %u, ", c->r, c->g, c->b);
      append_alpha(out, c->a);
      g_string_append_c(out, ')');
    }
    break;
  }
  case KX_CSS_MIX: {
    const kx_css_mix *m = &value->mix;
    // Percent is tested first, so a mix with both parts zero gives "0px". Only two nonzero parts
    // need calc: 10 and 50 give "calc(10px + 50%)".
    if (m->percent == 0) {
      append_length(out, m->px, KX_UNIT_PX);
    } else if (m->px == 0) {
      append_length(out, m->percent, KX_UNIT_PCT);
    } else {
      g_string_append(out, "calc(");
      append_length(out, m->px, KX_UNIT_PX);
      g_string_append(out, " + ");
      append_length(out, m->percent, KX_UNIT_PCT);
      g_string_append_c(out, ')');
    }
    break;
  }
  case KX_CSS_SHADOWS:
    append_shadows(out, &value->shadows);
    break;
  case KX_CSS_GRADIENT:
    append_gradient(out, &value->gradient);
    break;
  case KX_CSS_TRACKS:
    if (value->tracks.subgrid || value->tracks.count >= 1)
      append_tracks(out, &value->tracks);
    break;
  case KX_CSS_URL:
    g_string_append_printf(out, "url(\"%s\")", value->text ? value->text : "");
    break;
  case KX_CSS_TRANSFORM:
    append_transform(out, &value->transform);
    break;
  case KX_CSS_AREAS:
    append_areas(out, &value->areas);
    break;
  case KX_CSS_ANIM_LIST:
    append_anims(out, &value->anims);
    break;
  default:
    break;
  }
  // FALSE frees only the GString wrapper and hands its character buffer to the caller, who must
  // release it with g_free.
  return g_string_free(out, FALSE);
}
