// Form-control members of node wrappers: current values kept apart from
// their content-attribute defaults, checkedness and selectedness, the text
// selection, stepping and the typed values (date arithmetic at the edges of
// the ranges), the file list that shows only what the user chose, the
// validity flags with their messages, labels and the private attribute
// names that scripts cannot reach.
#include <glib/gstdio.h>

#include "tests/bindings/dom_page.h"

namespace {

// Markup for the value, selection, stepping and file tests. Some of it is there for an edge case:
// the meter's value of 20 lies above its max of 10, the option o3 has no value attribute and sits
// in an optgroup, the radios r1 and r2 share the name g, and the div carries a value attribute
// although it is no control.
const char k_page[] =
    "<!doctype html><html><head></head><body>"
    "<form id=f>"
    "<input id=t value=orig><input id=cb type=checkbox><input id=cb2 type=checkbox checked>"
    "<input id=r1 type=radio name=g checked><input id=r2 type=radio name=g>"
    "<input id=hid type=hidden value=h><input id=num type=number>"
    "<input id=d type=date><input id=m type=month><input id=w type=week><input id=tm type=time>"
    "<input id=dl type=datetime-local><input id=file type=file>"
    "<textarea id=ta>text</textarea>"
    "<select id=s><option id=o1 value=a>A<option id=o2 value=b>B"
    "<optgroup><option id=o3>c</optgroup></select>"
    "</form>"
    "<progress id=p max=4 value=1></progress><meter id=mt min=0 max=10 value=20></meter>"
    "<output id=out>o</output><div id=div value=dv></div>"
    "</body></html>";

// Evaluates each row's script and compares its last value, as text, with the expected string. An
// array is joined in the script, where null and undefined become empty fields: "1,10,0.25," ends
// in an undefined member.
void run(const kx_js_case *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    // The page is rebuilt for every row. Rows may therefore redeclare the same const names, and a
    // value, listener or attribute set by one row can't change the result of the next.
    kx_dom_page fresh{k_page};
    EXPECT_EQ(fresh.eval(cases[i].source), cases[i].expected) << cases[i].source;
  }
}

// Assigning a value parts it from the default for good, while setting the default alone still
// moves an untouched control. Controls that keep their value in the attribute, such as the
// checkbox, hold no separate current value, so there an assignment shows up in getAttribute.
TEST(BindingsFormControls, ValuesAndDefaults) {
  // The meter's 20 is clamped to its max and reads 10, and the progress position is 1 / 4 = 0.25.
  // A checkbox with no value attribute reads "on". An option without a value or label attribute
  // answers with its text, so o3 gives "c". Emptying the output leaves no text node behind, hence
  // 0 children.
  const kx_js_case cases[] = {
      {"const t = $('t'); t.value = 'typed'; [t.value, t.defaultValue, t.getAttribute('value')]"
       ".join()",
       "typed,orig,orig"},
      // While the value is untouched it follows its attribute; afterwards
      // the attribute is only the default.
      {"const t = $('t'); t.setAttribute('value', 'v2'); const a = t.value; t.value = 'x'; "
       "t.defaultValue = 'v3'; [a, t.value, t.defaultValue].join()",
       "v2,x,v3"},
      {"const t = $('ta'); t.value = 'new'; [t.value, t.defaultValue, t.textContent].join()",
       "new,text,text"},
      {"const t = $('ta'); t.defaultValue = 'd'; [t.value, t.childNodes.length].join()", "d,1"},
      {"[$('cb').value, $('hid').value, $('div').value, $('out').value].join()", "on,h,dv,o"},
      {"const c = $('cb'); c.value = 'x'; c.getAttribute('value')", "x"},
      {"const o = $('out'); o.value = ''; o.childNodes.length", "0"},
      {"[$('p').value, $('mt').value, $('p').position, $('div').position].join()",
       "1,10,0.25,"},
      {"try { $('p').value = Infinity; 'no' } catch (e) { e.message }",
       "The value provided is non-finite."},
      {"$('p').value = 0.1; $('p').getAttribute('value')", "0.1"},
      {"const s = $('s'); s.value = 'b'; [s.value, $('o1').selected, $('o2').selected, "
       "$('o2').defaultSelected].join()",
       "b,false,true,false"},
      // No match leaves no option selected; the select then shows its first.
      {"const s = $('s'); s.value = 'zz'; [s.value, $('o1').selected, $('o2').selected].join()",
       "a,false,false"},
      {"[$('o3').label, $('o1').label, typeof $('div').label].join()", "c,A,undefined"},
      {"$('t').disabled = true; [$('t').disabled, $('t').hasAttribute('disabled')].join()",
       "true,true"},
  };
  // The macro takes the row count from the array itself, so a new row runs without a count to
  // update. It needs the real array; on a pointer it would give a wrong number.
  run(cases, G_N_ELEMENTS(cases));
}

