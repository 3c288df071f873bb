// The CSV export, byte for byte.
#include "journal/csv_export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::journal {
namespace {

using namespace std::chrono_literals;

// The UTF-8 byte order mark, by which spreadsheet programs tell UTF-8 from a local code page;
// without it the Greek text can open garbled. csv_of puts it ahead of the header, so it is
// expected once per file.
constexpr const char* BOM = "\xEF\xBB\xBF";
constexpr const char* HEADER =
    "Α/Α,Έναρξη,Λήξη,Δήλωση,Μέγεθος (bytes),SHA-256 δήλωσης,Browser,Βεβαιωμένο PDF,"
    "SHA-256 βεβαιωμένου PDF,Είδος δήλωσης,Επώνυμο,Α.Φ.Μ.,Πηγή στοιχείων,Καρτέλα υποψηφίου,"
    "Τύπος συνημμένου,Αποτέλεσμα,Στάδιο αποτυχίας,Μήνυμα,Νέες προσπάθειες ανεβάσματος\r\n";

// Sets no browser, end time or upload count, so the "firefox", the empty cells and the final 0 in
// line_with_message come from RunRecord's defaults. Changing a default there breaks these
// expectations.
RunRecord run_with_message(std::string message) {
  RunRecord run;
  run.id = 3;
  run.started_at = TimePoint(std::chrono::milliseconds(1773480413000));
  run.declaration_name = "a.pdf";
  run.declaration_size = 10;
  run.outcome = Outcome::failed;
  run.failure_message = std::move(message);
  return run;
}

// The whole file: the mark, the header, then `lines`.
std::string csv_of(std::initializer_list<std::string_view> lines) {
  std::string bytes = BOM;
  bytes += HEADER;
  for (const std::string_view line : lines) bytes += line;
  return bytes;
}

// The cell goes in as given: a caller passes it already quoted and escaped. It is column 18 of 19,
// with the upload count after it.
std::string line_with_message(const std::string& cell) {
  std::string line = "3,2026-03-14 09:26:53,,a.pdf,10,,firefox,,,,,,,,,Απέτυχε,,";
  line += cell;
  line += ",0\r\n";
  return line;
}

TEST(CsvExport, AFullRowInGreekWithItsHeader) {
  RunRecord run;
  run.id = 12;
  run.started_at = TimePoint(std::chrono::milliseconds(1773480413000));
  // 95 seconds after 09:26:53 is 09:28:28, the end time expected below.
  run.ended_at = run.started_at + 95s;
  run.declaration_name = "Υπεύθυνη δήλωση.pdf";
  run.declaration_size = 48213;
  run.declaration_sha256 = "aa";
  run.browser = Browser::chrome;
  run.certified_path = "/home/u/Downloads/Velmora/kalvor_document.pdf";
  run.certified_sha256 = "bb";
  run.declaration_type = DeclarationType::practice;
  run.surname = "Καΐρης";
  run.tax_number = "012345678";
  run.identity_source = IdentitySource::ocr;
  run.record_url = "https://school.example/candidates/77";
  run.attachment_type = "Βεβαίωση πρακτικής";
  run.outcome = Outcome::uploaded;
  run.upload_attempts = 1;
  const std::vector<RunRecord> runs = {run};

  EXPECT_EQ(
      export_csv(runs, CsvTimes::utc),
      csv_of({"12,2026-03-14 09:26:53,2026-03-14 09:28:28,Υπεύθυνη δήλωση.pdf,48213,aa,chrome,"
              "/home/u/Downloads/Velmora/kalvor_document.pdf,bb,Πρακτική,Καΐρης,012345678,OCR,"
              "https://school.example/candidates/77,Βεβαίωση πρακτικής,Βεβαιώθηκε και ανέβηκε,,,"
              "1\r\n"}));
  // No runs still gives a file with the mark and the header.
  EXPECT_EQ(export_csv({}, CsvTimes::utc), csv_of({}));
}

// Two separate rules meet here. A first character that could start a formula gets an apostrophe
// before it, and a cell holding a comma, quote, CR or LF is wrapped in quotes with inner quotes
// doubled. The HYPERLINK case needs both; a leading tab needs just the apostrophe, while a leading
// CR needs both.
TEST(CsvExport, QuotesAndNeutralisesCellsAsASpreadsheetNeedsThem) {
  const struct {
    const char* name;
    std::string value;
    std::string cell;
  } cases[] = {
      {"plain Greek", "Η υπηρεσία δεν απάντησε.", "Η υπηρεσία δεν απάντησε."},
      {"comma", "Λάθος, ξανά", "\"Λάθος, ξανά\""},
      {"quotes doubled", "Το «κουμπί» \"Αποθήκευση\"", "\"Το «κουμπί» \"\"Αποθήκευση\"\"\""},
      {"line feed", "πρώτη\nδεύτερη", "\"πρώτη\nδεύτερη\""},
      {"CRLF inside", "α\r\nβ", "\"α\r\nβ\""},
      {"formula", "=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"plus", "+30 210", "'+30 210"},
      {"minus", "-2+3", "'-2+3"},
      {"at", "@SUM(A1)", "'@SUM(A1)"},
      {"leading tab", "\t=1", "'\t=1"},
      {"leading carriage return", "\r=1", "\"'\r=1\""},
      {"formula sign not first", "a=b-c", "a=b-c"},
      {"apostrophe first stays single", "'ήδη", "'ήδη"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RunRecord> runs = {run_with_message(c.value)};
    EXPECT_EQ(export_csv(runs, CsvTimes::utc), csv_of({line_with_message(c.cell)}));
  }
}

TEST(CsvExport, RowsKeepTheGivenOrder) {
  std::vector<RunRecord> runs = {run_with_message("β"), run_with_message("α")};
  // Ids 3 then 2 and messages β then α both run downwards, so sorting by either would swap the
  // rows and fail the test.
  runs[1].id = 2;
  std::string second = line_with_message("α");
  // Overwrites the id in place, which works because both ids have one digit.
  second[0] = '2';
  EXPECT_EQ(export_csv(runs, CsvTimes::utc), csv_of({line_with_message("β"), second}));
}

}  // namespace
}  // namespace velmora::journal
