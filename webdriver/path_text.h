#pragma once
// Paths as the browsers and the WebDriver protocol see them: UTF-8 text. path::string() is
// the system's narrow encoding, which on Windows is the ANSI code page, so a Greek file name
// would reach the browser garbled (or not at all); these two go through UTF-8 on every
// platform.

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::webdriver {

// The path as UTF-8, in the platform's own separators.
std::string path_text(const std::filesystem::path& path);

// A path from UTF-8 text (a path the browser or the page reports).
std::filesystem::path path_from_text(std::string_view utf8);

// Whether the UTF-8 text holds a control character (C0, DEL or C1). A path typed into a file
// input as keys must hold none: WebDriver takes a line break there as the start of another
// file's path.
bool has_control_characters(std::string_view utf8);

}  // namespace velmora::webdriver
