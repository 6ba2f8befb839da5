// A generated documentation page, as a documentation tool writes one: a
// header, a flex row of a sidebar (nested lists of links) and the article
// (headings, paragraphs with links and inline code, nested lists, code
// blocks and reference tables), with a style sheet of about 200 rules. The
// documentation-page benchmark and the layout tests share it.
#pragma once

#include <string>

// About 200 rules: the site's base rules, then families of generated ones
// (themes, widths, utility classes) of the kind a documentation theme ships,
// most of which match nothing on a given page.
inline std::string kx_doc_page_css(void) {
  std::string css =
      "html { font-family: sans-serif; font-size: 16px; line-height: 1.5; color: #222 }\n"
      "body { margin: 0 }\n"
      "header.top { display: flex; align-items: center; padding: 8px 16px; border-bottom: 1px solid #ccc }\n"
      "header.top .logo { font-weight: bold; font-size: 20px; margin-right: 24px }\n"
      "header.top nav a { margin: 0 8px; color: #06c; text-decoration: none }\n"
      ".page { display: flex; align-items: flex-start }\n"
      ".sidebar { flex: 0 0 260px; padding: 12px; border-right: 1px solid #ddd; font-size: 14px }\n"
      ".sidebar ul { list-style: none; margin: 0; padding-left: 12px }\n"
      ".sidebar li { margin: 2px 0 }\n"
      ".sidebar a { color: #333; text-decoration: none }\n"
      ".sidebar li.current > a { font-weight: bold; color: #06c }\n"
      ".content { flex: 1 1 auto; min-width: 0; padding: 16px 32px; max-width: 900px }\n"
      "h1 { font-size: 32px; margin: 16px 0 12px }\n"
      "h2 { font-size: 24px; margin: 28px 0 10px; border-bottom: 1px solid #eee; padding-bottom: 4px }\n"
      "h3 { font-size: 19px; margin: 20px 0 8px }\n"
      "p { margin: 8px 0 }\n"
      "a { color: #06c }\n"
      "a:hover { text-decoration: underline }\n"
      "code { font-family: monospace; font-size: 14px; background: #f3f3f3; padding: 1px 3px; border-radius: 3px }\n"
      "pre { font-family: monospace; font-size: 13px; background: #f6f8fa; padding: 10px; overflow: auto; line-height: 1.4 }\n"
      "pre code { background: none; padding: 0 }\n"
      "ul, ol { margin: 6px 0; padding-left: 28px }\n"
      "li { margin: 3px 0 }\n"
      "li > ul, li > ol { margin: 2px 0 }\n"
      ".note { border-left: 4px solid #39f; background: #eef6ff; padding: 8px 12px; margin: 12px 0 }\n"
      ".warning { border-left: 4px solid #f90; background: #fff6e6; padding: 8px 12px; margin: 12px 0 }\n"
      "table.ref { border-collapse: collapse; width: 100%; margin: 12px 0; font-size: 14px }\n"
      "table.ref th, table.ref td { border: 1px solid #ddd; padding: 4px 8px; text-align: left; vertical-align: top }\n"
      "table.ref th { background: #f0f0f0 }\n"
      "table.ref tr:nth-child(even) td { background: #fafafa }\n"
      "footer { border-top: 1px solid #ccc; padding: 16px; font-size: 13px; color: #666 }\n"
      ".hl-k { color: #a00; font-weight: bold }\n"
      ".hl-s { color: #070 }\n"
      ".hl-c { color: #888; font-style: italic }\n";
  static const char *kColours[] = {"#111", "#333", "#555", "#06c", "#a00", "#070", "#888", "#c60"};
  for (int k = 0; k < 40; k++)
    css += ".theme-" + std::to_string(k) + " .content a { color: " + kColours[k % 8] + " }\n";
  for (int k = 0; k < 40; k++)
    css += ".w-" + std::to_string(k) + " { width: " + std::to_string(10 * k) + "px }\n";
  for (int k = 0; k < 40; k++)
    css += ".m-" + std::to_string(k) + " { margin: " + std::to_string(k % 12) + "px }\n";
  for (int k = 0; k < 30; k++)
    css += ".content .api-" + std::to_string(k) + " > code { color: " + kColours[k % 8] + "; font-weight: bold }\n";
  for (int k = 0; k < 20; k++)
    css += "@media (max-width: " + std::to_string(400 + 20 * k) + "px) { .sidebar { flex-basis: " +
           std::to_string(200 - k) + "px } }\n";
  return css;
}

