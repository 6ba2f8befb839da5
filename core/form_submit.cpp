// Form submission: submit and reset triggers, radio groups, the chosen files
// of file inputs, the first invalid control, and the form data set encoded
// as application/x-www-form-urlencoded or multipart/form-data.
//
// Every walk here must reach every node of a subtree however deep the page
// nests it, so they use an explicit stack instead of recursion; none of them
// enters template contents, which are inert.
#include "core/kx_core.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "url/kx_url.h"

static int type_is(const char *type, const char *name) {
  return type && g_ascii_strcasecmp(type, name) == 0;
}

static const char *input_type(const kx_node *el) { return kx_element_get_attr(el, "type"); }

static int has_attr(const kx_node *el, const char *name) {
  return kx_element_get_attr(el, name) != NULL;
}

static int is_input_of_type(const kx_node *el, const char *type) {
  return kx_node_is_element_named(el, "input") && type_is(input_type(el), type);
}

// Visits the subtree of `start` in tree order, a node before its children,
// at any depth. Template contents are skipped: the children of a template
// element and template-content fragments hung below the start. `visit`
// answers 1 to stop; the node it stopped at is returned, else NULL.
template <typename Fn>
static kx_node *walk_subtree(kx_node *start, Fn visit) {
  if (!start) return NULL;
  std::vector<kx_node *> stack;
  stack.push_back(start);
  while (!stack.empty()) {
    kx_node *n = stack.back();
    stack.pop_back();
    if (visit(n)) return n;
    if (kx_node_is_element_named(n, "template")) continue;
    // Pushed last child first, so that the first child comes off next.
    for (kx_node *c = n->last_child; c; c = c->prev_sibling) {
      if (c->kind == KX_NODE_DOCUMENT && (c->flags & KX_NODE_TEMPLATE_CONTENT)) continue;
      // A frame's document of another origin holds no control of the
      // page's forms and radio groups, nor they of its.
      if (kx_node_is_frame_root(c)) continue;
      stack.push_back(c);
    }
  }
  return NULL;
}

// ---------------------------------------------------------------------------
// Triggers and radio groups

int kx_form_is_submit_trigger(const kx_node *element) {
  if (kx_node_is_element_named(element, "button")) {
    const char *type = input_type(element);
    return !type || type_is(type, "submit");
  }
  return is_input_of_type(element, "submit") || is_input_of_type(element, "image");
}

int kx_form_is_reset_trigger(const kx_node *element) {
  if (!kx_node_is_element_named(element, "button") && !kx_node_is_element_named(element, "input"))
    return 0;
  return type_is(input_type(element), "reset");
}

void kx_clear_radio_group(kx_node *node, kx_node *root, kx_node *owner, const char *name,
                          kx_node *radio) {
  if (!node || !name || !*name) return;
  walk_subtree(node, [&](kx_node *n) {
    if (n == radio || !is_input_of_type(n, "radio") || !kx_form_control_checked(n)) return 0;
    const char *other = kx_element_get_attr(n, "name");
    if (other && strcmp(other, name) == 0 && kx_form_owner(n, root) == owner)
      kx_form_control_set_checked(n, 0);
    return 0;
  });
}

void kx_clear_radio_group_for(kx_node *root, kx_node *radio) {
  if (!radio || radio->kind != KX_NODE_ELEMENT) return;
  // A radio without a name is a group of its own.
  const char *name = kx_element_get_attr(radio, "name");
  if (!name || !*name) return;
  kx_node *frame = kx_node_frame_root_of(radio);
  if (frame) root = frame;
  if (!root) root = kx_node_root(radio);
  kx_clear_radio_group(root, root, kx_form_owner(radio, root), name, radio);
}

// ---------------------------------------------------------------------------
// Engine-side records of file and image inputs. Keyed by node; the free hook
// registered before the first record drops a node's record when kx_node_free
// releases it, so no entry outlives its node. Never destroyed: a tree freed
// during process exit may still reach the table.

struct input_record {
  std::string path;  // chosen file; empty: none
  uint64_t choice = 0;  // number of the choice that set `path`
  double click_x = 0, click_y = 0;
};

static std::unordered_map<const kx_node *, input_record> &input_records() {
  static auto *table = new std::unordered_map<const kx_node *, input_record>();
  return *table;
}

