// Timing functions, interpolation of the animated values, and sampling of
// a keyframe set at a point of its animation.
#include "style/anim.h"

#include <math.h>
#include <string.h>

namespace {

// NaN fails every comparison, so it leaves as 0; steps_apply relies on that before it casts to an
// integer.
double clamp01(double v) {
  if (!(v > 0))  // also NaN
    return 0;
  return v < 1 ? v : 1;
}

// Bounds a list's count to the size of its ops array, so loops over ops stay inside it whatever
// count the list carries.
int32_t op_count(const kx_css_transform_list *list) {
  return CLAMP(list->count, 0, (int32_t)KX_CSS_MAX_TRANSFORM_OPS);
}

// Counts the steps completed at t and divides by the number of levels. With 4 steps at t = 0.5, k
// starts at 2 and positions 0, 1, 2 and 3 give 2/4, 3/4, 2/3 and 3/5.
double steps_apply(const kx_css_timing *timing, double t) {
  int64_t n = timing->steps < 1 ? 1 : timing->steps;
  double u = clamp01(t);
  int64_t k = (int64_t)floor(u * (double)n);
  int32_t position = timing->step_position;
  if (position == 1 || position == 3)
    k++;
  if (k < 0)
    k = 0;
  int64_t divisor = n;
  // One step would make n - 1 zero, so the divisor stays at least 1.
  if (position == 2)
    divisor = n < 2 ? 1 : n - 1;
  else if (position == 3)
    divisor = n + 1;
  // The cap matters at t = 1: 4 steps at position 1 reach k = 5, which must still give 4/4.
  return (double)MIN(k, divisor) / (double)divisor;
}

// The cubic Bezier from (0, 0) to (1, 1) through the control points, at the
// parameter s whose x is t (Newton's method from s = t).
double bezier_apply(const kx_css_timing *timing, double t) {
  double x1 = timing->x1, y1 = timing->y1, x2 = timing->x2, y2 = timing->y2;
  // One coordinate of the curve; the end points 0 and 1 are built in, so only the two control
  // values are passed.
  auto curve = [](double p1, double p2, double s) {
    double r = 1 - s;
    return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
  };
  auto slope = [](double p1, double p2, double s) {
    double r = 1 - s;
    return 3 * r * r * p1 + 6 * r * s * (p2 - p1) + 3 * s * s * (1 - p2);
  };
  double s = t;
  for (int i = 0; i < 8; i++) {
    double dx = curve(x1, x2, s) - t;
    if (fabs(dx) < 0.000001)
      break;
    double d = slope(x1, x2, s);
    // A nearly flat x curve would make the Newton step huge, so the current s is kept.
    if (fabs(d) < 0.000001)
      break;
    // Clamping keeps a step that overshoots on the curve between its end points.
    s = clamp01(s - dx / d);
  }
  return curve(y1, y2, s);
}

// Among the stops for which `has` holds, the last at or before p and the
// first at or after p (either may be NULL).
template <typename Has>
void bracket(const kx_anim_keyframes *set, double p, Has has, const kx_keyframe_stop **before,
             const kx_keyframe_stop **after) {
  *before = NULL;
  *after = NULL;
  // Stops are taken in array order, so these are the nearest neighbours only if offsets ascend. A
  // stop exactly at p becomes both `before` and `after`.
  for (int32_t i = 0; i < set->stop_count; i++) {
    const kx_keyframe_stop *stop = &set->stops[i];
    if (!has(stop))
      continue;
    if (stop->offset <= p)
      *before = stop;
    if (stop->offset >= p && !*after)
      *after = stop;
  }
}

// Offsets and p share the 0 to 100 scale: p = 25 between stops at 0 and 50 gives 0.5. A zero span,
// as when one stop is both neighbours, gives 0 and so selects a.
double fraction(const kx_keyframe_stop *a, const kx_keyframe_stop *b, double p) {
  double span = b->offset - a->offset;
  return span != 0 ? (p - a->offset) / span : 0;
}

}  // namespace

double timing_apply(const kx_css_timing *timing, double t) {
  // Steps go before the end shortcuts because positions 1 and 3 are already above 0 at t = 0.
  if (timing->kind == KX_TIMING_STEPS)
    return steps_apply(timing, t);
  if (!(t > 0))
    return 0;
  if (t >= 1)
    return 1;
  switch (timing->kind) {
  case KX_TIMING_LINEAR:
    return t;
  case KX_TIMING_EASE_IN:
    return t * t;
  case KX_TIMING_EASE_OUT:
    return 1 - (1 - t) * (1 - t);
  case KX_TIMING_EASE_IN_OUT:
    return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
  case KX_TIMING_CUBIC_BEZIER:
    return bezier_apply(timing, t);
  default: {
    // ease, approximated by a cubic ease-in-out
    if (t < 0.5)
      return 4 * t * t * t;
    // Mirrors the first half: t = 0.25 gives 0.0625 and t = 0.75 gives 0.9375, and both halves
    // meet at 0.5.
    double r = 2 - 2 * t;
    return 1 - r * r * r / 2;
  }
  }
}