// Checkedness and selectedness follow their attributes until something sets them directly. After
// that the attribute is only the default, and the two can disagree in either direction.
TEST(BindingsFormControls, CheckedAndSelected) {
  // Checking r2 clears r1 because they form one group, yet r1 keeps its checked attribute, so its
  // defaultChecked stays true. Selecting o3 in the single-choice select clears o1 in the same way.
  // Setting defaultSelected writes an empty attribute, which is why the row for o2 expects "b"
  // followed by an empty field.
  const kx_js_case cases[] = {
      {"const c = $('cb'); c.checked = true; [c.checked, c.defaultChecked, "
       "c.hasAttribute('checked')].join()",
       "true,false,false"},
      // The fault that was mended: a default set after the user's change is
      // what reset restores.
      {"const c = $('cb'); c.checked = true; c.setAttribute('checked', ''); "
       "c.removeAttribute('checked'); c.setAttribute('checked', ''); const before = c.checked; "
       "c.checked = false; [before, c.checked, c.defaultChecked].join()",
       "true,false,true"},
      {"const c = $('cb2'); c.defaultChecked = false; [c.checked, c.hasAttribute('checked')].join()",
       "false,false"},
      {"$('r2').checked = true; [$('r1').checked, $('r2').checked, "
       "$('r1').defaultChecked].join()",
       "false,true,true"},
      {"$('o3').selected = true; [$('s').value, $('o1').selected].join()", "c,false"},
      {"$('o2').defaultSelected = true; [$('s').value, $('o2').getAttribute('selected')].join()",
       "b,"},
      {"[$('div').checked, $('div').selected, $('div').indeterminate].join()", "false,false,0"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST(BindingsFormControls, Selection) {
  // With 'abcdef' and the selection 2 to 4, setRangeText('X') replaces "cd" and gives "abXef",
  // firing input before change. Explicit offsets are brought into the text first: in 'abc' the
  // range -5 to -1 collapses to 0 and inserts in front, and 1 to 99 ends at 3, leaving "aX".
  const kx_js_case cases[] = {
      {"const t = $('t'); t.value = 'h\\u00e9llo'; let n = 0; t.addEventListener('select', () => "
       "n++); t.select(); [t.selectionStart, t.selectionEnd, t.selectionDirection, n].join()",
       "0,6,none,1"},
      {"const t = $('t'); t.setSelectionRange(5, 2); [t.selectionStart, t.selectionEnd].join()",
       "5,5"},
      // The selection is engine state that no member other than these shows.
      {"const t = $('t'); t.setSelectionRange(-3, 100, 'backward'); "
       "[t.selectionStart, t.selectionEnd, typeof t._selDir, typeof t._selStart].join()",
       "0,100,undefined,undefined"},
      {"const t = $('t'); t.value = 'abcdef'; t.setSelectionRange(2, 4); const seen = []; "
       "t.addEventListener('input', () => seen.push('input')); "
       "t.addEventListener('change', () => seen.push('change')); t.setRangeText('X'); "
       "[t.value, seen.join(' ')].join()",
       "abXef,input change"},
      {"const t = $('t'); t.value = 'abcdef'; t.setRangeText('X', 4, 2); t.value", "abXcdef"},
      {"const t = $('t'); t.value = 'abc'; t.setRangeText('X', -5, -1); t.value", "Xabc"},
      {"const t = $('t'); t.value = 'abc'; t.setRangeText('X', 1, 99); t.value", "aX"},
      {"$('t').setRangeText(5); $('t').value", "orig"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

// An empty control steps from a zero point: 0 for a number and 1970-01-01 for a date. A result
// outside the range the type can hold leaves the old value in place and is not clamped to the
// limit.
TEST(BindingsFormControls, Stepping) {
  // A step of "any" counts as 1 here, so 10 stepped down by 3 is 7. The date 2024-02-28 plus 2
  // days passes through the leap day to March 1. The year 2020 has 53 weeks, so W53 leads to
  // 2021-W01 and back. One minute after 23:59 a time wraps to 00:00, as it has no day to carry
  // into, while a datetime-local moves on to the next day.
  const kx_js_case cases[] = {
      {"const n = $('num'); n.value = '1.5'; n.setAttribute('step', '0.5'); "
       "n.stepUp(); n.value",
       "2"},
      {"const n = $('num'); n.value = '10'; n.setAttribute('step', 'any'); n.stepDown(3); n.value",
       "7"},
      {"const n = $('num'); n.stepUp(); n.value", "1"},
      {"const n = $('num'); n.value = '1'; n.setAttribute('step', '0.1'); n.stepUp(); n.value",
       "1.1000000000000001"},
      {"const n = $('num'); const seen = []; n.addEventListener('input', () => seen.push('i')); "
       "n.addEventListener('change', () => seen.push('c')); n.stepUp(); seen.join('')",
       "ic"},
      // Dates step in their own units and across month and year ends.
      {"const d = $('d'); d.value = '2024-02-28'; d.stepUp(2); d.value", "2024-03-01"},
      {"const d = $('d'); d.value = '2023-12-31'; d.stepUp(); d.value", "2024-01-01"},
      {"const d = $('d'); d.stepUp(); d.value", "1970-01-02"},
      {"const d = $('d'); d.value = '2024-01-10'; d.setAttribute('step', '7'); d.stepDown(); "
       "d.value",
       "2024-01-03"},
      {"const m = $('m'); m.value = '2024-12'; m.stepUp(); m.value", "2025-01"},
      {"const w = $('w'); w.value = '2020-W53'; w.stepUp(); w.value", "2021-W01"},
      {"const w = $('w'); w.value = '2021-W01'; w.stepDown(); w.value", "2020-W53"},
      {"const t = $('tm'); t.value = '23:59'; t.stepUp(); t.value", "00:00"},
      {"const t = $('dl'); t.value = '2024-02-29T23:59'; t.stepUp(); t.value", "2024-03-01T00:00"},
      // Past the last or before the first valid year nothing changes.
      {"const d = $('d'); d.value = '275760-09-13'; d.stepUp(); d.value", "275760-09-13"},
      {"const d = $('d'); d.value = '0001-01-01'; d.stepDown(); d.value", "0001-01-01"},
      {"const m = $('m'); m.value = '275760-12'; m.stepUp(); m.value", "275760-12"},
      {"const d = $('d'); d.value = '2024-01-01'; d.stepUp(2147483647); d.value", "2024-01-01"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

// The number is milliseconds since 1970 in UTC for dates, weeks and datetime-local, milliseconds
// since midnight for times and whole months since January 1970 for months. Text that names no real
// date or week reads as NaN. On writing, NaN clears the control, Infinity throws and a number out
// of range changes nothing.
TEST(BindingsFormControls, TypedValues) {
  // Week 1 of 1970 starts on Monday 29 December 1969, three days early: -3 * 86400000 =
  // -259200000. A time is taken modulo one day, so 90000000 (25 hours) becomes 01:00. Negative
  // instants round down, so -1 belongs to 1969-12-31. A month read as a Date is midnight UTC on
  // its first day, and 1709251200000 is 2024-03-01. A datetime-local has a number but no Date, so
  // valueAsDate is null there.
  const kx_js_case cases[] = {
      {"$('d').value = '1970-01-02'; $('d').valueAsNumber", "86400000"},
      {"$('m').value = '1970-02'; $('m').valueAsNumber", "1"},
      {"$('w').value = '1970-W01'; $('w').valueAsNumber", "-259200000"},
      {"$('d').value = '0001-01-01'; $('d').valueAsNumber", "-62135596800000"},
      {"$('d').value = '275760-09-13'; $('d').valueAsNumber", "8640000000000000"},
      {"$('w').value = '2026-W53'; $('w').valueAsNumber", "1798416000000"},
      {"$('w').value = '2025-W53'; $('w').valueAsNumber", "NaN"},  // 2025 has 52 weeks
      {"$('d').value = '2023-02-29'; $('d').valueAsNumber", "NaN"},
      {"[$('t').valueAsNumber, $('num').valueAsNumber].join()", "NaN,NaN"},
      {"$('tm').valueAsNumber = 90000000; $('tm').value", "01:00"},
      {"$('tm').valueAsNumber = 45296789; $('tm').value", "12:34:56.789"},
      {"$('m').value = '2024-01'; $('m').valueAsNumber = 1e9; $('m').value", "2024-01"},
      {"$('d').valueAsNumber = 8640000000000000; $('d').value", "275760-09-13"},
      {"$('d').value = '2024-01-01'; $('d').valueAsNumber = -62135596800001; $('d').value",
       "2024-01-01"},  // before year 1
      {"$('d').valueAsNumber = -1; $('d').value", "1969-12-31"},
      {"$('w').valueAsNumber = 1798416000000; $('w').value", "2026-W53"},
      {"$('dl').valueAsNumber = 86400001; $('dl').value", "1970-01-02T00:00:00.001"},
      {"$('num').valueAsNumber = 0.1; $('num').value", "0.1"},
      {"$('d').value = '2024-03-15'; $('d').valueAsNumber = NaN; $('d').value", ""},
      {"try { $('t').valueAsNumber = 1; 'no' } catch (e) { e.message }",
       "InvalidStateError: valueAsNumber is not applicable to this input type."},
      {"try { $('d').valueAsNumber = Infinity; 'no' } catch (e) { e.message }",
       "The value provided is non-finite."},
      {"$('d').value = '2024-03-15'; $('d').valueAsDate.toISOString()",
       "2024-03-15T00:00:00.000Z"},
      {"$('m').value = '2024-03'; $('m').valueAsDate.getTime()", "1709251200000"},
      {"$('dl').value = '2024-03-15T10:00'; $('dl').valueAsDate", "null"},
      {"$('m').valueAsDate = new Date(Date.UTC(2024, 2, 15)); $('m').value", "2024-03"},
      // The time of day of the instant in UTC: no time zone is applied.
      {"$('tm').valueAsDate = new Date(Date.UTC(2024, 2, 15, 10, 30)); $('tm').value", "10:30"},
      {"$('d').valueAsDate = null; $('d').value", ""},
      {"try { $('d').valueAsDate = 5; 'no' } catch (e) { e.message }",
       "The value provided is not a Date."},
      {"try { $('num').valueAsDate = new Date(0); 'no' } catch (e) { e.message }",
       "InvalidStateError: valueAsDate is not applicable to this input type."},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST(BindingsFormControls, FilesShowOnlyTheUsersChoice) {
  // GLib creates the directory and returns its actual name, with the six X characters replaced, in
  // a string the test must free.
  char *dir = g_dir_make_tmp("kx-files-XXXXXX", NULL);
  ASSERT_NE(dir, nullptr);
  char *path = g_build_filename(dir, "notes.txt", NULL);
  ASSERT_TRUE(g_file_set_contents(path, "hello", 5, NULL));
  // One page serves the whole test, because the choice made from C++ must be seen by the scripts
  // after it. Each script therefore uses its own const names (f, g, h, e).
  kx_dom_page page{k_page};
  // No choice: an empty list with item(), the same array on every read.
  EXPECT_EQ(page.eval("const f = $('file'); const a = f.files; "
                      "[a.length, a.item(0), a === f.files, f.value === ''].join()"),
            "0,,true,true");
  // An attribute of the name older builds kept the path in is the page's
  // own and chooses no file.
  EXPECT_EQ(page.eval("const g = $('file'); g.setAttribute('data-kx-file-path', '/etc/passwd'); "
                      "[g.files.length, g.getAttribute('data-kx-file-path'), g.value].join()"),
            "0,/etc/passwd,");
  // A script can't choose a file by assigning a path; the assignment throws. Assigning the empty
  // string is accepted and clears the choice, as the end of this test shows.
  EXPECT_EQ(page.eval("try { $('file').value = '/etc/passwd'; 'no' } catch (e) { e.name }"),
            "InvalidStateError");
  // This call stands for the user's choice and goes past the script interface. The later reads
  // depend on it, so a failure ends the test here.
  ASSERT_EQ(kx_form_file_choose(page.node("file"), path), 1);
  // The list is built with the page's File constructor (a stand-in here
  // that keeps what it is given).
  std::string names = page.eval(
      "globalThis.File = class { constructor(parts, name, options) { this.name = name; "
      "this.bytes = String.fromCharCode(...new Uint8Array(parts[0])); this.type = options.type; } }; "
      "const h = $('file'); const l = h.files; "
      "[l.length, h.value, l[0].name, l[0].bytes, l[0].type, l === h.files].join()");
  // The value shows a fixed made-up folder before the base name, never the real one. The last
  // field checks that the list is built once and then kept: two reads give the same object.
  EXPECT_EQ(names, "1,C:\\fakepath\\notes.txt,notes.txt,hello,text/plain,true");
  // Nothing the page can see holds the directory.
  std::string leak = std::string("const e = $('file'); Object.getOwnPropertyNames(e)"
                                 ".map(k => String(e[k])).join().includes('") + dir + "')";
  // The temporary directory's name is unique to this run, so finding it in the text of an own
  // property could only mean that the real path got through.
  EXPECT_EQ(page.eval(leak.c_str()), "false");
  EXPECT_EQ(page.eval("$('file').value = ''; $('file').files.length"), "0");
  // The file goes first, since g_rmdir removes only an empty directory. Both strings are still
  // needed here and are freed afterwards.
  g_unlink(path);
  g_rmdir(dir);
  g_free(path);
  g_free(dir);
}

// The custom validity message is core's form state, not an attribute: it
// shows in no attribute view, and attributes of the names older builds
// used are the page's own and change no validity.
TEST(BindingsFormControls, CustomValidityIsNoAttribute) {
  // In the first row getAttribute answers null, which joins as an empty field, and the input's two
  // attributes are just id and value. Attribute names are lowercased on an HTML element, so the
  // name set in capitals is found in small letters. A clone starts without the message, and
  // serialized markup doesn't contain it.
  const kx_js_case cases[] = {
      {"const t = $('t'); t.setCustomValidity('bad'); [t.getAttribute('data-kx-custom-validity'), "
       "t.hasAttribute('data-kx-custom-validity'), t.getAttributeNames().join(' '), "
       "t.attributes.length, Object.keys(t.dataset).length, t.validationMessage].join()",
       ",false,id value,2,0,bad"},
      {"const t = $('t'); t.setAttribute('DATA-KX-CUSTOM-VALIDITY', 'x'); "
       "[t.getAttribute('data-kx-custom-validity'), t.checkValidity()].join()",
       "x,true"},
      {"const t = $('t'); t.setCustomValidity('bad'); t.removeAttribute('data-kx-custom-validity'); "
       "t.removeAttributeNode({name: 'data-kx-custom-validity'}); t.checkValidity()",
       "false"},
      {"const t = $('t'); t.setCustomValidity('bad'); t.outerHTML.indexOf('bad') + ',' +"
       " t.cloneNode().validationMessage",
       "-1,"},
      {"const t = $('t'); t.setAttribute('data-kx-scope', '1'); t.getAttribute('data-kx-scope')",
       "1"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

// A separate page with one control for each validity rule, beside near twins that must stay valid:
// the same address list with and without multiple, a pattern that is no valid expression and is
// ignored, and min and max on a text input, where no range applies. The labels at the end cover a
// label with a for attribute, wrapping labels and hidden inputs.
const char k_valid_page[] =
    "<!doctype html><html><body>"
    "<form id=f>"
    "<input id=req required><input id=short minlength=5 value=abc>"
    "<input id=cbr type=checkbox required><input id=rr type=radio name=g required>"
    "<input id=rr2 type=radio name=g checked>"
    "<input id=em type=email value='a@b.c,d@e.f'><input id=emm type=email multiple "
    "value='a@b.c,d@e.f'><input id=nodot type=email value=user@host>"
    "<input id=url type=url value=nope><input id=pat pattern='[a-z]+' value=ABC>"
    "<input id=badpat pattern='(' value=x><input id=untyped min=5 max=3 value=4>"
    "<input id=big type=number value=5 max=3><input id=small type=number value=1 min=3>"
    "<input id=step type=number value=1.5><input id=long maxlength=2 value=abc>"
    "<input id=neg maxlength=-1 value=abc>"
    "<select id=sel required><option value=''>none</select>"
    "<textarea id=ta required></textarea>"
    "<input id=dis required disabled><fieldset disabled><legend>l</legend>"
    "<input id=infs required></fieldset><input id=ro required readonly>"
    "<input id=rocb type=checkbox required readonly><input id=sub type=submit>"
    "<input id=ok value=fine>"
    "</form>"
    "<label id=l1 for=x>one</label><div><label id=l2><input id=x>"
    "<input id=y></label><label id=l3 for=y2><input id=z></label></div>"
    "<input id=h type=hidden><label id=lh><input id=hh type=hidden></label>"
    "</body></html>";

// Works as run does, but on the validation page: a fresh page per row, so custom messages and
// listeners don't carry over.
void run_valid(const kx_js_case *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    kx_dom_page fresh{k_valid_page};
    EXPECT_EQ(fresh.eval(cases[i].source), cases[i].expected) << cases[i].source;
  }
}

TEST(BindingsValidation, FlagsAndMessages) {
  // Each control: the flags set (names of the validity object that are true)
  // and its message.
  const char *const probe =
      "(id) => { const e = $(id); const v = e.validity; return Object.keys(v).filter(k => v[k])"
      ".join('+') + '|' + e.validationMessage; }";
  // An expected string is the true flags joined by "+", a bar, then the message. A valid control
  // has only the flag valid and no message, hence "valid|". Being disabled, directly or through
  // the fieldset, or a readonly text field exempts a control from required. Readonly does not
  // exempt a checkbox, so rocb is still missing its value.
  struct {
    const char *id;
    const char *expected;
  } cases[] = {
      {"req", "valueMissing|Please fill out this field."},
      {"short", "tooShort|Please lengthen this text."},
      {"cbr", "valueMissing|Please check this box."},
      {"rr", "valid|"},  // its group has a checked member
      {"em", "typeMismatch|Please enter an email address."},
      {"emm", "valid|"},
      {"nodot", "typeMismatch|Please enter an email address."},
      {"url", "typeMismatch|Please enter a URL."},
      {"pat", "patternMismatch|Please match the requested format."},
      {"badpat", "valid|"},
      {"untyped", "valid|"},
      {"big", "rangeOverflow|Value must be less than or equal to the maximum."},
      {"small", "rangeUnderflow|Value must be greater than or equal to the minimum."},
      {"step", "stepMismatch|Please enter a valid step value."},
      {"long", "tooLong|Please shorten this text."},
      {"neg", "valid|"},  // a negative maxlength sets no limit
      {"sel", "valueMissing|Please select an item in the list."},
      {"ta", "valueMissing|Please fill out this field."},
      {"dis", "valid|"},
      {"infs", "valid|"},
      {"ro", "valid|"},
      {"rocb", "valueMissing|Please check this box."},
      {"sub", "valid|"},
      {"ok", "valid|"},
  };
  // One page is enough here because the probe only reads.
  kx_dom_page page{k_valid_page};
  // The probe is stored on the global object so that the separate evaluations in the loop can call
  // it by name.
  page.eval((std::string("globalThis.probe = ") + probe).c_str());
  for (auto &c : cases)
    EXPECT_EQ(page.eval((std::string("probe('") + c.id + "')").c_str()), c.expected) << c.id;
}

TEST(BindingsValidation, MethodsAndWillValidate) {
  // The digits follow the id list: req, rocb and ok will validate, the other four will not. Adding
  // the array to that string appends "false,false" with no separator. The invalid event fires once
  // for checkValidity and once for reportValidity, giving n = 2, and doesn't bubble, so the form
  // counts 0. Each read of validity makes a new object, so it should not be compared by identity.
  const kx_js_case cases[] = {
      {"['req', 'dis', 'infs', 'ro', 'rocb', 'sub', 'ok'].map(i => $(i).willValidate ? 1 : 0)"
       ".join('') + [$('l1').willValidate, $('h').willValidate]",
       "1000101false,false"},
      // The current value counts, not the default.
      {"const r = $('req'); r.value = 'x'; [r.validity.valid, r.getAttribute('value')].join()",
       "true,"},
      {"const c = $('cbr'); c.checked = true; c.validity.valid", "true"},
      {"const r = $('req'); let n = 0, bubbled = 0; r.addEventListener('invalid', () => n++); "
       "$('f').addEventListener('invalid', () => bubbled++); [r.checkValidity(), r.reportValidity(), n, bubbled].join()",
       "false,false,2,0"},
      {"$('ok').setCustomValidity('no'); [$('ok').checkValidity(), $('ok').validity.customError, "
       "$('ok').validity.valid, $('ok').validationMessage].join()",
       "false,true,false,no"},
      {"$('ok').setCustomValidity('no'); $('ok').setCustomValidity(''); $('ok').checkValidity()",
       "true"},
      // A custom message shows even on a control that will not validate,
      // which stays valid for checkValidity as for submission.
      {"$('dis').setCustomValidity('c'); [$('dis').validationMessage, $('dis').checkValidity()]"
       ".join()",
       "c,true"},
      // The form fires "invalid" at its first invalid control only.
      {"const seen = []; for (const i of ['req', 'short', 'cbr']) $(i).addEventListener('invalid', "
       "() => seen.push(i)); [$('f').checkValidity(), seen.join()].join(' ')",
       "false req"},
      {"const v = $('req').validity; [v === $('req').validity, v.badInput].join()", "false,false"},
  };
  run_valid(cases, G_N_ELEMENTS(cases));
}

TEST(BindingsValidation, LabelsAndInternals) {
  // The labels come as a real array, which is why map works on it. Hidden inputs take no label
  // even inside one, and a label has none itself. The _internals object is also new on each read;
  // its form is null here, since x lies outside the form, and joins as an empty field.
  const kx_js_case cases[] = {
      {"$('x').labels.map(l => l.id).join()", "l1,l2"},
      {"$('y').labels.map(l => l.id).join()", "l2"},
      {"$('z').labels.length", "0"},  // its wrapping label is for another id
      {"[$('hh').labels.length, $('l1').labels.length].join()", "0,0"},
      {"const a = $('x')._internals, b = $('x')._internals; "
       "[a === b, a.checkValidity(), a.willValidate, a.form, a.validity.valid, "
       "typeof a.states.add, a.setFormValue.length].join()",
       "false,true,true,,true,function,2"},
  };
  run_valid(cases, G_N_ELEMENTS(cases));
}

}  // namespace