static void record_node_freed(kx_node *node, void *) { kx_form_file_forget(node); }

// The table for code that adds records: registers the free hook first, once.
static std::unordered_map<const kx_node *, input_record> &input_records_for_writing() {
  static guint hook = 0;
  if (!hook) hook = kx_node_free_hook_add(record_node_freed, NULL);
  return input_records();
}

static const input_record *record_of(const kx_node *node) {
  auto &table = input_records();
  if (table.empty() || !node) return NULL;
  auto it = table.find(node);
  return it == table.end() ? NULL : &it->second;
}

// The chosen path of a file input (borrowed from the table), or NULL.
static const char *chosen_path(const kx_node *input) {
  const input_record *r = record_of(input);
  return r && !r->path.empty() ? r->path.c_str() : NULL;
}

static const char *base_name_of(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int kx_form_file_choose(kx_node *input, const char *path) {
  if (!is_input_of_type(input, "file")) return 0;
  static uint64_t choices = 0;
  auto &table = input_records_for_writing();
  if (path && *path) {
    table[input].path = path;
    table[input].choice = ++choices;
  } else {
    auto it = table.find(input);
    if (it != table.end()) {
      it->second.path.clear();
      it->second.choice = 0;
    }
  }
  return 1;
}

uint64_t kx_form_file_choice_id(const kx_node *input) {
  const input_record *r = record_of(input);
  return r && !r->path.empty() ? r->choice : 0;
}

char *kx_form_file_read(const kx_node *input, size_t *length) {
  if (length) *length = 0;
  const char *path = chosen_path(input);
  if (!path) return NULL;
  GStatBuf st;
  if (g_stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > KX_FORM_FILE_MAX_BYTES)
    return NULL;
  char *bytes = NULL;
  gsize n = 0;
  if (!g_file_get_contents(path, &bytes, &n, NULL)) return NULL;
  if (n > KX_FORM_FILE_MAX_BYTES) {
    g_free(bytes);
    return NULL;
  }
  if (length) *length = n;
  return bytes;
}

int kx_form_file_has_choice(const kx_node *input) { return chosen_path(input) != NULL; }

char *kx_form_file_chosen_name(const kx_node *input) {
  const char *path = chosen_path(input);
  return path ? g_strdup(base_name_of(path)) : NULL;
}

void kx_form_file_forget(const kx_node *node) {
  auto &table = input_records();
  if (!table.empty() && node) table.erase(node);
}

void kx_form_image_click(kx_node *input, double x, double y) {
  if (!kx_node_is_element_named(input, "input")) return;
  input_record &r = input_records_for_writing()[input];
  r.click_x = isfinite(x) && x > 0 ? x : 0;
  r.click_y = isfinite(y) && y > 0 ? y : 0;
}

// ---------------------------------------------------------------------------
// Byte encoders

void kx_form_urlencoded_append(GString *string, const char *text) {
  if (!string || !text) return;
  static const char hex[] = "0123456789ABCDEF";
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
    unsigned char c = *p;
    if (g_ascii_isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      g_string_append_c(string, (char)c);
    } else if (c == ' ') {
      g_string_append_c(string, '+');
    } else {
      g_string_append_c(string, '%');
      g_string_append_c(string, hex[c >> 4]);
      g_string_append_c(string, hex[c & 15]);
    }
  }
}

void kx_form_urlencoded_append_pair(GString *string, int *first, const char *name,
                                    const char *value) {
  if (!string || !first || !name) return;
  if (!*first) g_string_append_c(string, '&');
  *first = 0;
  kx_form_urlencoded_append(string, name);
  g_string_append_c(string, '=');
  kx_form_urlencoded_append(string, value);
}

void kx_multipart_quote_field(GString *string, const char *text) {
  if (!string || !text) return;
  for (const char *p = text; *p; p++) {
    if (*p == '"')
      g_string_append(string, "%22");
    else if (*p == '\r')
      g_string_append(string, "%0D");
    else if (*p == '\n')
      g_string_append(string, "%0A");
    else
      g_string_append_c(string, *p);
  }
}

