// How far the reading of one PDF may go. A declaration is a page or three of a few kilobytes of
// text; a damaged or hostile file can ask poppler for seconds of work and a gigabyte of memory.
// The reading therefore runs in a program of its own (velmora-pdf-reader) that holds nothing of
// the user's, within these bounds; a file past one of them reads as an empty identity, and the
// surname is asked for by hand as for an unreadable scan.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace velmora::pdf_identity {

// The file name of the reader program, installed beside the main program.
inline constexpr const char* PDF_READER_PROGRAM = "velmora-pdf-reader";

struct ReadingLimits {
  // Pages whose text is read (the surname is on the first page in practice, after a cover
  // letter or before a certification page at most); the OCR reads no more than these either.
  int max_pages = 20;
  // Text of the pages read, all together; a declaration has a few kilobytes.
  std::size_t max_text_bytes = 1024 * 1024;
  // The PDF file itself; a scanned declaration is a few megabytes.
  std::uint64_t max_file_bytes = 128ull * 1024 * 1024;
  // The whole reading, OCR included (six scanned pages take about 20 s on a busy machine).
  std::chrono::milliseconds deadline = std::chrono::seconds(120);
  // The reader's processor time; a backstop should the deadline not be enforced.
  int max_cpu_seconds = 150;
  // The reader's address space. Tesseract with the Greek model read every scan of the tests
  // within 128 MiB (the largest pages allowed, MAX_OCR_PAGE_PIXELS, included).
  std::uint64_t max_address_space = 1024ull * 1024 * 1024;
  // The reader program; empty means PDF_READER_PROGRAM in the folder of the running program.
  std::filesystem::path reader_program;
};

}  // namespace velmora::pdf_identity
