// Private to core. The memory of a parsed document: its nodes, their
// attributes and every string they borrow, carved from large chunks and
// freed all at once.
//
// Each node carved from an arena holds one reference to it (its `arena`
// field), and whoever creates the arena holds one more until it is done
// carving. The arena is freed when the last reference goes: a node removed
// from its document and kept (by a script, by another tree it moved into,
// or as a fragment's child) keeps its memory and its borrowed strings valid
// for as long as it lives, whatever happens to the document. Memory of a
// node or attribute released on its own stays in the arena until then.
#pragma once

#include <stddef.h>

#include "core/kx_core.h"

// Returns owned (with the caller's one reference; drop it with
// kx_doc_arena_unref). `size_hint` sizes the first chunk: the length of the
// markup the arena's tree comes from (0 for a small one).
kx_doc_arena *kx_doc_arena_new(size_t size_hint);
// Drops one reference; the last one frees the arena and everything carved
// from it. NULL does nothing.
void kx_doc_arena_unref(kx_doc_arena *arena);

// A zeroed node of `kind` whose `arena` is `arena`; it takes a reference,
// which node release drops (the node is never passed to g_free).
kx_node *kx_doc_arena_node(kx_doc_arena *arena, int32_t kind);
// A zeroed attribute flagged KX_ATTR_IN_ARENA; it lives as long as the node
// that carries it (which must be a node of the same arena).
kx_attr *kx_doc_arena_attr(kx_doc_arena *arena);
// A NUL-terminated copy of the `len` bytes at `s` (which may hold no NUL),
// valid as long as the arena.
char *kx_doc_arena_strndup(kx_doc_arena *arena, const char *s, size_t len);

// Live references, for tests.
size_t kx_doc_arena_refs(const kx_doc_arena *arena);

// The HTML parser's memory (parser_memory.cpp): installs the allocation
// functions through which the parser library takes its large requests from
// 2 MiB blocks (kx_take_block), each given back when its last piece is
// freed. Called once, before the process starts a thread; returns 1 when
// the library took them.
int kx_parser_memory_install(void);
// Whether `p` is a piece of those blocks still handed out (for tests).
int kx_parser_memory_owns(const void *p);
