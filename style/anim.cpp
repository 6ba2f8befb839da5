// The animation state of a page: keyframe sets loaded from its sheets,
// per-element transitions and keyframe animations started by style changes,
// and the tick that advances them.
#include "style/anim.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "style/cascade.h"
#include "style/props.h"

namespace {

// States leaving the active set per tick; the rest leave on later ticks.
enum { kMaxRemovedPerTick = 64 };

void keyframes_free(void *record) {
  kx_anim_keyframes *set = (kx_anim_keyframes *)record;
  if (!set)
    return;
  g_free(set->name);
  g_free(set->stops);
  g_free(set);
}

void state_free_cb(void *record) { kx_anim_state_free((kx_anim_state *)record); }

double elapsed_ms(int64_t now, int64_t start, double delay) {
  return (double)(now - start) / 1000.0 - delay;
}

// A channel that starts while idle takes one unit of the running count;
// returns 0 (nothing may start) when the page is at its limit.
int take_channel(kx_anim *anim) {
  if (anim->running >= KX_ANIM_MAX_RUNNING)
    return 0;
  anim->running++;
  return 1;
}

void give_channel(kx_anim *anim) {
  if (anim->running > 0)
    anim->running--;
}

// ---------------------------------------------------------------------------
// Debug lines (KX_ANIM_DEBUG)
// ---------------------------------------------------------------------------

int debug_on(void) { return g_getenv("KX_ANIM_DEBUG") != NULL; }

// "<name id=... class=...>" of the element.
char *element_label(const kx_node *node) {
  const char *id = kx_element_get_attr(node, "id");
  const char *cls = kx_element_get_attr(node, "class");
  return g_strdup_printf("<%s id=%s class=%s>", node->name ? node->name : "?", id ? id : "",
                         cls ? cls : "");
}

// Numbers in the lines do not follow the locale's decimal separator.
const char *fmt(char *buf, size_t size, const char *format, double v) {
  return g_ascii_formatd(buf, (int)size, format, v);
}

void debug_opacity(const kx_node *node, double from, double to, double duration) {
  char *label = element_label(node);
  char a[G_ASCII_DTOSTR_BUF_SIZE], b[G_ASCII_DTOSTR_BUF_SIZE], d[G_ASCII_DTOSTR_BUF_SIZE];
  fprintf(stderr, "[anim] opacity transition %s %s->%s dur=%sms\n", label,
          fmt(a, sizeof a, "%.2f", from), fmt(b, sizeof b, "%.2f", to),
          fmt(d, sizeof d, "%.0f", duration));
  g_free(label);
}

void debug_transform(const kx_node *node, int from_ops, int to_ops, double duration) {
  char *label = element_label(node);
  char d[G_ASCII_DTOSTR_BUF_SIZE];
  fprintf(stderr, "[anim] transform transition %s from(%d ops) to(%d ops) dur=%sms\n", label,
          from_ops, to_ops, fmt(d, sizeof d, "%.0f", duration));
  g_free(label);
}

void debug_keyframes(const kx_node *node, const char *name, double duration) {
  char *label = element_label(node);
  char d[G_ASCII_DTOSTR_BUF_SIZE];
  fprintf(stderr, "[anim] keyframe animation '%s' %s dur=%sms\n", name, label,
          fmt(d, sizeof d, "%.0f", duration));
  g_free(label);
}

// ---------------------------------------------------------------------------
// Observing a style
// ---------------------------------------------------------------------------

const kx_css_anim_list *anim_list(const kx_css_value *value) {
  return value && value->kind == KX_CSS_ANIM_LIST ? &value->anims : NULL;
}

// The transition item of a property: the first that names it, else the
// first "all" item, else NULL.
const kx_css_anim_item *item_for(const kx_css_anim_list *list, int32_t prop) {
  if (!list)
    return NULL;
  int32_t n = CLAMP(list->count, 0, (int32_t)KX_CSS_MAX_ANIM_ITEMS);
  for (int32_t i = 0; i < n; i++) {
    if (list->items[i].property == prop)
      return &list->items[i];
  }
  for (int32_t i = 0; i < n; i++) {
    if (list->items[i].property == KX_ANIM_ALL)
      return &list->items[i];
  }
  return NULL;
}

int item_runs(const kx_css_anim_item *item) { return item && item->duration > 0; }

// Only elements with a transition list or a named animation get a state:
// the others can never animate, and a state is a few KB.
int wants_state(const kx_anim_inputs *in) {
  const kx_css_anim_list *transitions = anim_list(in->transition);
  const kx_css_anim_list *animations = anim_list(in->animation);
  return (transitions && transitions->count > 0) ||
         (animations && animations->count > 0 && animations->items[0].name);
}

// The computed opacity: a number, or a percentage of 1; 1 when unset.
double style_opacity(const kx_css_value *value) {
  double v = 1;
  if (value && value->kind == KX_CSS_LENGTH) {
    v = value->length.number;
    if (value->length.unit == KX_UNIT_PCT)
      v /= 100;
  }
  if (!(v > 0))
    return 0;
  return v < 1 ? v : 1;
}

void observe_opacity(kx_anim *anim, kx_anim_state *st, const kx_node *node, const kx_anim_inputs *in,
                     const kx_css_anim_list *transitions, int64_t now) {
  double next = style_opacity(in->opacity);
  kx_num_trans *t = &st->opacity;
  if (st->has_last_opacity && fabs(next - st->last_opacity) > 0.001) {
    const kx_css_anim_item *item = item_for(transitions, KX_ANIM_OPACITY);
    if (item_runs(item) && (t->active || take_channel(anim))) {
      t->from = t->active ? t->current : st->last_opacity;
      t->to = next;
      t->start = now;
      t->duration = item->duration;
      t->delay = item->delay;
      t->timing = item->timing;
      t->current = t->from;
      t->active = 1;
      if (debug_on())
        debug_opacity(node, t->from, t->to, t->duration);
    } else if (t->active) {
      // The value jumps: a transition toward the old value must not go on
      // showing it.
      t->active = 0;
      give_channel(anim);
    }
  }
  st->last_opacity = next;
  st->has_last_opacity = 1;
}

int transform_moved(const kx_css_transform_list *a, const kx_css_transform_list *b) {
  for (int32_t i = 0; i < a->count; i++) {
    if (fabs(a->ops[i].args[0] - b->ops[i].args[0]) > 0.001 ||
        fabs(a->ops[i].args[1] - b->ops[i].args[1]) > 0.001)
      return 1;
  }
  return 0;
}

void observe_transform(kx_anim *anim, kx_anim_state *st, const kx_node *node,
                       const kx_anim_inputs *in, const kx_css_anim_list *transitions, int64_t now) {
  const kx_css_transform_list *next =
      in->transform && in->transform->kind == KX_CSS_TRANSFORM ? &in->transform->transform : NULL;
  kx_transform_trans *t = &st->transform;
  if (next && st->has_last_transform) {
    int compatible = transforms_compatible(&st->last_transform, next);
    int changed = !compatible || transform_moved(&st->last_transform, next);
    const kx_css_anim_item *item = item_for(transitions, KX_ANIM_TRANSFORM);
    if (changed && compatible && item_runs(item) && (t->active || take_channel(anim))) {
      t->from = t->active ? t->current : st->last_transform;
      t->to = *next;
      t->start = now;
      t->duration = item->duration;
      t->delay = item->delay;
      t->timing = item->timing;
      t->current = t->from;
      t->active = 1;
      if (debug_on())
        debug_transform(node, t->from.count, t->to.count, t->duration);
    } else if (changed && t->active) {
      t->active = 0;  // jumps; see observe_opacity
      give_channel(anim);
    }
  }
  if (next) {
    st->last_transform = *next;
    st->last_transform.count = CLAMP(next->count, 0, (int32_t)KX_CSS_MAX_TRANSFORM_OPS);
    st->has_last_transform = 1;
  }
}

int color_differs(kx_css_rgba a, kx_css_rgba b) {
  return a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a;
}

void observe_color_chan(kx_anim *anim, kx_color_chan *ch, const kx_css_value *value,
                        const kx_css_anim_item *item, int64_t now) {
  if (!value || value->kind != KX_CSS_COLOR)
    return;
  kx_css_rgba next = value->color;
  if (ch->has_last && color_differs(ch->last, next)) {
    if (item_runs(item) && (ch->active || take_channel(anim))) {
      ch->from = ch->active ? ch->current : ch->last;
      ch->to = next;
      ch->current = ch->from;
      ch->start = now;
      ch->duration = item->duration;
      ch->delay = item->delay;
      ch->timing = item->timing;
      ch->active = 1;
    } else if (ch->active) {
      ch->active = 0;  // jumps; see observe_opacity
      give_channel(anim);
    }
  }
  ch->last = next;
  ch->has_last = 1;
}

void keyframes_stop(kx_anim *anim, kx_anim_state *st) {
  kx_keyframe_run *run = &st->keyframes;
  if (run->active)
    give_channel(anim);
  run->active = 0;
  run->finished = 0;
  g_free(run->name);
  run->name = NULL;
  kx_keyframe_samples *s = &st->samples;
  s->has_opacity = s->has_transform = s->has_color = s->has_background = 0;
}

// The key of a @keyframes set: its name for the page's sets, the frame
// root and the name for those of a frame's document of another origin,
// which are that document's alone.
char *keyframes_key(const kx_node *boundary, const char *name) {
  return boundary ? g_strdup_printf("%p\x1f%s", (const void *)boundary, name) : g_strdup(name);
}

void observe_keyframes(kx_anim *anim, kx_anim_state *st, const kx_node *node,
                       const kx_anim_inputs *in, int reduced, int64_t now) {
  const kx_css_anim_list *list = anim_list(in->animation);
  kx_keyframe_run *run = &st->keyframes;
  if (!list || list->count < 1) {
    keyframes_stop(anim, st);
    return;
  }
  if (reduced)
    return;  // a running animation keeps running, nothing new starts
  const kx_css_anim_item *item = &list->items[0];
  if (!item->name || !(item->duration > 0)) {
    // "animation: none" (or an animation that cannot run) ends the one that
    // was running.
    keyframes_stop(anim, st);
    return;
  }
  // The page's sets are loaded before its styles are observed. A name
  // without a set (or with an empty one) has nothing to show: it starts
  // nothing and would otherwise hold a running channel for ever.
  char *key = keyframes_key(kx_node_frame_root_of(node), item->name);
  const kx_anim_keyframes *set =
      (const kx_anim_keyframes *)g_hash_table_lookup(anim->keyframes, key);
  if (!set || set->stop_count < 1) {
    g_free(key);
    keyframes_stop(anim, st);
    return;
  }
  // The same animation, running or finished, is not started again by a
  // later style pass.
  if ((run->active || run->finished) && run->name && strcmp(run->name, key) == 0 &&
      run->duration == item->duration) {
    g_free(key);
    return;
  }
  if (!run->active && !take_channel(anim)) {
    g_free(key);
    return;
  }
  g_free(run->name);
  run->name = key;
  run->active = 1;
  run->finished = 0;
  run->start = now;
  run->duration = item->duration;
  run->delay = item->delay;
  run->iterations = item->iterations;
  run->direction = item->direction;
  run->fill_mode = item->fill_mode;
  run->timing = item->timing;
  kx_keyframe_samples *s = &st->samples;
  s->has_opacity = s->has_transform = s->has_color = s->has_background = 0;
  if (debug_on())
    debug_keyframes(node, run->name, run->duration);
}

int state_running(const kx_anim_state *st) {
  return st->opacity.active || st->transform.active || st->color.active ||
         st->background.active || st->keyframes.active;
}

void update_active_set(kx_anim *anim, kx_anim_state *st) {
  if (state_running(st))
    g_hash_table_add(anim->active, st);
  else
    g_hash_table_remove(anim->active, st);
}

// ---------------------------------------------------------------------------
// Ticking
// ---------------------------------------------------------------------------

enum phase { kBeforeDelay, kRunning, kEnded };

// Where a transition stands at `now`; while running, *eased is its eased
// progress (a cubic-bezier may overshoot 0..1).
phase transition_phase(int64_t now, int64_t start, double duration, double delay,
                       const kx_css_timing *timing, double *eased) {
  double e = elapsed_ms(now, start, delay);
  if (e < 0)
    return kBeforeDelay;
  if (e >= duration)
    return kEnded;
  *eased = timing_apply(timing, e / duration);
  return kRunning;
}

int advance_opacity(kx_anim *anim, kx_num_trans *t, int64_t now) {
  if (!t->active)
    return 0;
  double f = 0;
  switch (transition_phase(now, t->start, t->duration, t->delay, &t->timing, &f)) {
  case kBeforeDelay:
    t->current = t->from;
    break;
  case kEnded:
    t->current = t->to;
    t->active = 0;
    give_channel(anim);
    break;
  case kRunning:
    t->current = CLAMP(t->from + (t->to - t->from) * f, 0.0, 1.0);
    break;
  }
  return 1;
}

int advance_transform(kx_anim *anim, kx_transform_trans *t, int64_t now) {
  if (!t->active)
    return 0;
  double f = 0;
  switch (transition_phase(now, t->start, t->duration, t->delay, &t->timing, &f)) {
  case kBeforeDelay:
    t->current = t->from;
    break;
  case kEnded:
    t->current = t->to;
    t->active = 0;
    give_channel(anim);
    break;
  case kRunning:
    transform_lerp(&t->from, &t->to, f, &t->current);
    break;
  }
  return 1;
}

int advance_color_chan(kx_anim *anim, kx_color_chan *ch, int64_t now) {
  if (!ch->active)
    return 0;
  double f = 0;
  switch (transition_phase(now, ch->start, ch->duration, ch->delay, &ch->timing, &f)) {
  case kBeforeDelay:
    ch->current = ch->from;
    break;
  case kEnded:
    ch->current = ch->to;
    ch->active = 0;
    give_channel(anim);
    break;
  case kRunning:
    ch->current = color_lerp(ch->from, ch->to, f);
    break;
  }
  return 1;
}

int reversed_direction(int32_t direction) { return direction == 1 || direction == 3; }

void clear_samples(kx_anim_state *st) {
  kx_keyframe_samples *s = &st->samples;
  s->has_opacity = s->has_transform = s->has_color = s->has_background = 0;
}

// Returns 1 when the animation was sampled or ended in this tick.
int advance_keyframes(kx_anim *anim, kx_anim_state *st, int64_t now) {
  kx_keyframe_run *run = &st->keyframes;
  if (!run->active || !run->name)
    return 0;
  const kx_anim_keyframes *set =
      (const kx_anim_keyframes *)g_hash_table_lookup(anim->keyframes, run->name);
  if (!set || set->stop_count < 1)
    return 0;
  int backwards = run->fill_mode == 2 || run->fill_mode == 3;
  int forwards = run->fill_mode == 1 || run->fill_mode == 3;
  double e = elapsed_ms(now, run->start, run->delay);
  if (e < 0) {
    if (!backwards) {
      clear_samples(st);
      return 0;
    }
    anim_sample_at(st, set, reversed_direction(run->direction) ? 1 : 0);
    return 1;
  }
  double d = run->duration > 0 ? run->duration : 1;
  double i = floor(e / d);
  double n = run->iterations;
  int odd = fmod(i, 2.0) == 1.0;
  if (n < 0 || i < n) {
    double progress = fmod(e, d) / d;
    if (run->direction == 1 || (run->direction == 2 && odd) || (run->direction == 3 && !odd))
      progress = 1 - progress;
    anim_sample_at(st, set, progress);
    return 1;
  }
  // The iterations are over (at once for an iteration count of 0).
  run->active = 0;
  run->finished = 1;
  give_channel(anim);
  if (!forwards) {
    clear_samples(st);
    return 1;
  }
  double last;
  if (n == 0) {
    last = reversed_direction(run->direction) ? 1 : 0;
  } else {
    int even = fmod(n, 2.0) == 0.0;
    int at_start = run->direction == 1 || (run->direction == 2 && even) ||
                   (run->direction == 3 && !even);
    last = at_start ? 0 : 1;
  }
  anim_sample_at(st, set, last);
  return 1;
}

// Keyframe samples are shown while the animation runs and, with forwards
// fill, after it has finished.
int keyframes_showing(const kx_anim_state *st) {
  return st->keyframes.active || st->keyframes.finished;
}

kx_anim_state *state_of(kx_anim *anim, const kx_node *node) {
  if (!anim || !node)
    return NULL;
  return (kx_anim_state *)g_hash_table_lookup(anim->states, node);
}

// Gives back the state's running channels and takes it out of the active
// set; the caller then removes it from the states (which frees it).
void state_retire(kx_anim *anim, kx_anim_state *st) {
  int channels = st->opacity.active + st->transform.active + st->color.active +
                 st->background.active + st->keyframes.active;
  for (int i = 0; i < channels; i++)
    give_channel(anim);
  g_hash_table_remove(anim->active, st);
}

// A freed node's state must go with it: a new element allocated at the same
// address would otherwise take over its values and running transitions.
// 1 when the key names a set of the frame root `data`.
gboolean keyframes_of_frame(gpointer key, gpointer, gpointer data) {
  char *prefix = keyframes_key((const kx_node *)data, "");
  gboolean hit = g_str_has_prefix((const char *)key, prefix);
  g_free(prefix);
  return hit;
}

void node_freed(kx_node *node, void *user_data) {
  kx_anim *anim = (kx_anim *)user_data;
  // A frame's sets go with its document, so that no later document at the
  // same address finds them.
  if (kx_node_is_frame_root(node))
    g_hash_table_foreach_remove(anim->keyframes, keyframes_of_frame, node);
  if (g_hash_table_size(anim->states) == 0)
    return;
  kx_anim_state *st = (kx_anim_state *)g_hash_table_lookup(anim->states, node);
  if (!st)
    return;
  state_retire(anim, st);
  g_hash_table_remove(anim->states, node);
}

}  // namespace

