# Where the sanitizer and fuzz builds find Mesa's GL driver, and the warning
# when they do not: run as `cmake -DSCRIPT=cmake/gl_driver.cmake -DWORK=...
# -P` (CTest graphics_gl_driver). Each case runs kx_find_gl_driver in a
# cmake of its own with made folders: the folders of LIBGL_DRIVERS_PATH, a
# dri.pc naming Mesa's folder (pkg-config sees only that one), and the
# default folders; the machine's own driver is never looked at.
cmake_minimum_required(VERSION 3.25)
if(NOT SCRIPT OR NOT WORK)
  message(FATAL_ERROR "needs SCRIPT and WORK")
endif()

file(REMOVE_RECURSE ${WORK})
foreach(dir env-a env-b mesa default empty-pc pc)
  file(MAKE_DIRECTORY ${WORK}/${dir})
endforeach()
file(WRITE ${WORK}/probe.cmake
  "set(KX_GL_DRIVER_DEFAULT_DIRS \${DEFAULT_DIRS})\n"
  "include(${SCRIPT})\n"
  "kx_find_gl_driver(found)\n"
  "message(STATUS \"found=[\${found}]\")\n")
file(WRITE ${WORK}/pc/dri.pc
  "dridriverdir=${WORK}/mesa\n\nName: dri\nDescription: Direct Rendering Infrastructure\n"
  "Version: 22.3.6\n")
set(failures 0)

# One case: the driver file in each folder of `put` (made folders), the
# LIBGL_DRIVERS_PATH value, the pkg-config folder; `expected` is the path
# found ("" for none) and `warns` whether the warning must name the folders.
function(check_case name put env pc expected warns)
  foreach(dir env-a env-b mesa default)
    file(REMOVE ${WORK}/${dir}/swrast_dri.so)
  endforeach()
  foreach(dir IN LISTS put)
    file(WRITE ${WORK}/${dir}/swrast_dri.so "")
  endforeach()
  set(command ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${WORK}/${pc} PKG_CONFIG_PATH=)
  if(env STREQUAL "-")
    list(APPEND command --unset=LIBGL_DRIVERS_PATH)
  else()
    list(APPEND command LIBGL_DRIVERS_PATH=${env})
  endif()
  execute_process(
    COMMAND ${command} ${CMAKE_COMMAND} -DDEFAULT_DIRS=${WORK}/default -P ${WORK}/probe.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
  set(ok 1)
  string(FIND "${text}" "found=[${expected}]" at)
  if(NOT status EQUAL 0 OR at EQUAL -1)
    set(ok 0)
  endif()
  string(FIND "${text}" "Mesa's GL driver swrast_dri.so is not in" warned)
  if((warns AND warned EQUAL -1) OR (NOT warns AND NOT warned EQUAL -1))
    set(ok 0)
  endif()
  if(warns)
    string(FIND "${text}" "${WORK}/env-a, ${WORK}/default" named)
    if(named EQUAL -1)
      set(ok 0)
    endif()
  endif()
  if(NOT ok)
    message(SEND_ERROR "${name}: expected [${expected}], warning ${warns}; status ${status}: ${text}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

check_case("in a folder of LIBGL_DRIVERS_PATH" env-b "${WORK}/env-a:${WORK}/env-b" empty-pc
           "${WORK}/env-b/swrast_dri.so" 0)
check_case("LIBGL_DRIVERS_PATH before Mesa's and the default folders" "default;mesa;env-a"
           "${WORK}/env-a" pc "${WORK}/env-a/swrast_dri.so" 0)
check_case("Mesa's folder before the default folders" "default;mesa" "-" pc
           "${WORK}/mesa/swrast_dri.so" 0)
check_case("in Mesa's own folder (dri.pc)" mesa "-" pc "${WORK}/mesa/swrast_dri.so" 0)
check_case("in a default folder" default "-" empty-pc "${WORK}/default/swrast_dri.so" 0)
check_case("nowhere" "" "${WORK}/env-a" empty-pc "" 1)
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} failed")
endif()
message(STATUS "GL driver cases passed")
