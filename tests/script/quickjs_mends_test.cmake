# The engine's build-time mends go in all together or configuring stops:
# run as `cmake -DKX_QUICKJS_DIR=... -DMEND_SCRIPT=... -DWORK=... -P` (CTest
# script_quickjs_mends). Each case copies the sources with one mend's text
# changed by a blank and runs the mend script on the copy, which must fail
# naming that mend and no other; a text found twice must fail the same way;
# the unchanged copy is mended.
cmake_minimum_required(VERSION 3.25)
if(NOT KX_QUICKJS_DIR OR NOT MEND_SCRIPT OR NOT WORK)
  message(FATAL_ERROR "needs KX_QUICKJS_DIR, MEND_SCRIPT and WORK")
endif()

set(all_mends
  "the BigInt reader"
  "the reader's object table"
  "the typed array reader"
  "the reader's release"
  "Array.prototype.find and its siblings"
  "the interrupt counter's reset"
  "the interrupt poll"
  "the element reader's poll"
  "the element getter's poll"
  "the element setter's poll"
  "the element deletion's poll"
  "the array sort's poll"
  "the typed array sort's context"
  "the typed array sort's poll")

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

check_case("the interrupt counter's reset"
  "    ctx->interrupt_counter = JS_INTERRUPT_COUNTER_INIT;"
  "    ctx->interrupt_counter =  JS_INTERRUPT_COUNTER_INIT;")
check_case("the interrupt poll"
  "if (unlikely(--ctx->interrupt_counter <= 0)) {"
  "if (unlikely(--ctx->interrupt_counter <=  0)) {")
check_case("the element reader's poll"
  "static int JS_TryGetPropertyInt64(JSContext *ctx, JSValueConst obj, int64_t idx, JSValue *pval)\n{"
  "static int JS_TryGetPropertyInt64(JSContext *ctx, JSValueConst obj, int64_t idx, JSValue *pval) \n{")
check_case("the element getter's poll"
  "JSValue JS_GetPropertyInt64(JSContext *ctx, JSValueConst obj, int64_t idx)\n{"
  "JSValue JS_GetPropertyInt64(JSContext *ctx, JSValueConst obj, int64_t idx) \n{")
check_case("the element setter's poll"
  "                        int64_t idx, JSValue val)\n{"
  "                        int64_t idx, JSValue val) \n{")
check_case("the element deletion's poll"
  "int JS_DeletePropertyInt64(JSContext *ctx, JSValueConst obj, int64_t idx, int flags)\n{"
  "int JS_DeletePropertyInt64(JSContext *ctx, JSValueConst obj, int64_t idx, int flags) \n{")
check_case("the array sort's poll"
  "    if (psc->exception)\n        return 0;\n\n    if (psc->has_method) {"
  "    if (psc->exception)\n        return 0;\n\n    if (psc->has_method)  {")
check_case("the typed array sort's context"
  "    int elt_size;\n};" "    int elt_size; \n};")
check_case("the typed array sort's poll"
  "rqsort(p->u.array.u.ptr, len, elt_size, cmpfun, &tsc);"
  "rqsort(p->u.array.u.ptr, len, elt_size, cmpfun,  &tsc);")

# A mend's text found twice fits neither place: one line of the sources
# doubled stops configuring naming its mend alone, and the sources twice
# over (every text found twice) name every mend.
string(REPLACE "        s->objects[idx] = JS_VALUE_GET_OBJ(obj);\n"
       "        s->objects[idx] = JS_VALUE_GET_OBJ(obj);\n        s->objects[idx] = JS_VALUE_GET_OBJ(obj);\n"
       doubled "${original}")
run_mends("${doubled}")
string(FIND "${output}" "these mends do not fit them: the typed array reader." named)
if(status EQUAL 0 OR named EQUAL -1)
  message(SEND_ERROR "the typed array reader's text twice: expected configuring to stop naming "
                     "it alone; status ${status}: ${output}")
  math(EXPR failures "${failures} + 1")
endif()
run_mends("${original}\n${original}")
list(JOIN all_mends "; " all_named)
string(FIND "${output}" "these mends do not fit them: ${all_named}." named)
if(status EQUAL 0 OR named EQUAL -1)
  message(SEND_ERROR "the sources twice over: expected configuring to stop naming every mend; "
                     "status ${status}: ${output}")
  math(EXPR failures "${failures} + 1")
endif()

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
  expect_piece("    __atomic_store_n(&ctx->interrupt_counter, JS_INTERRUPT_COUNTER_INIT, __ATOMIC_RELAXED);\n")
  expect_piece("void kx_quickjs_interrupt_soon(JSContext *ctx)\n")
  expect_piece("    if (js_poll_interrupts(ctx)) {\n        *pval = JS_EXCEPTION;\n        return -1;\n    }\n")
  expect_piece("    JSValue val;\n\n    if (js_poll_interrupts(ctx))\n        return JS_EXCEPTION;\n")
  expect_piece("    if (js_poll_interrupts(ctx)) {\n        JS_FreeValue(ctx, val);\n        return -1;\n    }\n")
  expect_piece("    int res;\n\n    if (js_poll_interrupts(ctx))\n        return -1;\n")
  expect_piece("        return 0;\n    if (js_poll_interrupts(ctx))\n        goto exception;\n")
  expect_piece("static int js_TA_cmp_polled(const void *a, const void *b, void *opaque) {\n")
  expect_piece("rqsort(p->u.array.u.ptr, len, elt_size, js_TA_cmp_polled, &tsc);\n")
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
