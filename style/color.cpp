// Colours: the one parser of CSS colour text, for the style engine and for
// every other subsystem (painting, canvas). The result is four bytes in sRGB
// with straight alpha.
#include "style/kx_style.h"

#include <math.h>
#include <string.h>

#include <string_view>
#include <unordered_map>

// Deepest color-mix() nesting; deeper text is not a colour.
enum { COLOR_MIX_MAX_DEPTH = 32 };

// Callers use this to check that a unit or keyword really ends where it seems to: "deg" in "degx"
// is no match because "x" continues the word. Bytes from 0x80 up count too, so a UTF-8 letter also
// continues a word.
static int is_ident_byte(unsigned char c) {
  return g_ascii_isalnum(c) || c == '-' || c == '_' || c >= 0x80;
}

// The length is compared first because the range need not end in a NUL, so the comparison stays
// inside it. p must not lie past end: a negative difference would turn into a huge size_t and pass
// the test.
static int has_prefix_ci(const char *p, const char *end, const char *prefix) {
  size_t n = strlen(prefix);
  return (size_t)(end - p) >= n && g_ascii_strncasecmp(p, prefix, n) == 0;
}

// Rounds half up after scaling, so 0.5 gives 127.5 and then 128. Out-of-range input is clipped,
// which is how colours outside sRGB end up as bytes.
static uint8_t byte_from_unit(double v) {  // 0..1 scale
  double x = v * 255.0;
  // Written as a negated test so that NaN, which fails every comparison, also gives 0 and never
  // reaches the cast.
  if (!(x > 0))
    return 0;
  if (x >= 255)
    return 255;
  return (uint8_t)trunc(x + 0.5);
}

// The same rounding and clipping as byte_from_unit, for values already on the byte scale: 300
// gives 255, -5 gives 0, and NaN gives 0.
static uint8_t byte_from_255(double v) {  // 0..255 scale
  if (!(v > 0))
    return 0;
  if (v >= 255)
    return 255;
  return (uint8_t)trunc(v + 0.5);
}

