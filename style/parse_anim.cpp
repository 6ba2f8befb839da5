// The transition and animation list grammars.
#include "style/props.h"

#include <string.h>

namespace {

// The timing functions written with arguments; `steps` tells them apart.
const struct {
  // Holds the opening parenthesis too, so that adding its length to a match lands on the first
  // argument.
  const char *prefix;
  int steps;
} kTimingFunctions[] = {{"steps(", 1}, {"cubic-bezier(", 0}};

// Finds "prefix" (any case) followed by a ")" in the item; returns the
// position of the name and writes the ")" position, or NULL.
char *find_function(char *item, const char *prefix, char **close) {
  // The match may start anywhere in the item, and the first ")" after the prefix ends the
  // arguments.
  size_t n = strlen(prefix);
  for (char *p = item; *p; p++) {
    if (g_ascii_strncasecmp(p, prefix, n) == 0) {
      char *c = strchr(p + n, ')');
      if (!c)
        return NULL;
      *close = c;
      return p;
    }
  }
  return NULL;
}

// Reads one argument from a stripped copy; text that css_read_number rejects counts as 0.
double arg_number(const char *text) {
  char *t = g_strstrip(g_strdup(text));
  const char *p = t;
  double number = 0;
  if (!css_read_number(&p, p + strlen(p), &number))
    number = 0;
  g_free(t);
  return number;
}

// Reads a steps() or cubic-bezier() in the item into the timing and blanks
// its text so that the word reader does not see it.
void extract_timing_function(char *item, kx_css_timing *timing) {
  for (const auto &fn : kTimingFunctions) {
    char *close = NULL;
    char *start = find_function(item, fn.prefix, &close);
    if (!start)
      continue;
    // For "steps(4, end)" this is "4, end", which splits into "4" and " end"; the blank is why
    // each argument is stripped before use.
    char *args_text = g_strndup(start + strlen(fn.prefix), close - start - strlen(fn.prefix));
    char **args = g_strsplit(args_text, ",", -1);
    int n = (int)g_strv_length(args);
    if (fn.steps) {
      timing->kind = KX_TIMING_STEPS;
      timing->steps = 1;
      timing->step_position = 0;
      if (n >= 1) {
        char *count = g_strstrip(g_strdup(args[0]));
        long steps = strtol(count, NULL, 10);
        // strtol gives 0 for text without a number, so that case, like negative counts, ends as 1
        // step. The upper bound keeps the cast in range.
        timing->steps = steps < 2 ? 1 : (int32_t)MIN(steps, (long)G_MAXINT32);
        g_free(count);
      }
      if (n >= 2) {
        // Any other word, "end" included, leaves position 0, the same value "step-end" gets.
        char *pos = g_strstrip(g_strdup(args[1]));
        if (g_ascii_strcasecmp(pos, "jump-start") == 0 || g_ascii_strcasecmp(pos, "start") == 0)
          timing->step_position = 1;
        else if (g_ascii_strcasecmp(pos, "jump-none") == 0)
          timing->step_position = 2;
        else if (g_ascii_strcasecmp(pos, "jump-both") == 0)
          timing->step_position = 3;
        g_free(pos);
      }
    } else {
      timing->kind = KX_TIMING_CUBIC_BEZIER;
      timing->x1 = n > 0 ? arg_number(args[0]) : 0;
      timing->y1 = n > 1 ? arg_number(args[1]) : 0;
      timing->x2 = n > 2 ? arg_number(args[2]) : 0;
      timing->y2 = n > 3 ? arg_number(args[3]) : 0;
    }
    g_strfreev(args);
    g_free(args_text);
    // Runs after the arguments are copied out. Overwriting with spaces, ")" included, keeps the
    // item's length and terminator.
    memset(start, ' ', close - start + 1);
    return;
  }
}

// Overwrites every timing field, so a keyword replaces a function read earlier from the same item:
// "steps(4) ease" ends as plain ease.
void set_keyword_timing(kx_css_timing *t, kx_timing_kind kind, int32_t steps, int32_t position) {
  t->kind = kind;
  t->steps = steps;
  t->step_position = position;
  t->x1 = t->y1 = t->x2 = t->y2 = 0;
}

// Handles one word of an item; `times` counts the times read so far.
void read_word(const char *word, int is_animation, kx_css_anim_item *item, int *times) {
  const char *p = word;
  const char *end = word + strlen(word);
  double number;
  // On success p stands behind the number, and what remains is the unit: "200ms" gives 200, "0.3s"
  // gives 300.
  if (css_read_number(&p, end, &number)) {
    p = css_skip_ws(p, end);
    int is_time = 1;
    double ms = number * 1000;
    if (g_ascii_strcasecmp(p, "ms") == 0) {
      ms = number;
    } else if (*p == '\0' && is_animation && *times > 0) {
      // A bare number after a time is the repeat count: "1s 3" gives a duration of 1000 and 3
      // iterations. Negative input becomes 0, which keeps it distinct from the -1 stored for
      // "infinite".
      item->iterations = number <= 0 ? 0 : (int32_t)MIN(number, (double)G_MAXINT32);
      return;
    } else if (*p != '\0' && g_ascii_strcasecmp(p, "s") != 0) {
      is_time = 0;  // another suffix: read as a word below
    }
    // Order decides the meaning: "200ms 1s" is a duration of 200 and a delay of 1000.
    if (is_time) {
      if (*times == 0)
        item->duration = ms;
      else
        item->delay = ms;
      (*times)++;
      return;
    }
  }
  static const struct {
    const char *word;
    kx_timing_kind kind;
  } timings[] = {{"linear", KX_TIMING_LINEAR},
                 {"ease", KX_TIMING_EASE},
                 {"ease-in", KX_TIMING_EASE_IN},
                 {"ease-out", KX_TIMING_EASE_OUT},
                 {"ease-in-out", KX_TIMING_EASE_IN_OUT}};
  if (g_ascii_strcasecmp(word, "infinite") == 0) {
    item->iterations = -1;
    return;
  }
  // Keywords are tested before names, so an animation called "linear" is read as a timing.
  for (const auto &t : timings) {
    if (g_ascii_strcasecmp(word, t.word) == 0) {
      set_keyword_timing(&item->timing, t.kind, 0, 0);
      return;
    }
  }
  if (g_ascii_strcasecmp(word, "step-start") == 0) {
    set_keyword_timing(&item->timing, KX_TIMING_STEPS, 1, 1);
    return;
  }
  if (g_ascii_strcasecmp(word, "step-end") == 0) {
    set_keyword_timing(&item->timing, KX_TIMING_STEPS, 1, 0);
    return;
  }
  // Sets nothing: a transition item keeps KX_ANIM_NONE unless another word names a property, and
  // an animation item gets no name from it.
  if (g_ascii_strcasecmp(word, "none") == 0)
    return;
  if (is_animation) {
    static const char *const directions[] = {"reverse", "alternate", "alternate-reverse"};
    static const char *const fills[] = {"forwards", "backwards", "both"};
    // Both tables have three entries and share the index. The stored value is the position plus
    // one ("alternate" is 2), leaving 0 for an item without such a word, so reordering a table
    // changes the results.
    for (int i = 0; i < 3; i++) {
      if (g_ascii_strcasecmp(word, directions[i]) == 0) {
        item->direction = i + 1;
        return;
      }
      if (g_ascii_strcasecmp(word, fills[i]) == 0) {
        item->fill_mode = i + 1;
        return;
      }
    }
    // The first word nothing else claimed becomes the name, and later ones are ignored. It is
    // copied because parse_item frees the word.
    if (!item->name)
      item->name = g_strdup(word);
    return;
  }
  static const struct {
    const char *word;
    kx_anim_prop prop;
  } props[] = {{"opacity", KX_ANIM_OPACITY},
               {"transform", KX_ANIM_TRANSFORM},
               {"color", KX_ANIM_COLOR},
               {"background-color", KX_ANIM_BACKGROUND_COLOR},
               {"background", KX_ANIM_BACKGROUND_COLOR},
               {"all", KX_ANIM_ALL}};
  // An unlisted property changes nothing, so "width 1s" stays KX_ANIM_NONE and parse_anim_value
  // drops it.
  for (const auto &pr : props) {
    if (g_ascii_strcasecmp(word, pr.word) == 0) {
      item->property = pr.prop;
      return;
    }
  }
}

// Modifies the text, so the caller must pass a writable copy. The item's old contents are
// overwritten without being freed.
void parse_item(char *text, int is_animation, kx_css_anim_item *item) {
  *item = {};
  item->property = is_animation ? KX_ANIM_ALL : KX_ANIM_NONE;
  item->timing.kind = KX_TIMING_EASE;
  item->iterations = 1;
  // Must come before the word loop, which would otherwise meet the function's text and could
  // overwrite the timing.
  extract_timing_function(text, &item->timing);
  int times = 0;
  const char *p = text, *end = text + strlen(text), *start, *stop;
  while (css_next_word(&p, end, &start, &stop)) {
    char *word = g_strndup(start, stop - start);
    read_word(word, is_animation, item, &times);
    g_free(word);
  }
}

}  // namespace

