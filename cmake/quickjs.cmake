# The JavaScript engine, QuickJS-ng, built from the sources of Debian's
# qjs-src package (/usr/src/quickjs-ng) as a static library of its own: the
# engine, its regular expressions, Unicode tables and number conversion,
# without the qjs/qjsc programs or the engine's libc bindings.
#
# The engine's own asserts stay on in Debug builds (NDEBUG is only defined by
# CMake for release types), so JS_FreeRuntime checks for leaked objects in
# tests. Its sources are not ours: their warnings are silenced for this
# target only. Signed overflow wraps, as the engine expects; the sanitizers
# of a KX_SANITIZE build apply to it like to our own code.
set(KX_QUICKJS_DIR /usr/src/quickjs-ng CACHE PATH "QuickJS-ng source folder")
if(NOT EXISTS ${KX_QUICKJS_DIR}/quickjs.c)
  message(FATAL_ERROR "QuickJS-ng sources not found in ${KX_QUICKJS_DIR} (Debian package qjs-src)")
endif()

# The stored-value reader (JS_ReadObject), which reads IndexedDB records
# from disk, is mended in a copy of quickjs.c in the build folder:
#  - a BigInt the bytes end inside was left allocated: the half-read BigInt
#    is handed to the reader's failure path, which frees it;
#  - the table of objects that later bytes may refer back to held plain
#    pointers, so an object the reading itself dropped (a Map key set twice,
#    a property defined twice) stayed in the table and a later reference
#    used freed memory: the table holds a reference to each object until the
#    reader is freed.
# A mend whose text is not found (another version of the sources) is left
# out with a message.
file(READ ${KX_QUICKJS_DIR}/quickjs.c kx_quickjs_source)
function(kx_quickjs_mend what from to)
  string(FIND "${kx_quickjs_source}" "${from}" at)
  if(at GREATER -1)
    string(REPLACE "${from}" "${to}" mended "${kx_quickjs_source}")
    set(kx_quickjs_source "${mended}" PARENT_SCOPE)
  else()
    message(WARNING "QuickJS-ng: ${what} differs from the one mended here; left as it is")
  endif()
endfunction()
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
file(WRITE ${CMAKE_BINARY_DIR}/quickjs/quickjs.c.new "${kx_quickjs_source}")
file(COPY_FILE ${CMAKE_BINARY_DIR}/quickjs/quickjs.c.new ${CMAKE_BINARY_DIR}/quickjs/quickjs.c
     ONLY_IF_DIFFERENT)
file(REMOVE ${CMAKE_BINARY_DIR}/quickjs/quickjs.c.new)
set(KX_QUICKJS_MAIN ${CMAKE_BINARY_DIR}/quickjs/quickjs.c)
unset(kx_quickjs_source)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KX_QUICKJS_DIR}/quickjs.c)

add_library(kx_quickjs STATIC
  ${KX_QUICKJS_MAIN}
  ${KX_QUICKJS_DIR}/libregexp.c
  ${KX_QUICKJS_DIR}/libunicode.c
  ${KX_QUICKJS_DIR}/dtoa.c
)
set_target_properties(kx_quickjs PROPERTIES C_STANDARD 11 C_EXTENSIONS ON)
target_compile_definitions(kx_quickjs PRIVATE _GNU_SOURCE)
target_compile_options(kx_quickjs PRIVATE -w -fwrapv)
target_include_directories(kx_quickjs SYSTEM PUBLIC ${KX_QUICKJS_DIR})
find_package(Threads REQUIRED)
target_link_libraries(kx_quickjs PUBLIC m Threads::Threads)
