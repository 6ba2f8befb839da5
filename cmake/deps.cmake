# System libraries, all from Debian packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0 gmodule-2.0)
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
# libpsl, libcurl and librsvg are loaded on first use (url/url.cpp,
# net/curl_lib.cpp, resources/image_decode.cpp): their headers are used,
# the libraries are not linked.
pkg_check_modules(PSL REQUIRED libpsl)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl>=8.0)
# IndexedDB databases (webapi/idb.cpp); loaded when the first one is opened
# (webapi/sqlite_lib.cpp), linked only by the tests and the benchmark.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)

# lexbor 3 ships a pkg-config file on Debian; fall back to the plain library.
pkg_check_modules(LEXBOR IMPORTED_TARGET lexbor)
if(LEXBOR_FOUND)
  add_library(kx_lexbor INTERFACE)
  target_link_libraries(kx_lexbor INTERFACE PkgConfig::LEXBOR)
else()
  find_library(LEXBOR_LIB NAMES lexbor REQUIRED)
  add_library(kx_lexbor INTERFACE)
  target_link_libraries(kx_lexbor INTERFACE ${LEXBOR_LIB})
endif()

pkg_check_modules(PANGO REQUIRED IMPORTED_TARGET pango pangocairo pangoft2 cairo fontconfig freetype2)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(RSVG REQUIRED librsvg-2.0)
# Image codecs of the engine's own decoders (render/decode_*.cpp).
pkg_check_modules(IMAGE_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg libwebp)
find_library(GIF_LIB NAMES gif REQUIRED)
find_path(GIF_INCLUDE gif_lib.h REQUIRED)
target_link_libraries(PkgConfig::IMAGE_CODECS INTERFACE ${GIF_LIB})
target_include_directories(PkgConfig::IMAGE_CODECS INTERFACE ${GIF_INCLUDE})
# Checksums and the zlib stream of the headless PNG writer.
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