inline void kx_doc_page_paragraph(std::string &h, int k) {
  h += "<p>The <code>option_" + std::to_string(k) +
       "</code> setting controls how the <a href=\"/ref/item" + std::to_string(k) +
       ".html\">item reference</a> is resolved when a build runs. Set it to <code>true</code> to "
       "keep the cached value, or see <a href=\"#s" + std::to_string(k) +
       "\">the section below</a> for details and <em>caveats</em>.</p>";
}

// The page of about `elements` elements: elements are counted as they are
// written, and the page ends once `elements` are reached (the last section
// is finished first). `head` goes into the head element (a style element,
// for a page that carries its sheet).
inline std::string kx_doc_page_html(int elements, const std::string &head = "") {
  std::string h = "<!doctype html><html><head><title>Reference</title>" + head +
                  "</head><body class=theme-3>";
  int n = 5;
  h += "<header class=top><span class=logo>Project</span><nav>";
  for (int k = 0; k < 6; k++) h += "<a href=\"/s" + std::to_string(k) + "\">Section " + std::to_string(k) + "</a>";
  h += "</nav></header>";
  n += 9;
  h += "<div class=page><aside class=sidebar><ul>";
  n += 3;
  // The sidebar holds about a sixth of the page: chapters with nested topics.
  int side = elements / 6;
  for (int c = 0; n < side; c++) {
    h += "<li" + std::string(c == 2 ? " class=current" : "") + "><a href=\"/c" + std::to_string(c) +
         "\">Chapter " + std::to_string(c) + "</a><ul>";
    n += 3;
    for (int t = 0; t < 6; t++) {
      h += "<li><a href=\"/c" + std::to_string(c) + "/t" + std::to_string(t) + "\">Topic " +
           std::to_string(t) + " of chapter " + std::to_string(c) + "</a></li>";
      n += 2;
    }
    h += "</ul></li>";
  }
  h += "</ul></aside><main class=content><h1>Reference manual</h1>";
  n += 2;
  for (int s = 0; n < elements; s++) {
    h += "<section class=api-" + std::to_string(s % 30) + "><h2 id=s" + std::to_string(s) + ">Section " +
         std::to_string(s) + "</h2>";
    n += 2;
    for (int p = 0; p < 3; p++) {
      kx_doc_page_paragraph(h, s * 3 + p);
      n += 5;
    }
    h += "<h3>Options</h3><ul>";
    n += 2;
    for (int i = 0; i < 4; i++) {
      h += "<li><code>flag_" + std::to_string(i) + "</code>: enables the " + std::to_string(i) +
           "th behaviour<ul><li>default: <code>off</code></li><li>since version " + std::to_string(s % 9) +
           ".0</li></ul></li>";
      n += 6;
    }
    h += "</ul>";
    if (s % 2 == 0) {
      h += "<pre><code><span class=hl-k>let</span> value = <span class=hl-s>\"item\"</span>;\n"
           "<span class=hl-k>if</span> (value) run(value); <span class=hl-c>// runs once</span>\n</code></pre>";
      n += 5;
    }
    if (s % 3 == 0) {
      h += "<div class=note><p>Note: section " + std::to_string(s) +
           " changed in the last release; <a href=\"/changes\">see the changes</a>.</p></div>";
      n += 3;
    }
    if (s % 5 == 0) {
      h += "<table class=ref><thead><tr><th>Name</th><th>Type</th><th>Description</th></tr></thead><tbody>";
      n += 6;
      for (int r = 0; r < 6; r++) {
        h += "<tr><td><code>field_" + std::to_string(r) + "</code></td><td>int</td><td>The " +
             std::to_string(r) + "th field of the record, in <em>bytes</em>.</td></tr>";
        n += 6;
      }
      h += "</tbody></table>";
    }
    h += "</section>";
  }
  h += "</main></div><footer>Generated documentation.</footer></body></html>";
  return h;
}

