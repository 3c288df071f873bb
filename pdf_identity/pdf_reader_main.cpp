// velmora-pdf-reader: reads one declaration PDF, given as its standard input, within the limits
// given as arguments, and answers on its standard output (see reader_protocol.h). It is started
// by read_declaration; it gets no path, no environment and no descriptor of the program's but
// the file, so that whatever a hostile file makes poppler or Tesseract do stays in here.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_identity/declaration_reading.h"
#include "pdf_identity/reader_process.h"
#include "pdf_identity/reader_protocol.h"

namespace {

using namespace velmora::pdf_identity;

bool write_all(const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// "--name=value" arguments; nothing for anything else.
std::optional<std::map<std::string, std::string>> parse_arguments(int argc, char** argv) {
  std::map<std::string, std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const auto equals = argument.find('=');
    if (!argument.starts_with("--") || equals == std::string_view::npos) return std::nullopt;
    arguments[std::string(argument.substr(2, equals - 2))] = argument.substr(equals + 1);
  }
  return arguments;
}

std::optional<std::uint64_t> number(const std::map<std::string, std::string>& arguments,
                                    const char* name) {
  const auto found = arguments.find(name);
  if (found == arguments.end()) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = found->second.data() + found->second.size();
  const auto [stop, error] = std::from_chars(found->second.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::string text(const std::map<std::string, std::string>& arguments, const char* name) {
  const auto found = arguments.find(name);
  return found == arguments.end() ? std::string() : found->second;
}

enum class Input { read, too_large, failed };

// The whole standard input, or `too_large` as soon as it passes `max_bytes`.
Input read_input(std::string& bytes, std::uint64_t max_bytes) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Input::failed;
    if (n == 0) return Input::read;
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return Input::too_large;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Made before the limits, so that it can be written once memory has run out.
  static const std::string out_of_memory = detail::failure_message(detail::FAILURE_MEMORY);

  const auto arguments = parse_arguments(argc, argv);
  if (!arguments) return 2;
  const auto parent = number(*arguments, "parent-pid");
  const auto max_pages = number(*arguments, "max-pages");
  const auto max_text_bytes = number(*arguments, "max-text-bytes");
  const auto max_file_bytes = number(*arguments, "max-file-bytes");
  const auto max_address_space = number(*arguments, "max-address-space");
  const auto max_cpu_seconds = number(*arguments, "max-cpu-seconds");
  const auto ocr_pages = number(*arguments, "ocr-pages");
  const auto ocr_max_page_pixels = number(*arguments, "ocr-max-page-pixels");
  if (!parent || !max_pages || !max_text_bytes || !max_file_bytes || !max_address_space ||
      !max_cpu_seconds || !ocr_pages || !ocr_max_page_pixels || *max_pages > 1'000'000 ||
      *ocr_pages > 1'000'000 || *max_cpu_seconds > 1'000'000) {
    return 2;
  }
  if (!detail::confine_reader(static_cast<long>(*parent), *max_address_space,
                              static_cast<int>(*max_cpu_seconds))) {
    return 3;
  }

  try {
    std::string pdf;
    switch (read_input(pdf, *max_file_bytes)) {
      case Input::too_large:
        return write_all(detail::failure_message(detail::FAILURE_FILE_SIZE)) ? 0 : 1;
      case Input::failed:
        pdf.clear();  // read as an unreadable file
        break;
      case Input::read:
        break;
    }
    ReadingLimits limits;
    limits.max_pages = static_cast<int>(*max_pages);
    limits.max_text_bytes = static_cast<std::size_t>(*max_text_bytes);
    OcrSettings ocr;
    ocr.max_pages = static_cast<int>(*ocr_pages);
    ocr.max_page_pixels = static_cast<long long>(*ocr_max_page_pixels);
    ocr.languages = text(*arguments, "ocr-languages");
    ocr.tessdata_dir = text(*arguments, "tessdata");
    ocr.temp_parent = text(*arguments, "temp-parent");
    const DeclarationReading reading = read_declaration_in_process(
        pdf, [](const std::string& line) { write_all(detail::status_message(line)); }, ocr, limits);
    return write_all(detail::result_message(reading)) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    write_all(out_of_memory);
    return 4;
  } catch (const PageRenderError& error) {
    write_all(detail::failure_message(detail::FAILURE_PAGE, error.what()));
    return 5;
  } catch (...) {
    write_all(detail::failure_message(detail::FAILURE_OTHER));
    return 6;
  }
}
