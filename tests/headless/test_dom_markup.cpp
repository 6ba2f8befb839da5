// Markup, text and attribute members end to end: a page's script changes
// its document through them and --eval and the DOM dump show the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-headless-dom-markup");

namespace {

using RunResult = kx_headless_run;

RunResult run_headless(std::vector<std::string> args) {
  return kx_run_headless(g_home.root, {"--settle-ms=0", "--time-ms=0"}, args);
}

std::string write_page(const char *name, const char *html) {
  std::string path = g_home.root + "/" + name;
  g_file_set_contents(path.c_str(), html, -1, NULL);
  return path;
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

TEST(DomMarkup, PageScriptsReplaceMarkupAndAttributes) {
  std::string page = write_page(
      "markup.html",
      "<html><body><div id=a><p>old</p></div><p id=t>h\xc3\xa9llo</p>"
      "<script>"
      "var a = document.getElementById('a');"
      "a.innerHTML = '<i id=n>new</i><script>window.ran = 1<\\/script>';"
      "a.setAttribute('data-k', 'v'); a.className = 'c1 c2';"
      "var t = document.getElementById('t').firstChild; t.replaceData(1, 1, 'E');"
      "</script></body></html>");
  RunResult r = run_headless(
      {"--url=" + page, "--dump=dom",
       "--eval=[document.getElementById('n').tagName, typeof window.ran, "
       "document.getElementsByClassName('c2').length, document.getElementById('a').dataset.k, "
       "document.getElementById('t').textContent, "
       "document.getElementById('a').compareDocumentPosition(document.getElementById('t'))]"
       ".join()"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "eval: I,undefined,1,v,hEllo,4\n")) << r.out;
}

// The deepest elements the parser keeps (511 nested divs below the body)
// are reached by every walk: the document's indexes, serialisation, text,
// styles, layout and the text dump.
TEST(DomMarkup, TheDeepestParsedElementsAreReachedByEveryWalk) {
  std::string html = "<html><head><style>#deep{color:rgb(1,2,3);height:7px}</style></head><body>";
  for (int i = 0; i < 510; i++) html += "<div>";
  html += "<div id=deep>DEEPTEXT</div></body></html>";
  std::string page = write_page("deep.html", html.c_str());
  RunResult r = run_headless(
      {"--url=" + page, "--dump=text",
       "--eval=var d=document.getElementById('deep');[document.getElementsByTagName('div')"
       ".length, !!d, document.querySelectorAll('#deep').length, "
       "document.documentElement.outerHTML.indexOf('DEEPTEXT')>0, "
       "document.body.innerText.indexOf('DEEPTEXT')>=0, d&&getComputedStyle(d).color, "
       "d&&d.offsetHeight].join()"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "eval: 511,true,1,true,true,rgb(1, 2, 3),7\n")) << r.out;
  EXPECT_TRUE(has(r.out, "DEEPTEXT\n")) << r.out;
}

// Setters that replace children or write attributes report to observers
// and custom elements like the tree mutators: clearing three children gives
// three removal records, and markup inserted during the page's scripts
// upgrades when the batch has finished, inner elements connecting first.
TEST(DomMarkup, SettersRecordAndReact) {
  std::string page = write_page(
      "records.html",
      "<html><body><div id=a><p>1</p><p>2</p><p>3</p></div><div id=h></div>"
      "<script>var log = [];"
      "class X extends HTMLElement { static get observedAttributes() { return ['class'] }"
      "  connectedCallback() { log.push(this.id + ':conn') }"
      "  attributeChangedCallback(n, o, v) { log.push(this.id + ':' + n + ':' + o + ':' + v) } }"
      "customElements.define('x-el', X);"
      "var a = document.getElementById('a');"
      "new MutationObserver(function (rs) { log.push(rs.map(function (r) {"
      "  return r.type + ':' + r.addedNodes.length + '/' + r.removedNodes.length + ':' +"
      "    r.previousSibling }).join(' ')) }).observe(a, {childList: true});"
      "a.textContent = '';"
      "document.getElementById('h').innerHTML = '<x-el id=o><x-el id=i></x-el></x-el>';"
      "document.getElementById('o').className = 'k';"
      "</script></body></html>");
  RunResult r = run_headless(
      {"--url=" + page, "--eval=document.getElementById('o').classList.add('z'); log.join()"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out,
                  "eval: childList:0/1:null childList:0/1:null childList:0/1:null,"
                  "o:class:null:k,i:conn,o:conn,o:class:k:k z\n"))
      << r.out;
}

}  // namespace
