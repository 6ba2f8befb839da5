// Numbers and lengths: CSS numbers through the core number reader and the
// length reader that converts every accepted CSS unit into one of the 13
// stored units.
#include "style/kx_style.h"

#include <math.h>
#include <string.h>

// Turns CSS text into numbers, and into lengths with a stored unit. css_read_number reads one
// number and moves the cursor past it, and parse_length matches whatever text is left against
// kUnits, scaling the number by the row's factor. Both return 1 on success and 0 on failure, and a
// null or empty range is refused before the number reader is called.
int css_read_number(const char **cursor, const char *end, double *out) {
  const char *p = *cursor;
  if (!p || p >= end)
    return 0;
  return kx_read_number(p, (size_t)(end - p), KX_NUMBER_CSS, out, cursor);
}

struct unit_row {
  const char *name;
  kx_css_unit unit;
  double factor;
};

// Rows are matched as whole names, so their order does not matter. With factor 96, "2in" is stored
// as 192 px.
static const unit_row kUnits[] = {
    {"px", KX_UNIT_PX, 1.0},
    {"em", KX_UNIT_EM, 1.0},
    {"lh", KX_UNIT_EM, 1.0},
    {"ic", KX_UNIT_EM, 1.0},
    {"ex", KX_UNIT_EM, 0.5},
    {"ch", KX_UNIT_EM, 0.5},
    {"cap", KX_UNIT_EM, 0.7},
    {"rem", KX_UNIT_REM, 1.0},
    {"rlh", KX_UNIT_REM, 1.0},
    {"%", KX_UNIT_PCT, 1.0},
    {"vw", KX_UNIT_VW, 1.0},
    {"dvw", KX_UNIT_VW, 1.0},
    {"svw", KX_UNIT_VW, 1.0},
    {"lvw", KX_UNIT_VW, 1.0},
    {"vi", KX_UNIT_VW, 1.0},
    {"dvi", KX_UNIT_VW, 1.0},
    {"svi", KX_UNIT_VW, 1.0},
    {"lvi", KX_UNIT_VW, 1.0},
    {"vh", KX_UNIT_VH, 1.0},
    {"dvh", KX_UNIT_VH, 1.0},
    {"svh", KX_UNIT_VH, 1.0},
    {"lvh", KX_UNIT_VH, 1.0},
    {"vb", KX_UNIT_VH, 1.0},
    {"dvb", KX_UNIT_VH, 1.0},
    {"svb", KX_UNIT_VH, 1.0},
    {"lvb", KX_UNIT_VH, 1.0},
    {"vmin", KX_UNIT_VMIN, 1.0},
    {"dvmin", KX_UNIT_VMIN, 1.0},
    {"svmin", KX_UNIT_VMIN, 1.0},
    {"lvmin", KX_UNIT_VMIN, 1.0},
    {"vmax", KX_UNIT_VMAX, 1.0},
    {"dvmax", KX_UNIT_VMAX, 1.0},
    {"svmax", KX_UNIT_VMAX, 1.0},
    {"lvmax", KX_UNIT_VMAX, 1.0},
    {"cqw", KX_UNIT_CQW, 1.0},
    {"cqi", KX_UNIT_CQW, 1.0},
    {"cqh", KX_UNIT_CQH, 1.0},
    {"cqb", KX_UNIT_CQH, 1.0},
    {"cqmin", KX_UNIT_CQMIN, 1.0},
    {"cqmax", KX_UNIT_CQMAX, 1.0},
    {"pt", KX_UNIT_PX, 4.0 / 3.0},
    {"pc", KX_UNIT_PX, 16.0},
    {"in", KX_UNIT_PX, 96.0},
    {"cm", KX_UNIT_PX, 96.0 / 2.54},
    {"mm", KX_UNIT_PX, 9.6 / 2.54},
    {"q", KX_UNIT_PX, 2.4 / 2.54},
};

int parse_length(const char *text, double *number, kx_css_unit *unit) {
  if (!text || !*text)
    return 0;
  const char *p = text;
  if (*p == '+' || *p == '-')
    p++;
  // Only checks the start; the number is read again from text, so the sign is kept.
  if (!g_ascii_isdigit(*p) && *p != '.')
    return 0;
  const char *end = text + strlen(text);
  const char *rest = text;
  double n = 0;
  if (!css_read_number(&rest, end, &n))
    return 0;
  *number = n;
  // Nothing follows the number, as in "1.5", so it stays unitless.
  if (rest == end) {
    *unit = KX_UNIT_NUMBER;
    return 1;
  }
  for (const unit_row &row : kUnits) {
    // The whole remainder must be the unit: "5 px" fails because of the space.
    if (g_ascii_strcasecmp(rest, row.name) == 0) {
      double converted = n * row.factor;
      // A finite number can still overflow once multiplied by the factor.
      if (!isfinite(converted))
        return 0;
      *number = converted;
      *unit = row.unit;
      return 1;
    }
  }
  return 0;
}