// A reference page as Sphinx writes one (the shape of a language's
// built-in types page): sections of paragraphs whose source lines end in
// line feeds, many of them beginning with an inline literal
// (<code class="docutils literal">, pre-wrap in the built-in sheet), method
// descriptions, and `listings` code blocks in div.highlight, each a pre
// whose text ends with a line feed as Sphinx writes it. Every block of text
// has a fixed line height (`line_px`), so its height is its line count
// times that: a listing of k lines is k lines high, a paragraph of short
// source lines one line. The page is 1000 px wide or more.
struct kx_sphinx_page {
  std::string html;
  int listings = 0;             // pre elements, each `listing_lines` long
  int listing_lines = 0;
  int code_paragraphs = 0;      // p elements that begin with code, each one line
  double line_px = 20;
};

inline kx_sphinx_page kx_sphinx_page_make(int listings) {
  kx_sphinx_page page;
  page.listing_lines = 3;
  std::string &h = page.html;
  h = "<!DOCTYPE html><html><head><meta charset=utf-8><title>Built-in Types</title><style>"
      "body { margin: 0; font-family: sans-serif; font-size: 16px; line-height: 20px }\n"
      "div.related { background: #eee; padding: 4px 8px }\n"
      "div.related ul { margin: 0; padding: 0; list-style: none }\n"
      "div.related li { display: inline }\n"
      "div.body { padding: 0 20px }\n"
      "p, dd, dt { margin: 8px 0 }\n"
      "h1, h2 { font-size: 24px; line-height: 30px; margin: 16px 0 8px }\n"
      "code.literal { background: #ececec; font-size: 14px }\n"
      "div.highlight { background: #f8f8f8 }\n"
      "div.highlight pre { margin: 10px 0; padding: 5px; font-size: 14px; line-height: 20px }\n"
      ".gp { color: #c65d09 } .n { color: #333 } .mi { color: #099 } .go { color: #888 }\n"
      "</style></head><body>"
      "<div class=related role=navigation><ul><li><a href=../index.html>Docs</a> &#187;</li>"
      "<li><a href=index.html>The Standard Library</a> &#187;</li></ul></div>"
      "<div class=document><div class=documentwrapper><div class=bodywrapper>"
      "<div class=body role=main><section id=built-in-types><h1>Built-in Types</h1>\n"
      "<p>The following sections describe the standard types that are built into\n"
      "the interpreter.</p>\n";
  for (int s = 0; page.listings < listings; s++) {
    std::string n = std::to_string(s);
    h += "<section id=s" + n + "><h2>Section " + n + "</h2>\n";
    h += "<p><code class=\"docutils literal notranslate\"><span class=pre>value_" + n +
         "</span></code> is true\nunless it is\nzero.</p>\n";
    page.code_paragraphs++;
    h += "<p>Operations on <code class=\"docutils literal notranslate\"><span class=pre>x</span>"
         " <span class=pre>+</span> <span class=pre>y</span></code> give\nthe sum.</p>\n";
    h += "<dl class=\"py method\"><dt class=\"sig sig-object py\" id=int.m" + n +
         "><span class=\"sig-name descname\"><span class=pre>method_" + n +
         "</span></span><span class=sig-paren>(</span><span class=sig-paren>)</span></dt>\n"
         "<dd><p><code class=\"docutils literal notranslate\"><span class=pre>method_" + n +
         "()</span></code> returns\nthe count.</p>\n";
    page.code_paragraphs++;
    for (int k = 0; k < 2 && page.listings < listings; k++) {
      h += "<div class=\"highlight-python3 notranslate\"><div class=highlight><pre><span></span>"
           "<span class=gp>&gt;&gt;&gt; </span><span class=n>n</span> = <span class=mi>" + n +
           "</span>\n<span class=gp>&gt;&gt;&gt; </span><span class=n>n</span>.method_" + n +
           "()\n<span class=go>" + n + "</span>\n</pre></div></div>\n";
      page.listings++;
    }
    h += "</dd></dl></section>\n";
  }
  h += "</section></div></div></div></div></body></html>";
  return page;
}