// ---------------------------------------------------------------------------
// Life of the animation state
// ---------------------------------------------------------------------------

kx_anim *kx_anim_new(void) {
  kx_anim *anim = g_new0(kx_anim, 1);
  anim->states = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, state_free_cb);
  anim->active = g_hash_table_new(g_direct_hash, g_direct_equal);
  anim->keyframes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, keyframes_free);
  anim->running = 0;
  anim->free_hook = kx_node_free_hook_add(node_freed, anim);
  return anim;
}

void kx_anim_free(kx_anim *anim) {
  if (!anim)
    return;
  kx_node_free_hook_remove(anim->free_hook);
  g_hash_table_destroy(anim->active);
  g_hash_table_destroy(anim->states);
  g_hash_table_destroy(anim->keyframes);
  g_free(anim);
}

void kx_anim_state_free(kx_anim_state *state) {
  if (!state)
    return;
  g_free(state->keyframes.name);
  g_free(state);
}

void kx_anim_load_from_stylesheet(kx_anim *anim, const kx_style_env *env,
                                  const kx_stylesheet *sheet) {
  kx_anim_load_scoped(anim, env, sheet, NULL);
}

void kx_anim_load_scoped(kx_anim *anim, const kx_style_env *env, const kx_stylesheet *sheet,
                         const kx_node *scope) {
  if (!anim || !sheet || !sheet->keyframes)
    return;
  const kx_node *boundary = kx_node_frame_root_of(scope);
  for (guint i = 0; i < sheet->keyframes->len; i++) {
    const kx_anim_keyframes *src = &g_array_index(sheet->keyframes, kx_anim_keyframes, i);
    if (!src->name || !*src->name || !kx_css_media_conds_match(env, src->media_conds))
      continue;
    kx_anim_keyframes *copy = g_new0(kx_anim_keyframes, 1);
    copy->name = g_strdup(src->name);
    copy->stop_count = src->stops && src->stop_count > 0 ? src->stop_count : 0;
    copy->stops = copy->stop_count
                      ? (kx_keyframe_stop *)g_memdup2(src->stops,
                                                      sizeof(kx_keyframe_stop) * copy->stop_count)
                      : NULL;
    g_hash_table_replace(anim->keyframes, keyframes_key(boundary, src->name), copy);
  }
}