// A count outside the ops array's range is refused before the loop indexes it. Two empty lists are
// compatible.
int transforms_compatible(const kx_css_transform_list *a, const kx_css_transform_list *b) {
  if (!a || !b || a->count != b->count || op_count(a) != a->count)
    return 0;
  for (int32_t i = 0; i < a->count; i++) {
    if (a->ops[i].op != b->ops[i].op)
      return 0;
  }
  return 1;
}

// Reads b at every index of a, so callers check transforms_compatible first.
void transform_lerp(const kx_css_transform_list *a, const kx_css_transform_list *b, double f,
                    kx_css_transform_list *out) {
  // Mixing into a local copy lets `out` be the same list as a or b.
  kx_css_transform_list mixed = *a;
  mixed.count = op_count(a);
  for (int32_t i = 0; i < mixed.count; i++) {
    for (int j = 0; j < 6; j++)
      mixed.ops[i].args[j] = a->ops[i].args[j] + (b->ops[i].args[j] - a->ops[i].args[j]) * f;
  }
  *out = mixed;
}

kx_css_rgba color_lerp(kx_css_rgba a, kx_css_rgba b, double f) {
  auto mix = [f](uint8_t x, uint8_t y) {
    double v = x + ((double)y - (double)x) * f;
    // A fraction outside 0..1 can push the value past a byte's range, where the cast would go
    // wrong.
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    return (uint8_t)trunc(v + 0.5);
  };
  kx_css_rgba out;
  out.r = mix(a.r, b.r);
  out.g = mix(a.g, b.g);
  out.b = mix(a.b, b.b);
  out.a = mix(a.a, b.a);
  return out;
}

// Each property is bracketed separately, since a stop may declare only some of them. A cleared
// flag means the matching value is left over and must not be read.
void anim_sample_at(kx_anim_state *state, const kx_anim_keyframes *set, double progress) {
  kx_keyframe_samples *s = &state->samples;
  s->has_opacity = s->has_transform = s->has_color = s->has_background = 0;
  if (!set || set->stop_count < 1 || !set->stops)
    return;
  // The timing function eases the animation as a whole, not each interval.
  double p = timing_apply(&state->keyframes.timing, progress) * 100;
  const kx_keyframe_stop *a, *b;

  bracket(set, p, [](const kx_keyframe_stop *k) { return k->has_opacity != 0; }, &a, &b);
  if (a || b) {
    // With stops on one side only, the nearest one's value holds; this also covers a bezier that
    // carries p below 0 or above 100.
    double v = a && b ? a->opacity + (b->opacity - a->opacity) * fraction(a, b, p)
                      : (a ? a : b)->opacity;
    s->opacity = clamp01(v);
    s->has_opacity = 1;
  }

  bracket(set, p, [](const kx_keyframe_stop *k) { return k->has_transform != 0; }, &a, &b);
  // Lists that cannot be mixed do not blend: the earlier stop's transform holds until p reaches
  // the next stop.
  if (a && b && transforms_compatible(&a->transform, &b->transform))
    transform_lerp(&a->transform, &b->transform, fraction(a, b, p), &s->transform);
  else if (a || b)
    s->transform = (a ? a : b)->transform;
  if (a || b) {
    // A list copied straight from a stop has not had its count bounded yet.
    s->transform.count = op_count(&s->transform);
    s->has_transform = 1;
  }

  bracket(set, p, [](const kx_keyframe_stop *k) { return k->has_color != 0; }, &a, &b);
  if (a || b) {
    s->color = a && b ? color_lerp(a->color, b->color, fraction(a, b, p)) : (a ? a : b)->color;
    s->has_color = 1;
  }

  bracket(set, p, [](const kx_keyframe_stop *k) { return k->has_background != 0; }, &a, &b);
  if (a || b) {
    s->background = a && b ? color_lerp(a->background, b->background, fraction(a, b, p))
                           : (a ? a : b)->background;
    s->has_background = 1;
  }
}

// Text after the number or "%" is ignored, and whitespace may precede the "%". "50%" gives 0.5,
// and "150%" gives 1.
int anim_parse_opacity(const char *text, double *out) {
  if (!text)
    return 0;
  const char *p = text;
  const char *end = text + strlen(text);
  p = css_skip_ws(p, end);
  double number;
  if (!css_read_number(&p, end, &number))
    return 0;
  p = css_skip_ws(p, end);
  if (p < end && *p == '%')
    number /= 100;
  *out = clamp01(number);
  return 1;
}
