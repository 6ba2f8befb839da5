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

# One mend is made to a copy of quickjs.c in the build folder: the stored-
# value reader leaves a BigInt allocated when the bytes end inside it (a
# damaged IndexedDB record meets it), so the half-read BigInt is handed to
# the reader's failure path, which frees it. Sources without that text are
# built as they are.
file(READ ${KX_QUICKJS_DIR}/quickjs.c kx_quickjs_source)
set(kx_quickjs_from "    p = js_bigint_new(s->ctx, (len - 1) / (JS_LIMB_BITS / 8) + 1);\n    if (!p)\n        goto fail;\n")
string(FIND "${kx_quickjs_source}" "${kx_quickjs_from}" kx_quickjs_at)
if(kx_quickjs_at GREATER -1)
  string(REPLACE "${kx_quickjs_from}" "${kx_quickjs_from}    obj = JS_MKPTR(JS_TAG_BIG_INT, p);\n"
         kx_quickjs_source "${kx_quickjs_source}")
  file(WRITE ${CMAKE_BINARY_DIR}/quickjs/quickjs.c.new "${kx_quickjs_source}")
  file(COPY_FILE ${CMAKE_BINARY_DIR}/quickjs/quickjs.c.new ${CMAKE_BINARY_DIR}/quickjs/quickjs.c
       ONLY_IF_DIFFERENT)
  file(REMOVE ${CMAKE_BINARY_DIR}/quickjs/quickjs.c.new)
  set(KX_QUICKJS_MAIN ${CMAKE_BINARY_DIR}/quickjs/quickjs.c)
else()
  message(STATUS "QuickJS-ng: the BigInt reader differs from the one mended here; built as it is")
  set(KX_QUICKJS_MAIN ${KX_QUICKJS_DIR}/quickjs.c)
endif()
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
