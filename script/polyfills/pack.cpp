// Build-time tool: turns the polyfill family files into the pieces that
// document install evaluates, compiles every piece with the engine to catch
// syntax errors, and writes the C++ source that holds their text. Nothing
// is written when a file is missing or a piece does not compile, so the
// build stops there.
//
// Piece 0 is a function of the install's piece loader and of the engine's
// private keys (`kxKeys`, see 00_base.js): the first file (the
// shared helpers), then every family in name order. A family whose file has
// a "// lazy: NAME..." line is not in piece 0: piece 0 only registers it
// with `lazyFamily`, and the family becomes a piece of its own, a function
// of the shared helpers (the first file's top-level names) that runs the
// first time a page reads one of those global names. Every other family runs
// in a block of piece 0 whose failure is logged without stopping the others.
//
// Usage: kx_polypack OUT.cpp OUT.js FAMILY.js...
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "quickjs.h"

static int read_file(const char *path, std::string *out) {
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return 1;
}

static int write_file(const char *path, const std::string &text) {
  FILE *f = fopen(path, "wb");
  if (!f) return 0;
  int ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0) ok = 0;
  return ok;
}

static const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The names of a "// lazy: A B C" line, or empty when the file has none.
static std::vector<std::string> lazy_names(const std::string &body) {
  std::vector<std::string> names;
  size_t at = body.find("// lazy:");
  if (at == std::string::npos || (at > 0 && body[at - 1] != '\n')) return names;
  size_t end = body.find('\n', at);
  std::string line = body.substr(at + 8, end == std::string::npos ? end : end - at - 8);
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') i++;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') j++;
    if (j > i) names.push_back(line.substr(i, j - i));
    i = j;
  }
  return names;
}

static int ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// The names the first file declares at its top level: lines that start
// with "var NAME" or "function NAME" at the first column.
static std::vector<std::string> top_level_names(const std::string &body) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(at, end - at);
    size_t skip = 0;
    if (line.rfind("var ", 0) == 0) skip = 4;
    if (line.rfind("function ", 0) == 0) skip = 9;
    if (skip) {
      size_t j = skip;
      while (j < line.size() && ident_char(line[j])) j++;
      if (j > skip) names.push_back(line.substr(skip, j - skip));
    }
    at = end + 1;
  }
  return names;
}

static int compiles(JSContext *ctx, const std::string &script, const char *name) {
  JSValue fn = JS_Eval(ctx, script.c_str(), script.size(), name,
                       JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY);
  int ok = !JS_IsException(fn);
  if (!ok) {
    JSValue err = JS_GetException(ctx);
    const char *text = JS_ToCString(ctx, err);
    JSValue stack = JS_GetPropertyStr(ctx, err, "stack");
    const char *where = JS_ToCString(ctx, stack);
    fprintf(stderr, "kx_polypack: %s does not compile: %s\n%s\n", name, text ? text : "?",
            where ? where : "");
    JS_FreeCString(ctx, text);
    JS_FreeCString(ctx, where);
    JS_FreeValue(ctx, stack);
    JS_FreeValue(ctx, err);
  }
  JS_FreeValue(ctx, fn);
  return ok;
}

struct Piece {
  std::string name, script;
};

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s OUT.cpp OUT.js FAMILY.js...\n", argv[0]);
    return 2;
  }
  std::vector<Piece> pieces(1);
  pieces[0].name = "<polyfills>";
  std::string eager = "(function (loadPiece, kxKeys) {\n'use strict';\n";
  std::string unpack;  // the lazy pieces' copies of the shared helpers
  for (int i = 3; i < argc; i++) {
    std::string body;
    if (!read_file(argv[i], &body)) {
      fprintf(stderr, "kx_polypack: cannot read %s\n", argv[i]);
      return 1;
    }
    const char *name = base_name(argv[i]);
    if (i == 3) {
      eager += body;
      eager += "\nvar kxShared = {";
      std::vector<std::string> shared = top_level_names(body);
      for (size_t k = 0; k < shared.size(); k++) {
        eager += (k ? ", " : "") + shared[k] + ": " + shared[k];
        unpack += (k ? ", " : "var ") + shared[k] + " = kxShared." + shared[k];
      }
      eager += "};\n";
      unpack += ";\n";
      continue;
    }
    std::vector<std::string> names = lazy_names(body);
    if (names.empty()) {
      eager += "try {\n" + body + "\n} catch (e) { console.error('polyfill " + name +
               ": ' + e); }\n";
      continue;
    }
    Piece lazy;
    lazy.name = std::string("<polyfills:") + name + ">";
    lazy.script = "(function (kxShared) {\n'use strict';\n" + unpack + body + "\n})\n";
    eager += "lazyFamily(loadPiece, " + std::to_string(pieces.size()) + ", '" + name + "', [";
    for (size_t k = 0; k < names.size(); k++) eager += (k ? ", '" : "'") + names[k] + "'";
    eager += "], kxShared);\n";
    pieces.push_back(lazy);
  }
  eager += "})\n";
  pieces[0].script = eager;

  JSRuntime *rt = JS_NewRuntime();
  JSContext *ctx = rt ? JS_NewContext(rt) : NULL;
  if (!ctx) return 1;
  int ok = 1;
  for (const Piece &piece : pieces) {
    if (piece.script.find(")KXPOLY\"") != std::string::npos) {
      fprintf(stderr, "kx_polypack: %s holds the literal's closing mark\n", piece.name.c_str());
      ok = 0;
    }
    if (ok && !compiles(ctx, piece.script, piece.name.c_str())) ok = 0;
  }
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
  if (!ok) return 1;

  std::string cpp =
      "// Generated by kx_polypack from script/polyfills/*.js: do not edit.\n"
      "#include <stddef.h>\n\n"
      "struct kx_polyfill_piece {\n"
      "  const char *name;\n"
      "  const char *source;\n"
      "  size_t length;\n"
      "};\n"
      "extern const kx_polyfill_piece kx_polyfill_pieces[];\n"
      "extern const size_t kx_polyfill_piece_count;\n\n";
  std::string js;
  for (size_t k = 0; k < pieces.size(); k++) {
    cpp += "static const char piece_" + std::to_string(k) + "[] = R\"KXPOLY(" + pieces[k].script +
           ")KXPOLY\";\n";
    js += "// " + pieces[k].name + "\n" + pieces[k].script;
  }
  cpp += "\nconst kx_polyfill_piece kx_polyfill_pieces[] = {\n";
  for (size_t k = 0; k < pieces.size(); k++)
    cpp += "    {\"" + pieces[k].name + "\", piece_" + std::to_string(k) + ", sizeof piece_" +
           std::to_string(k) + " - 1},\n";
  cpp += "};\nconst size_t kx_polyfill_piece_count = " + std::to_string(pieces.size()) + ";\n";
  if (!write_file(argv[2], js) || !write_file(argv[1], cpp)) {
    fprintf(stderr, "kx_polypack: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
