#pragma once
// The page the client operation tests run against, in Chromium and in Firefox alike: lists and
// nested links to search, text with hidden parts, form fields, a disabled, a hidden and a
// covered button, and an element a test removes.

#include <string>
#include <string_view>

namespace velmora::test {

inline constexpr std::string_view OPS_PAGE_START =
    R"html(<!doctype html><html><head><meta charset="utf-8"><title>ops</title>
<style>#box{position:relative;width:200px;height:60px}
#overlay{position:absolute;left:0;top:0;width:200px;height:60px;z-index:5;background:rgba(0,0,0,.1)}</style>
</head><body>
<ul id="list"><li class="it">a</li><li class="it">b</li><li class="it">c</li></ul>
<div id="outside"><a class="link" href="/elsewhere">outer</a></div>
<div id="inside"><p><a class="link" href="files/doc.pdf">inner</a></p>
  <span id="greet">Καλημέρα <b>κόσμε</b><i style="display:none">κρυφό</i></span></div>
<label id="lbl" for="name">Όνομα</label><input id="name" value="initial">
<input id="check" type="checkbox" checked>
<button id="disabled" disabled>off</button>
<select id="sel"><option id="o1">1</option><option id="o2" selected>2</option></select>
<button id="hidden" style="display:none">hidden</button>
<button id="counter" onclick="this.textContent = String(Number(this.textContent) + 1)">0</button>
<div id="box"><button id="covered">covered</button><div id="overlay"></div></div>
<div id="gone">soon removed</div>
)html";

// The whole page, with `extra` (markup only one suite needs) at the end of the body.
inline std::string ops_page(std::string_view extra) {
  return std::string(OPS_PAGE_START) + std::string(extra) + "\n</body></html>";
}

}  // namespace velmora::test