// The caller owns the result. NULL means empty input or no usable item, as opposed to the empty
// list returned for a transition's "none".
kx_css_value *parse_anim_value(const char *text, int is_animation) {
  if (!text || !*text)
    return NULL;
  kx_css_value *v = kx_css_value_new(KX_CSS_ANIM_LIST);
  // "none" is a valid empty list: it must be able to cancel an earlier one.
  if (!is_animation && g_ascii_strcasecmp(text, "none") == 0)
    return v;
  const char *end = text + strlen(text);
  const char *p = text;
  while (v->anims.count < KX_CSS_MAX_ANIM_ITEMS) {
    char found = 0;
    // Commas inside parentheses do not end an item, so "opacity 1s cubic-bezier(0, 0, 1, 1)" stays
    // one piece.
    const char *stop = css_scan_until(p, end, ",", &found);
    char *piece = css_trim_dup_range(p, stop);
    if (*piece) {
      kx_css_anim_item item;
      parse_item(piece, is_animation, &item);
      // The struct copy hands the name over to the list; a rejected item's name is freed here
      // instead.
      if (is_animation || item.property != KX_ANIM_NONE)
        v->anims.items[v->anims.count++] = item;
      else
        g_free(item.name);
    }
    g_free(piece);
    if (!found)
      break;
    p = stop + 1;
  }
  if (v->anims.count == 0) {
    kx_css_value_free(v);
    return NULL;
  }
  return v;
}