char *kx_multipart_boundary(void) {
  guint32 words[4];
  if (!kx_security_csprng_fill(words, sizeof words))
    for (guint32 &w : words) w = g_random_int();
  return g_strdup_printf("----KestravaFormBoundary%08x%08x%08x%08x", words[0], words[1], words[2],
                         words[3]);
}

static void multipart_disposition(GString *string, const char *boundary, const char *name) {
  g_string_append_printf(string, "--%s\r\nContent-Disposition: form-data; name=\"",
                         boundary ? boundary : "");
  kx_multipart_quote_field(string, name);
  g_string_append_c(string, '"');
}

void multipart_append_field(GString *string, const char *boundary, const char *name,
                            const char *value) {
  if (!string) return;
  multipart_disposition(string, boundary, name);
  g_string_append(string, "\r\n\r\n");
  if (value) g_string_append(string, value);
  g_string_append(string, "\r\n");
}

// Reads a chosen file whole into `out`: only a regular file of at most
// KX_FORM_FILE_MAX_BYTES. A device, FIFO or directory is refused before it
// is opened (reading /dev/zero would never end, a FIFO would block), and the
// type is checked again on the open descriptor in case the path changed in
// between. Returns 1, or 0 with `out` unspecified.
static int read_chosen_file(const char *path, std::string *out) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;
  int ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
           st.st_size <= (off_t)KX_FORM_FILE_MAX_BYTES;
  out->clear();
  if (ok) out->reserve((size_t)st.st_size);
  char buffer[65536];
  while (ok) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = 0;
    if (n <= 0) break;
    // The file may have grown since fstat.
    if (out->size() + (size_t)n > (size_t)KX_FORM_FILE_MAX_BYTES) ok = 0;
    if (ok) out->append(buffer, (size_t)n);
  }
  close(fd);
  return ok;
}

static char *guess_mime_type(const char *path, const std::string &data) {
  size_t sniff = data.size() < 4096 ? data.size() : 4096;
  char *type = g_content_type_guess(path, (const guchar *)data.data(), sniff, NULL);
  char *mime = type ? g_content_type_get_mime_type(type) : NULL;
  g_free(type);
  if (mime && *mime) return mime;
  g_free(mime);
  return g_strdup("application/octet-stream");
}

int multipart_append_file(GString *string, const char *boundary, const char *name,
                          const char *path) {
  if (!string) return 0;
  if (!path || !*path) {
    multipart_disposition(string, boundary, name);
    g_string_append(string,
                    "; filename=\"\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n");
    return 1;
  }
  std::string data;
  if (!read_chosen_file(path, &data)) return 0;
  char *mime = guess_mime_type(path, data);
  multipart_disposition(string, boundary, name);
  g_string_append(string, "; filename=\"");
  kx_multipart_quote_field(string, base_name_of(path));
  g_string_append_printf(string, "\"\r\nContent-Type: %s\r\n\r\n", mime);
  g_string_append_len(string, data.data(), (gssize)data.size());
  g_string_append(string, "\r\n");
  g_free(mime);
  return 1;
}

// ---------------------------------------------------------------------------
// The form data set

static int is_control(const kx_node *el) {
  return kx_node_is_element_named(el, "input") || kx_node_is_element_named(el, "textarea") ||
         kx_node_is_element_named(el, "select") || kx_node_is_element_named(el, "button");
}

static int takes_part(kx_node *el, kx_node *form, kx_node *root) {
  if (!is_control(el)) return 0;
  const char *name = kx_element_get_attr(el, "name");
  if (!name || !*name || kx_element_effectively_disabled(el)) return 0;
  return kx_form_owner(el, root) == form;
}

static int optgroup_disabled(const kx_node *group) {
  return kx_node_is_element_named(group, "optgroup") &&
         (has_attr(group, "disabled") || kx_element_effectively_disabled(group));
}