// A NaN fails both comparisons and comes back unchanged; the byte helpers later turn it into 0.
static double clampd(double v, double lo, double hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// ---------------------------------------------------------------------------
// Named colours
// ---------------------------------------------------------------------------

// Packs 0xRRGGBB as written below into the table's 0x00BBGGRR.
static constexpr uint32_t rgb(uint32_t hex) {
  // Red moves to the low byte, green stays and blue moves up: 0xFF6347 becomes 0x4763FF.
  // named_color() unpacks in this same order, so the two must change together.
  return ((hex >> 16) & 0xFF) | (hex & 0xFF00) | ((hex & 0xFF) << 16);
}

struct named_color_row {
  const char *name;
  uint32_t packed;  // 0x00BBGGRR
};

// Names must be lower case and no longer than NAMED_COLOR_MAX_LEN, because named_color()
// lower-cases its input and turns longer text away before the lookup. A row has no alpha of its
// own.
static const named_color_row kNamedColors[] = {
    {"aliceblue", rgb(0xF0F8FF)}, {"antiquewhite", rgb(0xFAEBD7)}, {"aqua", rgb(0x00FFFF)},
    {"aquamarine", rgb(0x7FFFD4)}, {"azure", rgb(0xF0FFFF)}, {"beige", rgb(0xF5F5DC)},
    {"bisque", rgb(0xFFE4C4)}, {"black", rgb(0x000000)}, {"blanchedalmond", rgb(0xFFEBCD)},
    {"blue", rgb(0x0000FF)}, {"blueviolet", rgb(0x8A2BE2)}, {"brown", rgb(0xA52A2A)},
    {"burlywood", rgb(0xDEB887)}, {"cadetblue", rgb(0x5F9EA0)}, {"chartreuse", rgb(0x7FFF00)},
    {"chocolate", rgb(0xD2691E)}, {"coral", rgb(0xFF7F50)}, {"cornflowerblue", rgb(0x6495ED)},
    {"cornsilk", rgb(0xFFF8DC)}, {"crimson", rgb(0xDC143C)}, {"cyan", rgb(0x00FFFF)},
    {"darkblue", rgb(0x00008B)}, {"darkcyan", rgb(0x008B8B)}, {"darkgoldenrod", rgb(0xB8860B)},
    {"darkgray", rgb(0xA9A9A9)}, {"darkgrey", rgb(0xA9A9A9)}, {"darkgreen", rgb(0x006400)},
    {"darkkhaki", rgb(0xBDB76B)}, {"darkmagenta", rgb(0x8B008B)},
    {"darkolivegreen", rgb(0x556B2F)}, {"darkorange", rgb(0xFF8C00)},
    {"darkorchid", rgb(0x9932CC)}, {"darkred", rgb(0x8B0000)}, {"darksalmon", rgb(0xE9967A)},
    {"darkseagreen", rgb(0x8FBC8F)}, {"darkslateblue", rgb(0x483D8B)},
    {"darkslategray", rgb(0x2F4F4F)}, {"darkturquoise", rgb(0x00CED1)},
    {"darkviolet", rgb(0x9400D3)}, {"deeppink", rgb(0xFF1493)}, {"deepskyblue", rgb(0x00BFFF)},
    {"dimgray", rgb(0x696969)}, {"dodgerblue", rgb(0x1E90FF)}, {"firebrick", rgb(0xB22222)},
    {"floralwhite", rgb(0xFFFAF0)}, {"forestgreen", rgb(0x228B22)}, {"fuchsia", rgb(0xFF00FF)},
    {"gainsboro", rgb(0xDCDCDC)}, {"ghostwhite", rgb(0xF8F8FF)}, {"gold", rgb(0xFFD700)},
    {"goldenrod", rgb(0xDAA520)}, {"gray", rgb(0x808080)}, {"grey", rgb(0x808080)},
    {"green", rgb(0x008000)}, {"greenyellow", rgb(0xADFF2F)}, {"honeydew", rgb(0xF0FFF0)},
    {"hotpink", rgb(0xFF69B4)}, {"indianred", rgb(0xCD5C5C)}, {"indigo", rgb(0x4B0082)},
    {"ivory", rgb(0xFFFFF0)}, {"khaki", rgb(0xF0E68C)}, {"lavender", rgb(0xE6E6FA)},
    {"lavenderblush", rgb(0xFFF0F5)}, {"lawngreen", rgb(0x7CFC00)},
    {"lemonchiffon", rgb(0xFFFACD)}, {"lightblue", rgb(0xADD8E6)}, {"lightcoral", rgb(0xF08080)},
    {"lightcyan", rgb(0xE0FFFF)}, {"lightgoldenrodyellow", rgb(0xFAFAD2)},
    {"lightgray", rgb(0xD3D3D3)}, {"lightgrey", rgb(0xD3D3D3)}, {"lightgreen", rgb(0x90EE90)},
    {"lightpink", rgb(0xFFB6C1)}, {"lightsalmon", rgb(0xFFA07A)},
    {"lightseagreen", rgb(0x20B2AA)}, {"lightskyblue", rgb(0x87CEFA)},
    {"lightslategray", rgb(0x778899)}, {"lightsteelblue", rgb(0xB0C4DE)},
    {"lightyellow", rgb(0xFFFFE0)}, {"lime", rgb(0x00FF00)}, {"limegreen", rgb(0x32CD32)},
    {"linen", rgb(0xFAF0E6)}, {"magenta", rgb(0xFF00FF)}, {"maroon", rgb(0x800000)},
    {"mediumaquamarine", rgb(0x66CDAA)}, {"mediumblue", rgb(0x0000CD)},
    {"mediumorchid", rgb(0xBA55D3)}, {"mediumpurple", rgb(0x9370DB)},
    {"mediumseagreen", rgb(0x3CB371)}, {"mediumslateblue", rgb(0x7B68EE)},
    {"mediumspringgreen", rgb(0x00FA9A)}, {"mediumturquoise", rgb(0x48D1CC)},
    {"mediumvioletred", rgb(0xC71585)}, {"midnightblue", rgb(0x191970)},
    {"mintcream", rgb(0xF5FFFA)}, {"mistyrose", rgb(0xFFE4E1)}, {"moccasin", rgb(0xFFE4B5)},
    {"navajowhite", rgb(0xFFDEAD)}, {"navy", rgb(0x000080)}, {"oldlace", rgb(0xFDF5E6)},
    {"olive", rgb(0x808000)}, {"olivedrab", rgb(0x6B8E23)}, {"orange", rgb(0xFFA500)},
    {"orangered", rgb(0xFF4500)}, {"orchid", rgb(0xDA70D6)}, {"palegoldenrod", rgb(0xEEE8AA)},
    {"palegreen", rgb(0x98FB98)}, {"paleturquoise", rgb(0xAFEEEE)},
    {"palevioletred", rgb(0xDB7093)}, {"papayawhip", rgb(0xFFEFD5)},
    {"peachpuff", rgb(0xFFDAB9)}, {"peru", rgb(0xCD853F)}, {"pink", rgb(0xFFC0CB)},
    {"plum", rgb(0xDDA0DD)}, {"powderblue", rgb(0xB0E0E6)}, {"purple", rgb(0x800080)},
    {"rebeccapurple", rgb(0x663399)}, {"red", rgb(0xFF0000)}, {"rosybrown", rgb(0xBC8F8F)},
    {"royalblue", rgb(0x4169E1)}, {"saddlebrown", rgb(0x8B4513)}, {"salmon", rgb(0xFA8072)},
    {"sandybrown", rgb(0xF4A460)}, {"seagreen", rgb(0x2E8B57)}, {"seashell", rgb(0xFFF5EE)},
    {"sienna", rgb(0xA0522D)}, {"silver", rgb(0xC0C0C0)}, {"skyblue", rgb(0x87CEEB)},
    {"slateblue", rgb(0x6A5ACD)}, {"slategray", rgb(0x708090)}, {"snow", rgb(0xFFFAFA)},
    {"springgreen", rgb(0x00FF7F)}, {"steelblue", rgb(0x4682B4)}, {"tan", rgb(0xD2B48C)},
    {"teal", rgb(0x008080)}, {"thistle", rgb(0xD8BFD8)}, {"tomato", rgb(0xFF6347)},
    {"turquoise", rgb(0x40E0D0)}, {"violet", rgb(0xEE82EE)}, {"wheat", rgb(0xF5DEB3)},
    {"white", rgb(0xFFFFFF)}, {"whitesmoke", rgb(0xF5F5F5)}, {"yellow", rgb(0xFFFF00)},
    {"yellowgreen", rgb(0x9ACD32)}, {"transparent", rgb(0x000000)},
};

// Also the size of the stack buffer in named_color(), so a longer name in the table needs a larger
// value here.
enum { NAMED_COLOR_MAX_LEN = 20 };  // "lightgoldenrodyellow"

// OPTIMIZATION: names are looked up in a hash map built once from the table
// instead of a scan of all 145 rows.
static int named_color(const char *start, const char *end, kx_css_rgba *out) {
  // Built on the first call, which C++ runs once even if threads race to it. The map is never
  // freed, so it stays usable until the process exits.
  static const std::unordered_map<std::string_view, uint32_t> *map = [] {
    // The keys are views, not copies; they stay valid because they point at the string literals of
    // the static table.
    auto *m = new std::unordered_map<std::string_view, uint32_t>();
    for (const named_color_row &row : kNamedColors)
      m->emplace(row.name, row.packed);
    return m;
  }();
  size_t len = (size_t)(end - start);
  // Must come before the copy below, since it keeps the loop inside the fixed buffer.
  if (len == 0 || len > NAMED_COLOR_MAX_LEN)
    return 0;
  char lower[NAMED_COLOR_MAX_LEN];
  for (size_t i = 0; i < len; i++)
    lower[i] = g_ascii_tolower(start[i]);
  // The buffer has no terminating NUL, so the view carries the length.
  auto it = map->find(std::string_view(lower, len));
  if (it == map->end())
    return 0;
  out->r = (uint8_t)(it->second & 0xFF);
  out->g = (uint8_t)((it->second >> 8) & 0xFF);
  out->b = (uint8_t)((it->second >> 16) & 0xFF);
  // Each name found here is opaque. This is why color_range() handles "transparent" before it
  // calls this function.
  out->a = 255;
  return 1;
}

// ---------------------------------------------------------------------------
// Hex
// ---------------------------------------------------------------------------

static int hex_color(const char *start, const char *end, kx_css_rgba *out) {
  // Skips the "#", which color_range() has already checked. The digits then run to the end of the
  // range, so trailing text makes the colour invalid.
  const char *p = start + 1;
  size_t n = (size_t)(end - p);
  if (n != 3 && n != 4 && n != 6 && n != 8)
    return 0;
  int d[8];
  for (size_t i = 0; i < n; i++) {
    if (!g_ascii_isxdigit(p[i]))
      return 0;
    d[i] = g_ascii_xdigit_value(p[i]);
  }
  // Alpha starts at 255 and keeps that value for the 3 and 6 digit forms, which fill just the
  // first three entries.
  uint8_t c[4] = {0, 0, 0, 255};
  if (n <= 4) {
    // Short form: multiplying by 17 repeats the digit, as 15 * 17 = 255 (0xFF) and 8 * 17 = 136
    // (0x88). So "#f80" is the same as "#ff8800".
    for (size_t i = 0; i < n; i++)
      c[i] = (uint8_t)(d[i] * 17);
  } else {
    // Long form: two digits make one byte, so "80" is 8 * 16 + 0 = 128.
    for (size_t i = 0; i < n / 2; i++)
      c[i] = (uint8_t)(d[2 * i] * 16 + d[2 * i + 1]);
  }
  out->r = c[0];
  out->g = c[1];
  out->b = c[2];
  out->a = c[3];
  return 1;
}

// ---------------------------------------------------------------------------
// Component lists
// ---------------------------------------------------------------------------

double css_angle_value_degrees(const char **cursor, const char *end, double number) {
  // Each factor turns one unit into degrees: 0.5turn is 180 and 100grad is 90.
  static const struct {
    const char *unit;
    double factor;
  } kAngles[] = {{"deg", 1.0}, {"turn", 360.0}, {"grad", 0.9}, {"rad", 180.0 / G_PI}};
  // The cursor must stand directly after the number. It moves only when a whole unit matches;
  // otherwise it stays put, and read_component() rejects whatever unknown letters follow.
  const char *p = *cursor;
  for (const auto &row : kAngles) {
    size_t n = strlen(row.unit);
    if (has_prefix_ci(p, end, row.unit) && (p + n >= end || !is_ident_byte((unsigned char)p[n]))) {
      *cursor = p + n;
      return number * row.factor;
    }
  }
  // Without a known unit the number is taken as degrees already.
  return number;
}

// One parsed argument. v keeps a percentage as written (50% is 50 with pct set), because its scale
// depends on the function; a hue with a unit is already in degrees. With none set, v is 0.
struct component {
  int none;
  int pct;
  double v;
};

static const char *skip_blanks(const char *p, const char *end) {
  while (p < end && css_is_ws(*p))
    p++;
  return p;
}

// One component at *cursor: "none", or a number directly followed by "%"
// or, for a hue, by an angle unit. It must be followed by whitespace, ",",
// "/", ")" or the end. Returns 1 and moves the cursor past it, or 0.
static int read_component(const char **cursor, const char *end, int hue, component *c) {
  const char *p = *cursor;
  *c = component{0, 0, 0.0};
  // The check of the next byte keeps a longer word that merely starts with "none" from being taken
  // as the keyword.
  if (has_prefix_ci(p, end, "none") && (p + 4 >= end || !is_ident_byte((unsigned char)p[4]))) {
    c->none = 1;
    p += 4;
  } else {
    if (!css_read_number(&p, end, &c->v))
      return 0;
    // A percent sign is accepted even for a hue here; components_fit() turns that down afterwards.
    if (p < end && *p == '%') {
      c->pct = 1;
      p++;
    } else if (hue) {
      c->v = css_angle_value_degrees(&p, end, c->v);
    }
  }
  // Rejects leftovers such as the "px" in "10px". It also forces a separator between components,
  // so "10%20%" fails at the "2".
  if (p < end && !(css_is_ws(*p) || *p == ',' || *p == '/' || *p == ')'))
    return 0;
  *cursor = p;
  return 1;
}

// Reads the component list after the "(" in one of CSS Color 4's two
// syntaxes: the legacy one, commas between all components ("1, 2, 3" and
// an optional ", alpha"), allowed only when `legacy_ok`; or the modern one,
// whitespace between the three components and "/" before an optional
// alpha. Then ")" with only whitespace after it, or the end of the text.
// The component at hue_index (or none, -1) may carry an angle unit.
// Returns the number of components (3 or 4) with *legacy telling the
// syntax, or -1 when the text follows neither.
static int read_components(const char *p, const char *end, int legacy_ok, int hue_index,
                           component comps[4], int *legacy) {
  *legacy = 0;
  int count = 0;
  p = skip_blanks(p, end);
  // The first component is read before the syntax is known; the character after it decides between
  // the comma form and the space form.
  if (!read_component(&p, end, hue_index == 0, &comps[count++]))
    return -1;
  p = skip_blanks(p, end);
  if (p < end && *p == ',') {
    if (!legacy_ok)
      return -1;
    *legacy = 1;
    while (p < end && *p == ',') {
      // Keeps a fifth component from being written past the end of comps.
      if (count == 4)
        return -1;
      p = skip_blanks(p + 1, end);
      if (!read_component(&p, end, hue_index == count, &comps[count]))
        return -1;
      count++;
      p = skip_blanks(p, end);
    }
    // Two components, as in "1, 2", are too few. A "/" after a comma list is not consumed by the
    // loop, so the test for ")" below rejects it.
    if (count < 3)
      return -1;
  } else {
    while (count < 3) {
      if (!read_component(&p, end, hue_index == count, &comps[count]))
        return -1;
      count++;
      p = skip_blanks(p, end);
    }
    if (p < end && *p == '/') {
      p = skip_blanks(p + 1, end);
      // Alpha is read with hue off, so "/ 0.5turn" is not a number with a unit but an error.
      if (!read_component(&p, end, 0, &comps[count++]))
        return -1;
      p = skip_blanks(p, end);
    }
  }
  // Reaching the end without ")" is accepted, so "rgb(1 2 3" parses like "rgb(1 2 3)".
  if (p < end) {
    if (*p != ')' || skip_blanks(p + 1, end) != end)
      return -1;
  }
  return count;
}

// The alpha of the fourth component on the 0..1 scale: a number as it is,
// a percentage divided by 100; 1 when absent or none.
static double alpha_of(const component comps[4], int count) {
  // The count is tested first because the fourth entry is not filled in when alpha was left out.
  if (count < 4 || comps[3].none)
    return 1.0;
  double a = comps[3].pct ? comps[3].v / 100.0 : comps[3].v;
  return clampd(a, 0.0, 1.0);
}

// A "none" component counts as 0 in the conversions. Alpha does not go through here; alpha_of()
// reads its "none" as 1.
static double value_of(const component &c) { return c.none ? 0.0 : c.v; }

// Brings a hue into one turn. fmod keeps the sign of its input, so -30 stays -30 and needs the
// added 360 to become 330, while 390 becomes 30.
static double hue_degrees(const component &c) {
  double h = fmod(value_of(c), 360.0);
  if (h < 0)
    h += 360.0;
  return h;
}

// One channel of the HSL colour wheel, with t in turns. The value climbs from p to q over the
// first sixth, stays at q up to one half, falls back to p by two thirds and then stays there.
// hsl_to_rgb() passes a t at most a third outside 0..1, so a single wrap is enough.
static double hue_to_rgb(double p, double q, double t) {
  if (t < 0)
    t += 1;
  if (t > 1)
    t -= 1;
  if (t < 1.0 / 6.0)
    return p + (q - p) * 6.0 * t;
  if (t < 1.0 / 2.0)
    return q;
  if (t < 2.0 / 3.0)
    return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
  return p;
}

// h in degrees, s and l on 0..1; channels on 0..1.
static void hsl_to_rgb(double h, double s, double l, double rgb_out[3]) {
  if (s == 0) {
    rgb_out[0] = rgb_out[1] = rgb_out[2] = l;
    return;
  }
  // q is the largest channel value and p the smallest, with l halfway between them. For 120
  // degrees, s 1 and l 0.5, q is 1 and p is 0; red gets t = 2/3, green 1/3 and blue 0, which gives
  // 0, 1, 0.
  double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  double p = 2 * l - q;
  double hh = h / 360.0;
  rgb_out[0] = hue_to_rgb(p, q, hh + 1.0 / 3.0);
  rgb_out[1] = hue_to_rgb(p, q, hh);
  rgb_out[2] = hue_to_rgb(p, q, hh - 1.0 / 3.0);
}

// The sRGB transfer curve, from linear light to the stored value. Negative input from an
// out-of-range colour takes the straight branch, so pow() never sees a negative base, which would
// give NaN.
static double srgb_encode(double v) {
  return v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1.0 / 2.4) - 0.055;
}

