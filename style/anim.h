// The state behind the animation calls of style/kx_style.h (transitions
// and keyframe animations of opacity, transform, color and
// background-color): one record per animated element, and the sampling and
// easing helpers the animation files share.
//
// Times: clock values are monotonic microseconds as given by the caller
// (g_get_monotonic_time); durations and delays are milliseconds.
//
// Ownership words as in style/kx_style.h. Main thread only; no locks.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "core/kx_core.h"
#include "style/kx_style.h"
#include "style/sheet.h"  // kx_keyframe_stop, kx_anim_keyframes, kx_stylesheet


// Channels running over the whole page; a change beyond this jumps.
enum { KX_ANIM_MAX_RUNNING = 64 };

// One colour channel (color or background-color).
struct kx_color_chan {
  int32_t has_last;
  kx_css_rgba last;  // the value seen at the last observation
  int32_t active;
  kx_css_rgba from, to;
  int64_t start;     // us
  double duration;   // ms
  double delay;      // ms
  kx_css_timing timing;
  kx_css_rgba current;
};

// A running opacity transition.
struct kx_num_trans {
  int32_t active;
  double from, to;
  int64_t start;
  double duration, delay;
  kx_css_timing timing;
  double current;
};

// A running transform transition.
struct kx_transform_trans {
  int32_t active;
  kx_css_transform_list from, to;
  int64_t start;
  double duration, delay;
  kx_css_timing timing;
  kx_css_transform_list current;
};

// The element's keyframe animation. `finished` marks one that ran its
// iterations to the end: it keeps its name (so that later style passes do
// not replay it) and, with forwards fill, its final samples.
struct kx_keyframe_run {
  int32_t active;
  char *name;        // owned
  int64_t start;
  double duration, delay;
  int32_t iterations;  // -1 infinite
  int32_t direction;   // 0 normal, 1 reverse, 2 alternate, 3 alternate-reverse
  int32_t fill_mode;   // 0 none, 1 forwards, 2 backwards, 3 both
  kx_css_timing timing;
  int32_t finished;
};

// The keyframe animation's values at its last sample.
struct kx_keyframe_samples {
  int32_t has_opacity;
  double opacity;
  int32_t has_transform;
  kx_css_transform_list transform;
  int32_t has_color;
  kx_css_rgba color;
  int32_t has_background;
  kx_css_rgba background;
};

// One element's animation state: one fixed-size record, zero-filled when
// created, made only for elements whose style has a transition list or a
// named animation.
struct kx_anim_state {
  int32_t has_last_opacity;
  double last_opacity;
  int32_t has_last_transform;
  kx_css_transform_list last_transform;
  kx_color_chan color;
  kx_color_chan background;
  kx_num_trans opacity;
  kx_transform_trans transform;
  kx_keyframe_run keyframes;
  kx_keyframe_samples samples;
};

// Frees one element's state and its animation name.
void kx_anim_state_free(kx_anim_state *state);

// ---------------------------------------------------------------------------
// Inside the style library
// ---------------------------------------------------------------------------

// The computed values kx_anim_observe reads from a style (each may be NULL).
struct kx_anim_inputs {
  const kx_css_value *transition;
  const kx_css_value *opacity;
  const kx_css_value *transform;
  const kx_css_value *color;
  const kx_css_value *background_color;
  const kx_css_value *animation;
};
// kx_anim_observe on values already taken from a style.
void anim_observe_inputs(kx_anim *anim, const kx_style_env *env, kx_node *node,
                         const kx_anim_inputs *inputs, int64_t now);

// The eased progress of a timing function at t: 0 at and before 0, 1 at and
// after 1 (a cubic-bezier may leave 0..1 in between).
double timing_apply(const kx_css_timing *timing, double t);
// 1 when both lists have the same count and the same functions in order.
int transforms_compatible(const kx_css_transform_list *a, const kx_css_transform_list *b);
// Writes into `out` the lists a and b mixed by fraction f: the count, kinds
// and percent flags of a, each of the six numbers moved from a toward b.
void transform_lerp(const kx_css_transform_list *a, const kx_css_transform_list *b, double f,
                    kx_css_transform_list *out);
// One colour moved from a toward b by fraction f, each byte rounded.
kx_css_rgba color_lerp(kx_css_rgba a, kx_css_rgba b, double f);
// Samples the set at the animation's progress (0..1, before its timing
// function) into the state's samples.
void anim_sample_at(kx_anim_state *state, const kx_anim_keyframes *keyframes, double progress);
// An opacity text as a keyframe or a style declares it: a number, or a
// percentage (50% is 0.5), read with "." as the decimal point whatever the
// locale, clamped to 0..1; returns 1, or 0 (out untouched) when the text does
// not begin with a number.
int anim_parse_opacity(const char *text, double *out);