GPtrArray *form_selected_options(kx_node *select) {
  GPtrArray *out = g_ptr_array_new();
  if (!select) return out;
  if (!has_attr(select, "multiple")) {
    kx_node *chosen = kx_select_chosen_option(select);
    if (!chosen || kx_element_effectively_disabled(chosen)) return out;
    for (kx_node *p = chosen->parent; p && p != select; p = p->parent)
      if (optgroup_disabled(p)) return out;
    g_ptr_array_add(out, chosen);
    return out;
  }
  auto take = [&](kx_node *option) {
    if (kx_node_is_element_named(option, "option") && kx_option_selected(option) &&
        !kx_element_effectively_disabled(option))
      g_ptr_array_add(out, option);
  };
  for (kx_node *c = select->first_child; c; c = c->next_sibling) {
    if (kx_node_is_element_named(c, "option")) {
      take(c);
    } else if (kx_node_is_element_named(c, "optgroup") && !optgroup_disabled(c)) {
      for (kx_node *o = c->first_child; o; o = o->next_sibling) take(o);
    }
  }
  return out;
}

// Calls emit(name, value, file) for each entry a taking-part control adds;
// `file` is set for the file entry of a file input (value NULL then).
template <typename Emit>
static void control_entries(kx_node *el, kx_node *submitter, Emit emit) {
  const char *name = kx_element_get_attr(el, "name");
  const char *value = kx_element_get_attr(el, "value");
  if (kx_node_is_element_named(el, "textarea")) {
    char *text = kx_form_control_value_dup(el);
    emit(name, text, 0);
    g_free(text);
  } else if (kx_node_is_element_named(el, "select")) {
    GPtrArray *options = form_selected_options(el);
    for (guint i = 0; i < options->len; i++) {
      char *v = kx_option_value_dup((kx_node *)options->pdata[i]);
      emit(name, v, 0);
      g_free(v);
    }
    g_ptr_array_free(options, TRUE);
  } else if (kx_node_is_element_named(el, "button")) {
    // A button without a value sends the empty string, never its label.
    const char *type = input_type(el);
    if (el == submitter && (!type || type_is(type, "submit"))) emit(name, value ? value : "", 0);
  } else {
    const char *type = input_type(el);
    if (type_is(type, "checkbox") || type_is(type, "radio")) {
      if (kx_form_control_checked(el)) emit(name, value ? value : "on", 0);
    } else if (type_is(type, "submit")) {
      if (el == submitter) emit(name, value ? value : "Submit", 0);
    } else if (type_is(type, "image")) {
      if (el != submitter) return;
      // The activation point, in whole CSS px.
      const input_record *r = record_of(el);
      char *nx = g_strconcat(name, ".x", NULL), *ny = g_strconcat(name, ".y", NULL);
      char vx[32], vy[32];
      g_snprintf(vx, sizeof vx, "%.0f", r ? floor(fmin(r->click_x, 1e15)) : 0.0);
      g_snprintf(vy, sizeof vy, "%.0f", r ? floor(fmin(r->click_y, 1e15)) : 0.0);
      emit(nx, vx, 0);
      emit(ny, vy, 0);
      g_free(nx);
      g_free(ny);
    } else if (type_is(type, "button") || type_is(type, "reset")) {
      return;
    } else if (type_is(type, "file")) {
      emit(name, NULL, 1);
    } else {
      char *current = kx_form_control_value_dup(el);
      emit(name, current, 0);
      g_free(current);
    }
  }
}

void kx_form_collect_inputs(kx_node *form, kx_node *node, kx_node *root, GString *string,
                            int *first, kx_node *submitter) {
  if (!form || !string) return;
  int local_first = 1;
  if (!first) first = &local_first;
  walk_subtree(node ? node : form, [&](kx_node *el) {
    if (!takes_part(el, form, root)) return 0;
    control_entries(el, submitter, [&](const char *name, const char *value, int file) {
      if (!file) kx_form_urlencoded_append_pair(string, first, name, value);
    });
    return 0;
  });
}

int kx_form_collect_multipart(kx_node *form, kx_node *node, kx_node *root, GString *string,
                              const char *boundary, kx_node *submitter) {
  if (!form || !string) return 0;
  int left_out = 0;
  walk_subtree(node ? node : form, [&](kx_node *el) {
    if (!takes_part(el, form, root)) return 0;
    control_entries(el, submitter, [&](const char *name, const char *value, int file) {
      if (!file)
        multipart_append_field(string, boundary, name, value);
      else if (!multipart_append_file(string, boundary, name, chosen_path(el)))
        left_out++;
    });
    return 0;
  });
  return left_out;
}