// Encodes and clips each channel separately. Alpha is not light, so it skips the curve.
static void set_linear(kx_css_rgba *out, double r, double g, double b, double alpha) {
  out->r = byte_from_unit(srgb_encode(r));
  out->g = byte_from_unit(srgb_encode(g));
  out->b = byte_from_unit(srgb_encode(b));
  out->a = byte_from_unit(alpha);
}

// CIE Lab (D50) to linear sRGB.
static void lab_to_linear(double L, double a, double b, double lin[3]) {
  // eps is where the cube curve meets its straight part, and kappa is the slope of that part.
  // Their product is 8, so the test on L below switches at L = 8.
  const double eps = 0.008856451679, kappa = 903.2962963;
  double fy = (L + 16.0) / 116.0;
  double fx = fy + a / 500.0;
  double fz = fy - b / 200.0;
  double fx3 = fx * fx * fx, fz3 = fz * fz * fz;
  // Near black the cube is replaced by the straight part. For L = 0 with a = b = 0, fx is 16 /
  // 116, so 116 * fx - 16 is 0 and the result is exact black up to rounding.
  double xr = fx3 > eps ? fx3 : (116.0 * fx - 16.0) / kappa;
  double yr = L > kappa * eps ? fy * fy * fy : L / kappa;
  double zr = fz3 > eps ? fz3 : (116.0 * fz - 16.0) / kappa;
  // Scales by the D50 white point, the reference white of Lab.
  double X = xr * 0.96422, Y = yr * 1.0, Z = zr * 0.82521;
  // Bradford adaptation from D50 to D65.
  double X65 = 0.9555766 * X - 0.0230393 * Y + 0.0631636 * Z;
  double Y65 = -0.0282895 * X + 1.0099416 * Y + 0.0210077 * Z;
  double Z65 = 0.0122982 * X - 0.0204830 * Y + 1.3299098 * Z;
  // XYZ relative to D65 into linear sRGB. Results may fall outside 0..1 and are left so;
  // set_linear() clips them.
  lin[0] = 3.2404542 * X65 - 1.5371385 * Y65 - 0.4985314 * Z65;
  lin[1] = -0.9692660 * X65 + 1.8760108 * Y65 + 0.0415560 * Z65;
  lin[2] = 0.0556434 * X65 - 0.2040259 * Y65 + 1.0572252 * Z65;
}

