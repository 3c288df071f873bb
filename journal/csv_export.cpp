/*
 * Turns run records into one CSV string held in memory: the byte-order mark and the header line,
 * then one line per record. Numbers, times and enum values are made into text first, and
 * append_line then passes each cell through append_cell, which does the formula guard and the
 * quoting. HEADERS and the cell list in export_csv are matched by position alone, so a column
 * added, dropped or moved in one must change in the other as well.
 */
#include "journal/csv_export.h"

#include <ctime>
#include <string_view>

namespace velmora::journal {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

constexpr const char* HEADERS[] = {
    "Α/Α",
    "Έναρξη",
    "Λήξη",
    "Δήλωση",
    "Μέγεθος (bytes)",
    "SHA-256 δήλωσης",
    "Browser",
    "Βεβαιωμένο PDF",
    "SHA-256 βεβαιωμένου PDF",
    "Είδος δήλωσης",
    "Επώνυμο",
    "Α.Φ.Μ.",
    "Πηγή στοιχείων",
    "Καρτέλα υποψηφίου",
    "Τύπος συνημμένου",
    "Αποτέλεσμα",
    "Στάδιο αποτυχίας",
    "Μήνυμα",
    "Νέες προσπάθειες ανεβάσματος",
};

std::string_view type_label(DeclarationType type) {
  switch (type) {
    case DeclarationType::theory:
      return "Θεωρία";
    case DeclarationType::practice:
      return "Πρακτική";
    case DeclarationType::unknown:
      break;
  }
  return {};
}

std::string_view source_label(IdentitySource source) {
  switch (source) {
    case IdentitySource::text:
      return "Κείμενο PDF";
    case IdentitySource::ocr:
      return "OCR";
    case IdentitySource::typed:
      return "Πληκτρολόγηση";
    case IdentitySource::unknown:
      break;
  }
  return {};
}

// The conversion functions differ by platform in name and in argument order: the Windows ones take
// the result first, the POSIX ones the time.
std::string format_time(TimePoint time, CsvTimes times) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
#ifdef _WIN32
  if (times == CsvTimes::utc)
    gmtime_s(&parts, &seconds);
  else
    localtime_s(&parts, &seconds);
#else
  if (times == CsvTimes::utc)
    gmtime_r(&seconds, &parts);
  else
    localtime_r(&seconds, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

void append_cell(std::string& out, std::string_view value) {
  std::string cell;
  // The apostrophe goes in before the quoting test, so =1,2 first becomes '=1,2 and then "'=1,2"
  // with the quotes around the whole cell.
  if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos)
    cell += '\'';
  cell += value;
  const bool quoted = cell.find_first_of("\",\r\n") != std::string::npos;
  if (!quoted) {
    out += cell;
    return;
  }
  out += '"';
  for (const char c : cell) {
    // A quote inside a quoted cell is doubled: a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_line(std::string& out, std::initializer_list<std::string_view> cells) {
  bool first = true;
  for (const std::string_view cell : cells) {
    if (!first) out += ',';
    first = false;
    append_cell(out, cell);
  }
  out += "\r\n";
}

}  // namespace

std::string export_csv(std::span<const RunRecord> runs, CsvTimes times) {
  std::string out(BYTE_ORDER_MARK);
  bool first = true;
  for (const char* header : HEADERS) {
    if (!first) out += ',';
    first = false;
    append_cell(out, header);
  }
  out += "\r\n";
  for (const RunRecord& run : runs) {
    const std::string id = std::to_string(run.id);
    const std::string size = std::to_string(run.declaration_size);
    const std::string attempts = std::to_string(run.upload_attempts);
    const std::string started = format_time(run.started_at, times);
    // A run without an end time gets an empty cell, so the columns after it keep their places.
    const std::string ended = run.ended_at ? format_time(*run.ended_at, times) : std::string();
    append_line(out,
                {id, started, ended, run.declaration_name, size, run.declaration_sha256,
                 to_text(run.browser), run.certified_path, run.certified_sha256,
                 type_label(run.declaration_type), run.surname, run.tax_number,
                 source_label(run.identity_source), run.record_url, run.attachment_type,
                 outcome_label(run.outcome), run.failure_stage, run.failure_message, attempts});
  }
  return out;
}

}  // namespace velmora::journal