void anim_observe_inputs(kx_anim *anim, const kx_style_env *env, kx_node *node,
                         const kx_anim_inputs *in, int64_t now) {
  if (!anim || !node || !in)
    return;
  kx_anim_state *st = (kx_anim_state *)g_hash_table_lookup(anim->states, node);
  if (!st) {
    if (!wants_state(in))
      return;
    st = g_new0(kx_anim_state, 1);
    g_hash_table_insert(anim->states, node, st);
  }
  int reduced = kx_css_get_reduced_motion(env) == 1;
  // Values are recorded (and a change without a transition ends a running
  // one) even when the style has no transition list, so that a transition
  // list added later starts from the value last shown.
  const kx_css_anim_list *transitions = anim_list(in->transition);
  if (!reduced) {
    observe_opacity(anim, st, node, in, transitions, now);
    observe_transform(anim, st, node, in, transitions, now);
    observe_color_chan(anim, &st->color, in->color, item_for(transitions, KX_ANIM_COLOR), now);
    observe_color_chan(anim, &st->background, in->background_color,
                       item_for(transitions, KX_ANIM_BACKGROUND_COLOR), now);
  }
  observe_keyframes(anim, st, node, in, reduced, now);
  update_active_set(anim, st);
}

void kx_anim_observe(kx_anim *anim, const kx_style_env *env, kx_node *node, const kx_style *style,
                     int64_t now) {
  if (!anim || !node || !style)
    return;
  kx_anim_inputs in;
  in.transition = style->values[KX_PROP_TRANSITION];
  in.opacity = style->values[KX_PROP_OPACITY];
  in.transform = style->values[KX_PROP_TRANSFORM];
  in.color = style->values[KX_PROP_COLOR];
  in.background_color = style->values[KX_PROP_BACKGROUND_COLOR];
  in.animation = style->values[KX_PROP_ANIMATION];
  anim_observe_inputs(anim, env, node, &in, now);
}

