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

# The engine is built from a copy of quickjs.c with this build's mends
# (cmake/quickjs_mend.cmake: all of them, or configuring stops).
set(KX_QUICKJS_MENDED ${CMAKE_BINARY_DIR}/quickjs/quickjs.c)
include(${CMAKE_CURRENT_LIST_DIR}/quickjs_mend.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${KX_QUICKJS_DIR}/quickjs.c ${KX_QUICKJS_DIR}/quickjs.h
             ${CMAKE_CURRENT_LIST_DIR}/quickjs_mend.cmake)
set(KX_QUICKJS_MAIN ${KX_QUICKJS_MENDED})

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
# In the fuzz build the engine's bytecode interpreter and garbage collector
# (cmake/quickjs_coverage_ignore.txt) get no coverage instrumentation: the
# targets that run page scripts (the IndexedDB ones most) spent a good part
# of their time in the interpreter's own comparisons and switches, which no
# input steers. The rest of the engine keeps its edges and the tracing of
# its comparisons, the stored-value and bytecode readers (JS_ReadObject and
# its helpers, which the clone and bcache targets feed) among them.
if(KX_FUZZ)
  target_compile_options(kx_quickjs PRIVATE
    -fsanitize-coverage-ignorelist=${CMAKE_CURRENT_LIST_DIR}/quickjs_coverage_ignore.txt)
  set_property(SOURCE ${KX_QUICKJS_MAIN} APPEND PROPERTY OBJECT_DEPENDS
               ${CMAKE_CURRENT_LIST_DIR}/quickjs_coverage_ignore.txt)
endif()
find_package(Threads REQUIRED)
target_link_libraries(kx_quickjs PUBLIC m Threads::Threads)