int kx_form_has_file_upload(kx_node *form, kx_node *node, kx_node *root) {
  if (!form) return 0;
  kx_node *hit = walk_subtree(node ? node : form, [&](kx_node *el) {
    return is_input_of_type(el, "file") && kx_form_file_has_choice(el) &&
           !kx_element_effectively_disabled(el) && kx_form_owner(el, root) == form;
  });
  return hit != NULL;
}

// ---------------------------------------------------------------------------
// Interactive validation

int kx_value_matches_type(const kx_node *input, const char *value, const char *type) {
  if (!value || !*value || !type) return 1;
  if (type_is(type, "email")) return kx_input_email_value_valid(input, value);
  if (type_is(type, "url")) return kx_url_is_valid_absolute(value) ? 1 : 0;
  if (kx_input_type_has_number_value(type)) return kx_input_value_to_number(type, value, NULL);
  return 1;
}

int kx_value_matches_range(const kx_node *input, const char *value) {
  int underflow = 0, overflow = 0;
  kx_input_value_range_state(input, value, &underflow, &overflow);
  return !underflow && !overflow;
}

static int input_exempt_from_validation(const kx_node *el) {
  static const char *const exempt[] = {"submit", "button", "reset", "image", "hidden", NULL};
  if (!kx_node_is_element_named(el, "input")) return 0;
  for (const char *const *t = exempt; *t; t++)
    if (type_is(input_type(el), *t)) return 1;
  return 0;
}

// The value a control is validated with (owned).
static char *validation_value(kx_node *el) {
  if (kx_node_is_element_named(el, "textarea")) return kx_form_control_value_dup(el);
  if (kx_node_is_element_named(el, "select")) {
    GPtrArray *options = form_selected_options(el);
    char *v = options->len ? kx_option_value_dup((kx_node *)options->pdata[0]) : g_strdup("");
    g_ptr_array_free(options, TRUE);
    return v;
  }
  // A file input's value is its chosen file, which the document never holds.
  if (type_is(input_type(el), "file")) {
    char *name = kx_form_file_chosen_name(el);
    return name ? name : g_strdup("");
  }
  return kx_form_control_value_dup(el);
}

static int control_invalid(kx_node *el, kx_node *root) {
  if (kx_form_control_custom_validity(el)) return 1;
  char *value = validation_value(el);
  int invalid = 0;
  if (kx_form_control_supports_required(el) && has_attr(el, "required") &&
      kx_form_control_value_missing(el, value, root))
    invalid = 1;
  if (!invalid && *value) {
    if (kx_node_is_element_named(el, "input")) {
      const char *type = input_type(el);
      if ((kx_input_type_supports_text_constraints(type) &&
           !kx_value_matches_pattern(value, kx_element_get_attr(el, "pattern"))) ||
          !kx_value_matches_type(el, value, type) || !kx_value_matches_range(el, value) ||
          kx_input_value_step_mismatch(el, value))
        invalid = 1;
    }
    if (!invalid && (kx_form_control_too_short(el, value) || kx_form_control_too_long(el, value)))
      invalid = 1;
  }
  g_free(value);
  return invalid;
}

kx_node *kx_form_first_invalid(kx_node *form, kx_node *node, kx_node *root) {
  if (!form) return NULL;
  return walk_subtree(node ? node : form, [&](kx_node *el) {
    if (!kx_node_is_element_named(el, "input") && !kx_node_is_element_named(el, "textarea") &&
        !kx_node_is_element_named(el, "select"))
      return 0;
    if (input_exempt_from_validation(el) || kx_element_effectively_disabled(el) ||
        kx_form_control_readonly_bars_validation(el) || kx_form_owner(el, root) != form)
      return 0;
    return control_invalid(el, root);
  });
}

// ---------------------------------------------------------------------------
// Submission attributes

const char *kx_form_submission_attr(const kx_node *form, const kx_node *submitter,
                                    const char *name) {
  if (!name) return NULL;
  if (submitter && submitter->kind == KX_NODE_ELEMENT) {
    char *own = g_strconcat("form", name, NULL);
    const char *value = kx_element_get_attr(submitter, own);
    g_free(own);
    if (value && *value) return value;
  }
  return form && form->kind == KX_NODE_ELEMENT ? kx_element_get_attr(form, name) : NULL;
}
