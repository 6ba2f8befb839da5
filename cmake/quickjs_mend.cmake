# The mends this build makes to the QuickJS-ng sources of Debian's qjs-src
# package, written to a copy of quickjs.c (the package's files are never
# changed). Every mend or none: the reader's mends lean on each other (the
# table's reference is taken by one and dropped by another), so one left out
# breaks what the others mend. A mend fits when its text is found exactly
# once; when any does not fit, configuring stops and names them.
#
# Used two ways, with KX_QUICKJS_DIR (the folder of quickjs.c and quickjs.h)
# and KX_QUICKJS_MENDED (the file to write) set:
#  - included by cmake/quickjs.cmake when the build is configured;
#  - as a script, `cmake -DKX_QUICKJS_DIR=... -DKX_QUICKJS_MENDED=... -P
#    cmake/quickjs_mend.cmake`, by the test that checks a changed copy of
#    the sources fails.
#
# The texts were taken from the sources of qjs-src 0.17.0-1 (QuickJS-ng
# 0.17.0), the version scripts/setup installs. Sources of a version whose
# own code carries every fix below are used as they are: name the version
# (from quickjs.h) in kx_quickjs_fixed_versions once its sources are read
# and the tests pass on them without the mends.
cmake_policy(VERSION 3.25)
set(kx_quickjs_mends_fit_version 0.17.0)
set(kx_quickjs_fixed_versions "")

if(NOT KX_QUICKJS_DIR OR NOT KX_QUICKJS_MENDED)
  message(FATAL_ERROR "quickjs_mend.cmake needs KX_QUICKJS_DIR and KX_QUICKJS_MENDED")
endif()