// Goes from Oklab to cone-like responses, cubes them to undo a cube root, and mixes them into
// linear sRGB. Each row of the last matrix sums to 1, so with a = b = 0 the channels all equal L
// cubed: a neutral grey. Values outside 0..1 are left for set_linear().
static void oklab_to_linear(double L, double a, double b, double lin[3]) {
  double l_ = L + 0.3963377774 * a + 0.2158037573 * b;
  double m_ = L - 0.1055613458 * a - 0.0638541728 * b;
  double s_ = L - 0.0894841775 * a - 1.2914855480 * b;
  double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  lin[0] = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
  lin[1] = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
  lin[2] = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
}

enum color_fn { CF_RGB, CF_HSL, CF_HWB, CF_LAB, CF_LCH, CF_OKLAB, CF_OKLCH };

// 1 when the components fit their function's grammar. The legacy syntax
// (rgb() and hsl() only) takes no "none"; its rgb() channels are all
// numbers or all percentages, its hsl() saturation and lightness
// percentages. A hue is never a percentage.
static int components_fit(color_fn fn, const component c[4], int count, int legacy,
                          int hue_index) {
  // Reading c[hue_index] relies on the caller having checked that at least three components were
  // read.
  if (hue_index >= 0 && c[hue_index].pct)
    return 0;
  // The modern syntax may mix numbers and percentages and use "none", so nothing more needs
  // checking.
  if (!legacy)
    return 1;
  for (int i = 0; i < count; i++)
    if (c[i].none)
      return 0;
  if (fn == CF_RGB)
    return c[0].pct == c[1].pct && c[1].pct == c[2].pct;
  // Only hsl() gets this far, since read_components() refuses commas for the functions other than
  // rgb() and hsl().
  return c[1].pct && c[2].pct;
}