void kx_anim_prune(kx_anim *anim, GHashTable *style_table) {
  if (!anim)
    return;
  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init(&iter, anim->states);
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    if (style_table && g_hash_table_contains(style_table, key))
      continue;
    state_retire(anim, (kx_anim_state *)value);
    g_hash_table_iter_remove(&iter);
  }
}

void kx_anim_rebase(kx_anim *anim, int64_t now) {
  if (!anim)
    return;
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init(&iter, anim->states);
  while (g_hash_table_iter_next(&iter, NULL, &value)) {
    kx_anim_state *st = (kx_anim_state *)value;
    st->opacity.start = now;
    st->transform.start = now;
    st->color.start = now;
    st->background.start = now;
    st->keyframes.start = now;
    // A finished animation runs again from its start.
    if (st->keyframes.finished && take_channel(anim)) {
      st->keyframes.finished = 0;
      st->keyframes.active = 1;
      clear_samples(st);
      g_hash_table_add(anim->active, st);
    }
  }
}

int kx_anim_tick(kx_anim *anim, int64_t now) {
  if (!anim || g_hash_table_size(anim->active) == 0)
    return 0;
  int animated = 0;
  kx_anim_state *idle[kMaxRemovedPerTick];
  int idle_count = 0;
  GHashTableIter iter;
  gpointer key;
  g_hash_table_iter_init(&iter, anim->active);
  while (g_hash_table_iter_next(&iter, &key, NULL)) {
    kx_anim_state *st = (kx_anim_state *)key;
    animated |= advance_opacity(anim, &st->opacity, now);
    animated |= advance_transform(anim, &st->transform, now);
    animated |= advance_color_chan(anim, &st->color, now);
    animated |= advance_color_chan(anim, &st->background, now);
    animated |= advance_keyframes(anim, st, now);
    if (!state_running(st) && idle_count < kMaxRemovedPerTick)
      idle[idle_count++] = st;
  }
  for (int i = 0; i < idle_count; i++)
    g_hash_table_remove(anim->active, idle[i]);
  return animated;
}

