# Mesa's software GL driver, which the sanitizer and fuzz builds keep loaded
# from the moment GTK is, so that the leak checker can reach what it keeps
# (graphics/toolkit_lib.cpp).
#
# kx_find_gl_driver(VAR) sets VAR to the driver's path, looked for where
# Mesa's loader looks: the folders of LIBGL_DRIVERS_PATH, then Mesa's own
# folder (named by dri.pc where Mesa's development files are installed),
# then KX_GL_DRIVER_DEFAULT_DIRS (where Debian and others put it). When it
# is not found, VAR is empty and a warning names the folders: the build
# still works, but the leak checker then reports what the driver keeps
# once a display is opened. Used by graphics/CMakeLists.txt, and as a
# script by the test that checks the warning (tests/graphics/gl_driver_test.cmake).
if(NOT DEFINED KX_GL_DRIVER_DEFAULT_DIRS)
  set(KX_GL_DRIVER_DEFAULT_DIRS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri /usr/lib64/dri
      /usr/lib/dri)
endif()

function(kx_find_gl_driver out)
  set(dirs "")
  if(DEFINED ENV{LIBGL_DRIVERS_PATH})
    string(REPLACE ":" ";" dirs "$ENV{LIBGL_DRIVERS_PATH}")
  endif()
  find_package(PkgConfig QUIET)
  if(COMMAND pkg_get_variable)
    pkg_get_variable(mesa_dir dri dridriverdir)
    list(APPEND dirs ${mesa_dir})
  endif()
  list(APPEND dirs ${KX_GL_DRIVER_DEFAULT_DIRS})
  list(REMOVE_DUPLICATES dirs)
  find_file(driver swrast_dri.so PATHS ${dirs} NO_DEFAULT_PATH NO_CACHE)
  if(driver)
    set(${out} ${driver} PARENT_SCOPE)
    return()
  endif()
  set(${out} "" PARENT_SCOPE)
  list(JOIN dirs ", " dirs_text)
  message(WARNING
    "Mesa's GL driver swrast_dri.so is not in ${dirs_text}: this sanitizer build "
    "cannot keep it loaded, so once a display is opened the leak checker reports what "
    "the driver keeps as leaks. Install it (Debian package libgl1-mesa-dri; scripts/setup "
    "does) or name its folder in LIBGL_DRIVERS_PATH, then configure again.")
endfunction()
