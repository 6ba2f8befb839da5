// Property names, their ids and the name lookup with legacy, vendor and
// logical aliases. Lookups go through one hash table built on first use.
#include "style/props.h"

#include <string>
#include <string_view>
#include <unordered_map>

// This array and kPropInitial expand the same list, so one index fits both. The position in the
// list must equal the property's id.
const char *const kProp[KX_PROP_COUNT] = {
#define X(id, name, inherit, initial, keywords) name,
    KX_PROP_LIST(X)
#undef X
};

const char *const kPropInitial[KX_PROP_COUNT] = {
#define X(id, name, inherit, initial, keywords) initial,
    KX_PROP_LIST(X)
#undef X
};

namespace {

// Aliases name their target by id, so they need no name lookup while the tables are built.
struct name_id {
  const char *name;
  int id;
};

// Legacy and vendor-prefixed spellings of properties we know.
const name_id kPropAlias[] = {
    {"word-wrap", KX_PROP_OVERFLOW_WRAP},
    {"line-clamp", KX_PROP_WEBKIT_LINE_CLAMP},
    {"text-wrap", KX_PROP_WHITE_SPACE},
    {"text-wrap-mode", KX_PROP_WHITE_SPACE},
    {"-webkit-mask-image", KX_PROP_MASK_IMAGE},
    {"-webkit-mask", KX_PROP_MASK_IMAGE},
    {"mask", KX_PROP_MASK_IMAGE},
    {"-webkit-background-clip", KX_PROP_BACKGROUND_CLIP},
    {"-webkit-appearance", KX_PROP_APPEARANCE},
    {"-moz-appearance", KX_PROP_APPEARANCE},
    // text-decoration holds the line keywords only; its other parts are
    // properties of their own.
    {"text-decoration-line", KX_PROP_TEXT_DECORATION},
};

// The physical name must be spelled exactly as in kProp, because linear_index resolves it to an id
// and gives -1 for a name it cannot find.
struct logical_alias {
  const char *logical;
  const char *physical;
};

// Logical longhands map to fixed physical sides, as for horizontal
// left-to-right text.
const logical_alias kLogicalAlias[] = {
    {"margin-block-start", "margin-top"},
    {"margin-block-end", "margin-bottom"},
    {"margin-inline-start", "margin-left"},
    {"margin-inline-end", "margin-right"},
    {"padding-block-start", "padding-top"},
    {"padding-block-end", "padding-bottom"},
    {"padding-inline-start", "padding-left"},
    {"padding-inline-end", "padding-right"},
    {"border-block-start-width", "border-top-width"},
    {"border-block-end-width", "border-bottom-width"},
    {"border-inline-start-width", "border-left-width"},
    {"border-inline-end-width", "border-right-width"},
    {"border-block-start-style", "border-top-style"},
    {"border-block-end-style", "border-bottom-style"},
    {"border-inline-start-style", "border-left-style"},
    {"border-inline-end-style", "border-right-style"},
    {"border-block-start-color", "border-top-color"},
    {"border-block-end-color", "border-bottom-color"},
    {"border-inline-start-color", "border-left-color"},
    {"border-inline-end-color", "border-right-color"},
    {"border-start-start-radius", "border-top-left-radius"},
    {"border-start-end-radius", "border-top-right-radius"},
    {"border-end-start-radius", "border-bottom-left-radius"},
    {"border-end-end-radius", "border-bottom-right-radius"},
    {"inset-block-start", "top"},
    {"inset-block-end", "bottom"},
    {"inset-inline-start", "left"},
    {"inset-inline-end", "right"},
    {"block-size", "height"},
    {"inline-size", "width"},
    {"min-block-size", "min-height"},
    {"min-inline-size", "min-width"},
    {"max-block-size", "max-height"},
    {"max-inline-size", "max-width"},
};

// No property or alias name is longer than this; longer names cannot match.
constexpr size_t kMaxNameLen = 64;

// The keys are views that do not copy their text, so each must point to a string that lives as
// long as the tables. The static names and alias rows do.
struct lookup_tables {
  std::unordered_map<std::string_view, int> ids;  // names and aliases to ids
  std::unordered_map<std::string_view, const char *> logical;
  std::unordered_map<std::string_view, int> logical_ids;
};

// A plain scan, used while the tables are being built. prop_id cannot serve there: it calls
// tables(), which would enter its own unfinished initialisation.
int linear_index(const char *name) {
  for (int i = 0; i < KX_PROP_COUNT; i++)
    if (strcmp(kProp[i], name) == 0) return i;
  return -1;
}

const lookup_tables &tables() {
  // Allocated once and kept for the rest of the run, so references and iterators into it stay
  // valid.
  static const lookup_tables *t = [] {
    auto *n = new lookup_tables;
    // Real names go in first. emplace keeps an existing entry, so an alias spelled like a real
    // property could not replace it.
    for (int i = 0; i < KX_PROP_COUNT; i++) n->ids.emplace(kProp[i], i);
    for (const name_id &a : kPropAlias) n->ids.emplace(a.name, a.id);
    for (const logical_alias &l : kLogicalAlias) {
      int id = linear_index(l.physical);
      n->logical.emplace(l.logical, l.physical);
      n->logical_ids.emplace(l.logical, id);
      // Logical names are entered here as well, so prop_id resolves them without a second lookup:
      // "margin-inline-start" gives the id of margin-left.
      n->ids.emplace(l.logical, id);
    }
    return n;
  }();
  return *t;
}

// Lower-cases an ASCII name into buf; 0 when it is too long to be known.
int lower_name(const char *name, char *buf, size_t *len) {
  size_t n = 0;
  for (; name[n]; n++) {
    // A name of exactly 64 characters still fits, with its NUL at buf[64]; a 65th character is
    // refused. The buffer must therefore hold kMaxNameLen + 1 bytes. On refusal len is not set.
    if (n >= kMaxNameLen) return 0;
    buf[n] = g_ascii_tolower(name[n]);
  }
  buf[n] = '\0';
  *len = n;
  return 1;
}

}  // namespace

// Accepts any letter case and resolves real names, legacy spellings and logical names alike. The
// name must not be NULL; kx_css_prop_id makes that check first. Unknown names give -1.
int prop_id(const char *name) {
  char buf[kMaxNameLen + 1];
  size_t len;
  if (!lower_name(name, buf, &len)) return -1;
  const auto &ids = tables().ids;
  auto it = ids.find(std::string_view(buf, len));
  return it == ids.end() ? -1 : it->second;
}

int32_t kx_css_prop_id(const char *name) { return name ? prop_id(name) : -1; }

// Knows only the logical names; a legacy spelling such as "word-wrap" gives NULL here although
// prop_id resolves it. The result points to a static string and must not be freed.
const char *alias_logical(const char *name) {
  char buf[kMaxNameLen + 1];
  size_t len;
  if (!name || !lower_name(name, buf, &len)) return NULL;
  const auto &m = tables().logical;
  auto it = m.find(std::string_view(buf, len));
  return it == m.end() ? NULL : it->second;
}

// Does no lowering of its own, so a name with capitals is not found. The name must not be NULL.
int prop_logical_id(const char *lower_name) {
  const auto &m = tables().logical_ids;
  auto it = m.find(std::string_view(lower_name));
  return it == m.end() ? -1 : it->second;
}