// ---------------------------------------------------------------------------
// Animated values
// ---------------------------------------------------------------------------

int kx_anim_get_opacity(kx_anim *anim, const kx_node *node, double *out) {
  kx_anim_state *st = state_of(anim, node);
  if (!st || !out)
    return 0;
  if (keyframes_showing(st) && st->samples.has_opacity) {
    *out = st->samples.opacity;
    return 1;
  }
  if (st->opacity.active) {
    *out = st->opacity.current;
    return 1;
  }
  return 0;
}

const kx_css_transform_list *kx_anim_get_transform(kx_anim *anim, const kx_node *node) {
  kx_anim_state *st = state_of(anim, node);
  if (!st)
    return NULL;
  if (keyframes_showing(st) && st->samples.has_transform)
    return &st->samples.transform;
  if (st->transform.active && st->transform.current.count > 0)
    return &st->transform.current;
  return NULL;
}

int kx_anim_get_color(kx_anim *anim, const kx_node *node, int code, kx_css_rgba *out) {
  kx_anim_state *st = state_of(anim, node);
  if (!st || !out)
    return 0;
  const kx_color_chan *ch;
  int sampled;
  kx_css_rgba sample;
  if (code == KX_ANIM_COLOR) {
    ch = &st->color;
    sampled = st->samples.has_color;
    sample = st->samples.color;
  } else if (code == KX_ANIM_BACKGROUND_COLOR) {
    ch = &st->background;
    sampled = st->samples.has_background;
    sample = st->samples.background;
  } else {
    return 0;
  }
  if (keyframes_showing(st) && sampled) {
    *out = sample;
    return 1;
  }
  if (ch->active) {
    *out = ch->current;
    return 1;
  }
  return 0;
}
