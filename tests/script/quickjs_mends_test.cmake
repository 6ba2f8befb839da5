# The engine's build-time mends go in all together or configuring stops:
# run as `cmake -DKX_QUICKJS_DIR=... -DMEND_SCRIPT=... -DWORK=... -P` (CTest
# script_quickjs_mends). Each case copies the sources with one mend's text
# changed by a blank and runs the mend script on the copy, which must fail
# naming that mend and no other; the unchanged copy is mended.
cmake_minimum_required(VERSION 3.25)
if(NOT KX_QUICKJS_DIR OR NOT MEND_SCRIPT OR NOT WORK)
  message(FATAL_ERROR "needs KX_QUICKJS_DIR, MEND_SCRIPT and WORK")
endif()

set(all_mends
  "the BigInt reader"
  "the reader's object table"
  "the typed array reader"
  "the reader's release"
  "Array.prototype.find and its siblings")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(READ ${KX_QUICKJS_DIR}/quickjs.c original)
set(failures 0)

# Runs the mend script on a copy of the sources whose quickjs.c is `source`;
# sets status and output in the caller.
function(run_mends source)
  set(dir ${WORK}/sources)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(COPY ${KX_QUICKJS_DIR}/quickjs.h DESTINATION ${dir})
  file(WRITE ${dir}/quickjs.c "${source}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DKX_QUICKJS_DIR=${dir} -DKX_QUICKJS_MENDED=${WORK}/out/quickjs.c
            -P ${MEND_SCRIPT}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
  set(status ${result} PARENT_SCOPE)
  set(output "${text}" PARENT_SCOPE)
endfunction()

# One case: `mend` must be named alone when `text`, inside what it
# replaces, is changed to `changed` (the same with a blank added).
function(check_case mend text changed)
  string(FIND "${original}" "${text}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${mend}: the case's text is not in ${KX_QUICKJS_DIR}/quickjs.c")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "${text}" "${changed}" source "${original}")
  run_mends("${source}")
  set(ok 1)
  if(status EQUAL 0)
    set(ok 0)
  endif()
  string(FIND "${output}" "these mends do not fit them: ${mend}." named)
  string(FIND "${output}" "so nothing is built" stops)
  if(named EQUAL -1 OR stops EQUAL -1)
    set(ok 0)
  endif()
  if(NOT ok)
    message(SEND_ERROR "${mend} changed by a blank: expected configuring to stop naming it alone; "
                       "status ${status}: ${output}")
    math(EXPR failures "${failures} + 1")
  endif()
  math(EXPR cases "${cases} + 1")
  set(failures ${failures} PARENT_SCOPE)
  set(cases ${cases} PARENT_SCOPE)
endfunction()

set(cases 0)
check_case("the BigInt reader"
  "(len - 1) / (JS_LIMB_BITS / 8) + 1);" "(len - 1) / (JS_LIMB_BITS / 8) + 1) ;")
check_case("the reader's object table"
  "s->objects[s->objects_count++] = p;" "s->objects[s->objects_count++] =  p;")
check_case("the typed array reader"
  "s->objects[idx] = JS_VALUE_GET_OBJ(obj);" "s->objects[idx] = JS_VALUE_GET_OBJ( obj);")
check_case("the reader's release"
  "    js_free(s->ctx, s->objects);\n}" "    js_free(s->ctx, s->objects); \n}")
check_case("Array.prototype.find and its siblings"
  "    JS_FreeValue(ctx, obj);\n    if (mode == ArrayFindIndex || mode == ArrayFindLastIndex)\n        return js_int32(-1);"
  "    JS_FreeValue(ctx, obj);\n    if (mode ==  ArrayFindIndex || mode == ArrayFindLastIndex)\n        return js_int32(-1);")

# The sources as they are: every mend fits, and each one's new text is in
# the copy that is built.
run_mends("${original}")
if(NOT status EQUAL 0)
  message(SEND_ERROR "the unchanged sources: status ${status}: ${output}")
  math(EXPR failures "${failures} + 1")
else()
  file(READ ${WORK}/out/quickjs.c mended)
  function(expect_piece piece)
    string(FIND "${mended}" "${piece}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "the mended copy lacks: ${piece}")
      math(EXPR failures "${failures} + 1")
      set(failures ${failures} PARENT_SCOPE)
    endif()
  endfunction()
  expect_piece("    obj = JS_MKPTR(JS_TAG_BIG_INT, p);\n")
  expect_piece("            js_dup(JS_MKPTR(JS_TAG_OBJECT, p));\n")
  expect_piece("JS_VALUE_GET_OBJ(js_dup(obj));\n")
  expect_piece("            JS_FreeValue(s->ctx, JS_MKPTR(JS_TAG_OBJECT, s->objects[i]));\n")
  expect_piece("        val = JS_UNDEFINED;\n        JS_FreeValue(ctx, index_val);\n        index_val = JS_UNDEFINED;\n")
endif()

list(LENGTH all_mends mends)
if(NOT cases EQUAL mends)
  message(SEND_ERROR "${mends} mends, ${cases} cases")
  math(EXPR failures "${failures} + 1")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} failed")
endif()
message(STATUS "every mend needed: ${cases} cases passed")