# The version quickjs.h declares, "MAJOR.MINOR.PATCH".
file(STRINGS ${KX_QUICKJS_DIR}/quickjs.h kx_quickjs_version_lines
     REGEX "^#define QJS_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
set(kx_quickjs_version "")
foreach(part MAJOR MINOR PATCH)
  set(number "?")
  foreach(line IN LISTS kx_quickjs_version_lines)
    if(line MATCHES "^#define QJS_VERSION_${part} +([0-9]+)")
      set(number ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(kx_quickjs_version STREQUAL "")
    set(kx_quickjs_version ${number})
  else()
    string(APPEND kx_quickjs_version ".${number}")
  endif()
endforeach()

file(READ ${KX_QUICKJS_DIR}/quickjs.c kx_quickjs_source)
set(kx_quickjs_unfit "")

# Replaces `from` (found exactly once) by `to` in kx_quickjs_source, or
# notes `what` among the mends that do not fit.
function(kx_quickjs_mend what from to)
  string(FIND "${kx_quickjs_source}" "${from}" at)
  set(once 0)
  if(at GREATER -1)
    string(LENGTH "${from}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${kx_quickjs_source}" ${after} -1 rest)
    string(FIND "${rest}" "${from}" again)
    if(again EQUAL -1)
      set(once 1)
    endif()
  endif()
  if(once)
    string(REPLACE "${from}" "${to}" mended "${kx_quickjs_source}")
    set(kx_quickjs_source "${mended}" PARENT_SCOPE)
  else()
    list(APPEND kx_quickjs_unfit "${what}")
    set(kx_quickjs_unfit "${kx_quickjs_unfit}" PARENT_SCOPE)
  endif()
endfunction()

if(NOT kx_quickjs_version IN_LIST kx_quickjs_fixed_versions)
  # The stored-value reader (JS_ReadObject), which reads IndexedDB records
  # from disk:
  #  - a BigInt the bytes end inside was left allocated: the half-read
  #    BigInt is handed to the reader's failure path, which frees it;
  #  - the table of objects that later bytes may refer back to held plain
  #    pointers, so an object the reading itself dropped (a Map key set
  #    twice, a property defined twice) stayed in the table and a later
  #    reference used freed memory: the table holds a reference to each
  #    object (taken where an object is added and where a typed array
  #    replaces its entry) until the reader is freed.
  kx_quickjs_mend("the BigInt reader"
    "    p = js_bigint_new(s->ctx, (len - 1) / (JS_LIMB_BITS / 8) + 1);\n    if (!p)\n        goto fail;\n"
    "    p = js_bigint_new(s->ctx, (len - 1) / (JS_LIMB_BITS / 8) + 1);\n    if (!p)\n        goto fail;\n    obj = JS_MKPTR(JS_TAG_BIG_INT, p);\n")
  kx_quickjs_mend("the reader's object table"
    "        s->objects[s->objects_count++] = p;\n"
    "        s->objects[s->objects_count++] = p;\n        if (p)\n            js_dup(JS_MKPTR(JS_TAG_OBJECT, p));\n")
  kx_quickjs_mend("the typed array reader"
    "        s->objects[idx] = JS_VALUE_GET_OBJ(obj);\n"
    "        s->objects[idx] = JS_VALUE_GET_OBJ(js_dup(obj));\n")
  kx_quickjs_mend("the reader's release"
    "    js_free(s->ctx, s->objects);\n}\n"
    "    for(i = 0; i < s->objects_count; i++) {\n        if (s->objects[i])\n            JS_FreeValue(s->ctx, JS_MKPTR(JS_TAG_OBJECT, s->objects[i]));\n    }\n    js_free(s->ctx, s->objects);\n}\n")
  # Array.prototype.find, findIndex, findLast and findLastIndex (one
  # function): the element was freed at the end of each round but stayed in
  # its variable, and an interrupt (the page's time budget) at the top of
  # the next round left through the failure path, which freed it again.
  # No other builtin that checks for interrupts keeps a freed value.
  kx_quickjs_mend("Array.prototype.find and its siblings"
    "        JS_FreeValue(ctx, val);\n        JS_FreeValue(ctx, index_val);\n    }\n    JS_FreeValue(ctx, obj);\n    if (mode == ArrayFindIndex || mode == ArrayFindLastIndex)\n"
    "        JS_FreeValue(ctx, val);\n        val = JS_UNDEFINED;\n        JS_FreeValue(ctx, index_val);\n        index_val = JS_UNDEFINED;\n    }\n    JS_FreeValue(ctx, obj);\n    if (mode == ArrayFindIndex || mode == ArrayFindLastIndex)\n")
  # The page's time budget. The engine calls the interrupt handler (which
  # reads the clock) once every 10,000 polls, and polls only at calls and
  # backward jumps, so a loop whose body is one costly builtin, or one
  # builtin's long loop over a proxy or an array-like, ran many times its
  # budget or for ever. The script host's tick thread sets a running
  # context's counter to zero every few milliseconds, so the next poll
  # calls the handler:
  #  - the counter is read and written as relaxed atomics, and
  #    kx_quickjs_interrupt_soon zeroes it from any thread (a zero lost to
  #    a decrement in flight is stored again at the next tick). The
  #    compiler keeps less in registers around them: an empty counting
  #    loop runs 7% more instructions (callgrind), a loop with any work
  #    in it next to nothing more;
  #  - the builtins poll inside their long loops: every element read,
  #    write and deletion by index (JS_TryGetPropertyInt64,
  #    JS_GetPropertyInt64, JS_SetPropertyInt64, JS_DeletePropertyInt64:
  #    reverse, fill, splice, copyWithin, join, concat, slice, flat, from,
  #    stringify and the rest go through them on anything but a plain
  #    array) and every comparison of Array.prototype.sort and of a typed
  #    array's sort. Each of these can already fail, and its callers
  #    handle it.
  kx_quickjs_mend("the interrupt counter's reset"
    "    ctx->interrupt_counter = JS_INTERRUPT_COUNTER_INIT;\n"
    "    __atomic_store_n(&ctx->interrupt_counter, JS_INTERRUPT_COUNTER_INIT, __ATOMIC_RELAXED);\n")
  kx_quickjs_mend("the interrupt poll"
    "    if (unlikely(--ctx->interrupt_counter <= 0)) {\n        return __js_poll_interrupts(ctx);\n    } else {\n        return 0;\n    }\n}\n"
    "    int counter = __atomic_load_n(&ctx->interrupt_counter, __ATOMIC_RELAXED) - 1;\n    __atomic_store_n(&ctx->interrupt_counter, counter, __ATOMIC_RELAXED);\n    if (unlikely(counter <= 0)) {\n        return __js_poll_interrupts(ctx);\n    } else {\n        return 0;\n    }\n}\n\n/* The context's next poll calls the interrupt handler; from any thread,\n   while the context lives. */\nvoid kx_quickjs_interrupt_soon(JSContext *ctx)\n{\n    __atomic_store_n(&ctx->interrupt_counter, 0, __ATOMIC_RELAXED);\n}\n")
  kx_quickjs_mend("the element reader's poll"
    "static int JS_TryGetPropertyInt64(JSContext *ctx, JSValueConst obj, int64_t idx, JSValue *pval)\n{\n    JSValue val;\n    JSAtom prop;\n    int present;\n\n"
    "static int JS_TryGetPropertyInt64(JSContext *ctx, JSValueConst obj, int64_t idx, JSValue *pval)\n{\n    JSValue val;\n    JSAtom prop;\n    int present;\n\n    if (js_poll_interrupts(ctx)) {\n        *pval = JS_EXCEPTION;\n        return -1;\n    }\n")
  kx_quickjs_mend("the element getter's poll"
    "JSValue JS_GetPropertyInt64(JSContext *ctx, JSValueConst obj, int64_t idx)\n{\n    JSAtom prop;\n    JSValue val;\n\n"
    "JSValue JS_GetPropertyInt64(JSContext *ctx, JSValueConst obj, int64_t idx)\n{\n    JSAtom prop;\n    JSValue val;\n\n    if (js_poll_interrupts(ctx))\n        return JS_EXCEPTION;\n")
  kx_quickjs_mend("the element setter's poll"
    "                        int64_t idx, JSValue val)\n{\n    JSAtom prop;\n    int res;\n\n"
    "                        int64_t idx, JSValue val)\n{\n    JSAtom prop;\n    int res;\n\n    if (js_poll_interrupts(ctx)) {\n        JS_FreeValue(ctx, val);\n        return -1;\n    }\n")
  kx_quickjs_mend("the element deletion's poll"
    "int JS_DeletePropertyInt64(JSContext *ctx, JSValueConst obj, int64_t idx, int flags)\n{\n    JSAtom prop;\n    int res;\n\n"
    "int JS_DeletePropertyInt64(JSContext *ctx, JSValueConst obj, int64_t idx, int flags)\n{\n    JSAtom prop;\n    int res;\n\n    if (js_poll_interrupts(ctx))\n        return -1;\n")
  kx_quickjs_mend("the array sort's poll"
    "    if (psc->exception)\n        return 0;\n\n    if (psc->has_method) {\n"
    "    if (psc->exception)\n        return 0;\n    if (js_poll_interrupts(ctx))\n        goto exception;\n\n    if (psc->has_method) {\n")
  kx_quickjs_mend("the typed array sort's context"
    "    JSValue (*getfun)(JSContext *ctx, const void *a);\n    int elt_size;\n};\n"
    "    JSValue (*getfun)(JSContext *ctx, const void *a);\n    int elt_size;\n    int (*numcmp)(const void *a, const void *b, void *opaque);\n};\n\n/* The numeric comparison of a sort without a comparison function, with\n   the interrupt poll. */\nstatic int js_TA_cmp_polled(const void *a, const void *b, void *opaque) {\n    struct TA_sort_context *psc = opaque;\n\n    if (psc->exception)\n        return 0;\n    if (js_poll_interrupts(psc->ctx)) {\n        psc->exception = 1;\n        return 0;\n    }\n    return psc->numcmp(a, b, opaque);\n}\n")
  kx_quickjs_mend("the typed array sort's poll"
    "            rqsort(p->u.array.u.ptr, len, elt_size, cmpfun, &tsc);\n"
    "            tsc.numcmp = cmpfun;\n            rqsort(p->u.array.u.ptr, len, elt_size, js_TA_cmp_polled, &tsc);\n")
endif()

if(kx_quickjs_unfit)
  list(JOIN kx_quickjs_unfit "; " kx_quickjs_unfit_text)
  message(FATAL_ERROR
    "QuickJS-ng ${kx_quickjs_version} in ${KX_QUICKJS_DIR}: the build mends the engine's "
    "sources, and these mends do not fit them: ${kx_quickjs_unfit_text}. "
    "The mends go in all together or not at all, so nothing is built. "
    "They fit QuickJS-ng ${kx_quickjs_mends_fit_version} (qjs-src as scripts/setup pins it): "
    "run scripts/setup, or see \"When Debian's packages move on\" in README.md.")
endif()

get_filename_component(kx_quickjs_mended_dir ${KX_QUICKJS_MENDED} DIRECTORY)
file(MAKE_DIRECTORY ${kx_quickjs_mended_dir})
file(WRITE ${KX_QUICKJS_MENDED}.new "${kx_quickjs_source}")
# Rewritten only when it changed, so that configuring again rebuilds nothing.
file(COPY_FILE ${KX_QUICKJS_MENDED}.new ${KX_QUICKJS_MENDED} ONLY_IF_DIFFERENT)
file(REMOVE ${KX_QUICKJS_MENDED}.new)
unset(kx_quickjs_source)