// Turns the text after "(" into bytes: read the list, check it against the grammar, then convert
// by function. out is written only once the whole list has been accepted.
static int function_color(color_fn fn, const char *args, const char *end, kx_css_rgba *out) {
  int legacy_ok = fn == CF_RGB || fn == CF_HSL;
  // The hue comes first in hsl() and hwb() and last in lch() and oklch(); -1 means no component
  // may carry an angle unit.
  int hue_index = (fn == CF_HSL || fn == CF_HWB) ? 0 : (fn == CF_LCH || fn == CF_OKLCH) ? 2 : -1;
  component c[4];
  int legacy = 0;
  int count = read_components(args, end, legacy_ok, hue_index, c, &legacy);
  // The count must be tested first: after a failed read the array is only partly filled.
  if (count < 3 || !components_fit(fn, c, count, legacy, hue_index))
    return 0;
  double alpha = alpha_of(c, count);

  switch (fn) {
  case CF_RGB: {
    uint8_t ch[3];
    for (int i = 0; i < 3; i++) {
      // NOTE: p * 255 / 100 rather than p * 2.55: the literal 2.55 is a
      // little below its decimal value, so 50% would round down to 127.
      double v = c[i].pct ? value_of(c[i]) * 255.0 / 100.0 : value_of(c[i]);
      ch[i] = byte_from_255(v);
    }
    out->r = ch[0];
    out->g = ch[1];
    out->b = ch[2];
    out->a = byte_from_unit(alpha);
    return 1;
  }
  case CF_HSL:
  case CF_HWB: {
    double h = hue_degrees(c[0]);
    // Numbers and percentages share the 0..100 scale here, so pct does not matter: 40 and 40% both
    // give 0.4.
    double x = clampd(value_of(c[1]), 0, 100) / 100.0;
    double y = clampd(value_of(c[2]), 0, 100) / 100.0;
    double ch[3];
    if (fn == CF_HSL) {
      hsl_to_rgb(h, x, y, ch);
    } else if (x + y >= 1.0) {
      // When white and black fill the colour, the hue disappears and their ratio sets a grey:
      // hwb(0 80% 40%) gives 0.8 / 1.2, or byte 170.
      ch[0] = ch[1] = ch[2] = x / (x + y);
    } else {
      // Starts from the pure hue, shrinks it to the room left and adds the white: hwb(0 20% 30%)
      // turns 1, 0, 0 into 0.7, 0.2, 0.2.
      hsl_to_rgb(h, 1.0, 0.5, ch);
      for (int i = 0; i < 3; i++)
        ch[i] = ch[i] * (1.0 - x - y) + x;
    }
    out->r = byte_from_unit(ch[0]);
    out->g = byte_from_unit(ch[1]);
    out->b = byte_from_unit(ch[2]);
    out->a = byte_from_unit(alpha);
    return 1;
  }
  case CF_LAB:
  case CF_LCH: {
    // No pct test is needed, as 100% lightness equals the number 100.
    double L = clampd(value_of(c[0]), 0, 100);
    double a, b;
    if (fn == CF_LAB) {
      // 100% stands for 125 on these axes, so 40% is 50. Negative percentages are valid and give
      // negative values.
      a = c[1].pct ? value_of(c[1]) * 1.25 : value_of(c[1]);
      b = c[2].pct ? value_of(c[2]) * 1.25 : value_of(c[2]);
    } else {
      double chroma = c[1].pct ? value_of(c[1]) * 1.25 : value_of(c[1]);
      // A negative chroma would flip the colour to the opposite hue, so it is held at 0, which
      // gives grey.
      chroma = MAX(chroma, 0.0);
      // The hue needs no reduction to one turn, because cos() and sin() repeat.
      double h = value_of(c[2]) * G_PI / 180.0;
      a = chroma * cos(h);
      b = chroma * sin(h);
    }
    double lin[3];
    lab_to_linear(L, a, b, lin);
    set_linear(out, lin[0], lin[1], lin[2], alpha);
    return 1;
  }
  case CF_OKLAB:
  case CF_OKLCH: {
    // Unlike lab(), the plain number is on 0..1 here, so only a percentage is divided: 60% and 0.6
    // are equal.
    double L = c[0].pct ? value_of(c[0]) / 100.0 : value_of(c[0]);
    L = clampd(L, 0, 1);
    double a, b;
    if (fn == CF_OKLAB) {
      // 100% stands for 0.4 on these axes, so 50% is 0.2.
      a = c[1].pct ? value_of(c[1]) * 0.004 : value_of(c[1]);
      b = c[2].pct ? value_of(c[2]) * 0.004 : value_of(c[2]);
    } else {
      double chroma = c[1].pct ? value_of(c[1]) * 0.004 : value_of(c[1]);
      chroma = MAX(chroma, 0.0);
      double h = value_of(c[2]) * G_PI / 180.0;
      a = chroma * cos(h);
      b = chroma * sin(h);
    }
    double lin[3];
    oklab_to_linear(L, a, b, lin);
    set_linear(out, lin[0], lin[1], lin[2], alpha);
    return 1;
  }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// color-mix()
// ---------------------------------------------------------------------------

static int color_range(const char *start, const char *end, int depth, kx_css_rgba *out);

// Accepts exactly one percentage filling the whole range and clamps it, so 150% yields 100. The
// output is written only on success.
static int mix_percent_range(const char *p, const char *end, double *percent) {
  double v = 0;
  if (!css_read_number(&p, end, &v))
    return 0;
  p = css_skip_ws(p, end);
  if (p >= end || *p != '%')
    return 0;
  p = css_skip_ws(p + 1, end);
  if (p != end)
    return 0;
  *percent = clampd(v, 0, 100);
  return 1;
}

// Entry point for NUL-terminated text; NULL text is refused with 0.
int color_mix_percent(const char *text, double *percent) {
  if (!text)
    return 0;
  return mix_percent_range(text, text + strlen(text), percent);
}

// One argument of color-mix(): a colour and an optional percentage.
static int mix_argument(const char *start, const char *end, int depth, kx_css_rgba *color,
                        double *percent, int *has_percent) {
  start = css_skip_ws(start, end);
  while (end > start && css_is_ws(end[-1]))
    end--;
  const char *words[3][2];
  int count = 0;
  const char *p = start;
  while (p < end) {
    const char *stop = css_scan_until(p, end, " \t\n\r\f", NULL);
    // Tested before storing, so a third word ends the parse instead of being kept.
    if (count == 2)
      return 0;  // more than two words
    words[count][0] = p;
    words[count][1] = stop;
    count++;
    p = css_skip_ws(stop, end);
  }
  // Passing depth on is what lets nested color-mix() calls be counted. Without a second word,
  // percent keeps the value the caller gave it and has_percent tells the caller to work it out.
  if (count == 0 || !color_range(words[0][0], words[0][1], depth, color))
    return 0;
  *has_percent = 0;
  if (count == 2) {
    if (!mix_percent_range(words[1][0], words[1][1], percent))
      return 0;
    *has_percent = 1;
  }
  return 1;
}

static int color_mix(const char *args, const char *end, int depth, kx_css_rgba *out) {
  // Bounds the recursion through color_range(), color_mix() and mix_argument(). The outermost call
  // has depth 0, so 32 nested levels are evaluated and the next one fails the whole colour.
  if (depth >= COLOR_MIX_MAX_DEPTH)
    return 0;
  const char *p = css_skip_ws(args, end);
  if (!has_prefix_ci(p, end, "in") || p + 2 >= end || !css_is_ws(p[2]))
    return 0;
  p = css_skip_ws(p + 2, end);
  if (!has_prefix_ci(p, end, "srgb"))
    return 0;
  // Requiring a comma straight after the name and optional space also rejects longer names such as
  // "srgb-linear".
  p = css_skip_ws(p + 4, end);
  if (p >= end || *p != ',')
    return 0;
  p++;
  char found = 0;
  const char *close = css_scan_until(p, end, ")", &found);
  if (!found)
    return 0;
  // The search stops at the closing parenthesis, so a comma in later text is never taken as the
  // separator.
  const char *comma = css_scan_until(p, close, ",", &found);
  if (!found)
    return 0;
  const char *second_end = css_scan_until(comma + 1, close, ",", NULL);

  kx_css_rgba c1, c2;
  double p1 = 0, p2 = 0;
  int has1 = 0, has2 = 0;
  if (!mix_argument(p, comma, depth + 1, &c1, &p1, &has1) ||
      !mix_argument(comma + 1, second_end, depth + 1, &c2, &p2, &has2))
    return 0;
  // A missing percentage is filled up to 100 from the other one: "red 30%, blue" gives 30 and 70.
  // With both missing, each gets 50.
  if (has1 && !has2)
    p2 = 100.0 - p1;
  else if (!has1 && has2)
    p1 = 100.0 - p2;
  else if (!has1 && !has2)
    p1 = p2 = 50.0;
  double sum = p1 + p2;
  // Two shares of 0% leave nothing to mix and would divide by zero below.
  if (sum <= 0)
    return 0;
  // Makes the weights add up to 1: 20% and 60% become 0.25 and 0.75.
  double w1 = p1 / sum, w2 = p2 / sum;
  double a1 = c1.a / 255.0, a2 = c2.a / 255.0;
  double a = a1 * w1 + a2 * w2;
  // Both sides contribute no opacity, so the division by a below would be 0 / 0; the result is
  // transparent black.
  if (a <= 0) {
    out->r = out->g = out->b = out->a = 0;
    return 1;
  }
  // Channels are weighted by alpha and then divided by the mixed alpha, so a see-through colour
  // adds no tint. Opaque red mixed evenly with transparent gives (255 * 1 * 0.5) / 0.5 = 255 red
  // at alpha 128, not a darker red.
  out->r = byte_from_255((c1.r * a1 * w1 + c2.r * a2 * w2) / a);
  out->g = byte_from_255((c1.g * a1 * w1 + c2.g * a2 * w2) / a);
  out->b = byte_from_255((c1.b * a1 * w1 + c2.b * a2 * w2) / a);
  out->a = byte_from_unit(a);
  return 1;
}

// ---------------------------------------------------------------------------
// The parser
// ---------------------------------------------------------------------------

struct color_fn_row {
  const char *prefix;
  color_fn fn;
};

// The "(" is part of each prefix, so "rgb(" cannot match "rgba(" and the row order does not affect
// the result.
static const color_fn_row kColorFns[] = {
    {"rgba(", CF_RGB}, {"rgb(", CF_RGB},     {"hsla(", CF_HSL},    {"hsl(", CF_HSL},
    {"hwb(", CF_HWB},  {"lch(", CF_LCH},     {"lab(", CF_LAB},     {"oklch(", CF_OKLCH},
    {"oklab(", CF_OKLAB},
};

// Dispatches one colour in a range that need not end in a NUL. Surrounding blanks are not skipped,
// so the text must be trimmed beforehand, as mix_argument() does. Every branch must use up the
// text or fail.
static int color_range(const char *start, const char *end, int depth, kx_css_rgba *out) {
  size_t len = (size_t)(end - start);
  // Must precede the read of the first character, which an empty range does not have.
  if (len == 0)
    return 0;
  // OPTIMIZATION: every colour starts with "#" or a letter, and the
  // functions with one of five letters, so the lengths, numbers and words
  // a shorthand tries as colours are turned away without the name lists.
  char first = g_ascii_tolower(*start);
  if (first != '#' && !g_ascii_isalpha(first))
    return 0;
  // Has to come before the name lookup, where the table row would give opaque black.
  if (len == 11 && g_ascii_strncasecmp(start, "transparent", 11) == 0) {
    out->r = out->g = out->b = out->a = 0;
    return 1;
  }
  // A function added to kColorFns with another first letter must be added here too, or it is never
  // tried. Names such as "red" and "olive" enter as well, match no prefix and fall through to the
  // lookup.
  if (first == 'r' || first == 'h' || first == 'l' || first == 'o') {
    for (const color_fn_row &row : kColorFns) {
      if (has_prefix_ci(start, end, row.prefix))
        return function_color(row.fn, start + strlen(row.prefix), end, out);
    }
  }
  // The 10 skips "color-mix(". The depth passes unchanged; color_mix() raises it for its
  // arguments.
  if (first == 'c' && has_prefix_ci(start, end, "color-mix("))
    return color_mix(start + 10, end, depth, out);
  if (*start == '#')
    return hex_color(start, end, out);
  return named_color(start, end, out);
}

// On failure, a is still set to 255 while r, g and b keep their old values, so callers must check
// the result before using them. All four pointers are written without a test and must be valid.
int parse_color(const char *text, uint8_t *r, uint8_t *g, uint8_t *b, uint8_t *a) {
  *a = 255;
  if (!text || !*text)
    return 0;
  kx_css_rgba c;
  if (!color_range(text, text + strlen(text), 0, &c))
    return 0;
  *r = c.r;
  *g = c.g;
  *b = c.b;
  *a = c.a;
  return 1;
}

// The same contract as parse_color(), including the alpha of 255 on failure.
int kx_css_parse_color(const char *text, uint8_t *r, uint8_t *g, uint8_t *b, uint8_t *a) {
  return parse_color(text, r, g, b, a);
}
