// Declarations read through the reader program: the same answer and status lines as a reading
// in this process, each bound ending a reading with a Greek line and an empty identity, a
// missing or broken reader, and what the reader gets of this process (the file, nothing more)
// and how it ends with it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "pdf_identity/declaration_reading.h"
#include "pdf_identity/reader_process.h"
#include "pdf_identity/reader_protocol.h"
#include "tests/pdf_identity/fixtures.h"
#include "tests/pdf_identity/reader_children.h"

extern char** environ;

namespace velmora::pdf_identity {
namespace {

using namespace velmora::pdf_identity::testing;
using ::testing::ElementsAre;
using ::testing::StartsWith;

const std::string STOPPED = "Η ανάγνωση του PDF σταμάτησε: ";
const std::string BY_HAND = " Δώστε το επώνυμο και το Α.Φ.Μ. χειροκίνητα.";

// A named pipe that this test holds open and never writes to: the reader waits on it for ever,
// as it would on a file that never ends. Closing the holder ends the reader's input.
class EndlessInput {
 public:
  EndlessInput() : path_(folder_.path() / "endless.pdf") {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    holder_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~EndlessInput() { close(); }
  EndlessInput(const EndlessInput&) = delete;
  EndlessInput& operator=(const EndlessInput&) = delete;
  const fs::path& path() const { return path_; }
  void close() {
    if (holder_ >= 0) ::close(holder_);
    holder_ = -1;
  }

 private:
  ScratchFolder folder_;
  fs::path path_;
  int holder_ = -1;
};

// ---- The reader's lines.

TEST(ReaderProtocol, GivesBackWhatWasWrittenAndNothingForOtherLines) {
  const DeclarationReading reading{{"ΝΙΚΟΛΑΙΔΗΣ", "204060801", SOURCE_OCR}, TYPE_THEORY};
  const auto without_line_feed = [](std::string line) {
    EXPECT_EQ(line.back(), '\n');
    line.pop_back();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    return line;
  };
  const auto result =
      detail::parse_reader_message(without_line_feed(detail::result_message(reading)));
  ASSERT_TRUE(result && result->result);
  EXPECT_EQ(result->result->identity, reading.identity);
  EXPECT_EQ(result->result->declaration_type, reading.declaration_type);
  const auto status = detail::parse_reader_message(
      without_line_feed(detail::status_message("σελίδα 1/6…\nδεύτερη γραμμή")));
  ASSERT_TRUE(status && status->status);
  EXPECT_EQ(*status->status, "σελίδα 1/6…\nδεύτερη γραμμή");
  const auto failure = detail::parse_reader_message(
      without_line_feed(detail::failure_message(detail::FAILURE_PAGE, "Η σελίδα 2")));
  ASSERT_TRUE(failure && failure->failure);
  EXPECT_EQ(failure->failure->kind, detail::FAILURE_PAGE);
  EXPECT_EQ(failure->failure->message, "Η σελίδα 2");

  for (const char* line :
       {"", "not json", "[]", "{}", R"({"status": 3})", R"({"status": "a", "result": {}})",
        R"({"result": {"surname": "Α", "tax_id": "", "source": "ocr"}})",
        R"({"result": {"surname": 1, "tax_id": "", "source": "ocr", "declaration_type": ""}})",
        R"({"failure": "memory"})", R"({"other": "x"})"}) {
    EXPECT_FALSE(detail::parse_reader_message(line)) << line;
  }
}

// ---- The reader reads as this process would.

TEST(ReaderProgram, ReadsTextAndScansAsAReadingInThisProcessWithLiveStatusLines) {
  struct Case {
    const char* file;
    bool scan;
  };
  for (const Case& c :
       {Case{"text_two_columns.pdf", false}, Case{"candidate-laiou-text.pdf", false},
        Case{"scan_clean.pdf", true}, Case{"scan_ten_pages.pdf", true}}) {
    SCOPED_TRACE(c.file);
    if (c.scan && find_tessdata_dir().empty()) GTEST_SKIP() << "Greek OCR data missing";
    ScratchFolder temp;
    OcrSettings settings;
    settings.temp_parent = temp.path();
    StatusRecorder here;
    const DeclarationReading expected =
        read_declaration_in_process(fixture(c.file), here.callback(), settings);

    std::vector<std::string> lines;
    bool reader_running_at_every_line = true;
    const DeclarationReading read = read_declaration(
        fixture(c.file),
        [&](const std::string& line) {
          lines.push_back(line);
          // The line comes while the reader still runs (or waits to be reaped), not at its end.
          reader_running_at_every_line =
              reader_running_at_every_line && reader_children(::getpid()).size() == 1;
        },
        settings);

    EXPECT_EQ(read.identity, expected.identity);
    EXPECT_EQ(read.declaration_type, expected.declaration_type);
    EXPECT_EQ(lines, here.lines);
    EXPECT_TRUE(reader_running_at_every_line);
    EXPECT_EQ(read.identity.source, c.scan ? SOURCE_OCR : SOURCE_PDF_TEXT);
    EXPECT_TRUE(reader_children(::getpid()).empty()) << "the reader was reaped";
    EXPECT_TRUE(temp.empty());
  }
}

// ---- Each bound ends the reading with its line and an empty identity.

struct Bound {
  const char* name;
  const char* file;  // a fixture, or nullptr for input that never ends
  std::function<void(ReadingLimits&, OcrSettings&)> set;
  std::vector<std::string> lines;  // the last is matched by its start
};
void PrintTo(const Bound& b, std::ostream* os) { *os << b.name; }

class Bounds : public ::testing::TestWithParam<Bound> {};

TEST_P(Bounds, EndTheReadingWithAGreekLineAndAnEmptyIdentity) {
  const Bound& bound = GetParam();
  if (bound.name == std::string("memory") && !detail::address_space_limit_applies()) {
    GTEST_SKIP() << "a sanitizer build sets no address-space limit";
  }
  EndlessInput endless;
  ReadingLimits limits;
  OcrSettings settings;
  bound.set(limits, settings);
  StatusRecorder status;
  const fs::path pdf = bound.file ? fixture(bound.file) : endless.path();
  const DeclarationReading read = read_declaration(pdf, status.callback(), settings, limits);
  EXPECT_EQ(read.identity, CandidateIdentity{});
  EXPECT_EQ(read.declaration_type, "");
  ASSERT_EQ(status.lines.size(), bound.lines.size()) << ::testing::PrintToString(status.lines);
  for (std::size_t i = 0; i + 1 < bound.lines.size(); ++i) {
    EXPECT_EQ(status.lines[i], bound.lines[i]);
  }
  EXPECT_THAT(status.lines.back(), StartsWith(bound.lines.back()));
  EXPECT_TRUE(reader_children(::getpid()).empty()) << "the reader was reaped";
}

INSTANTIATE_TEST_SUITE_P(
    Reader, Bounds,
    ::testing::Values(
        Bound{"deadline",
              nullptr,
              [](ReadingLimits& l, OcrSettings&) { l.deadline = std::chrono::milliseconds(500); },
              {STOPPED + "δεν ολοκληρώθηκε μέσα σε 0,5 δευτερολέπτων." + BY_HAND}},
        Bound{"text",
              "text_one_line.pdf",
              [](ReadingLimits& l, OcrSettings&) { l.max_text_bytes = 100; },
              {STOPPED + "το κείμενό του ξεπερνά τα 100 byte." + BY_HAND}},
        Bound{"file_size",
              "text_one_line.pdf",
              [](ReadingLimits& l, OcrSettings&) { l.max_file_bytes = 1024; },
              {STOPPED + "το αρχείο είναι μεγαλύτερο από 1 KB." + BY_HAND}},
        // The declaration is on the second page: past a bound of one page, neither its text
        // nor (with no OCR pages) a scan of it is read.
        Bound{"pages",
              "text_second_page.pdf",
              [](ReadingLimits& l, OcrSettings& s) {
                l.max_pages = 1;
                s.max_pages = 0;
              },
              {"Το PDF έχει 2 σελίδες· διαβάζεται μόνο η πρώτη.", NO_TEXT_LINE}},
        // A thousand pages of text take poppler seconds of processor time.
        Bound{"processor_time",
              "hostile/shared_content_1000_pages.pdf",
              [](ReadingLimits& l, OcrSettings&) {
                l.max_pages = 1'000'000;
                l.max_text_bytes = std::size_t(1) << 40;
                l.max_cpu_seconds = 1;
              },
              {STOPPED + "ξεπέρασε το όριο χρόνου επεξεργαστή." + BY_HAND}},
        // Too little address space to read anything: out of memory, or killed on the way.
        Bound{"memory",
              "text_one_line.pdf",
              [](ReadingLimits& l, OcrSettings&) { l.max_address_space = 16 * 1024 * 1024; },
              {STOPPED}}),
    [](const ::testing::TestParamInfo<Bound>& info) { return std::string(info.param.name); });

// ---- A reader that is missing or broken: a line, an empty identity, nothing thrown.

// A stand-in reader: a shell script with `body`.
fs::path script(const fs::path& folder, const std::string& name, const std::string& body) {
  const fs::path path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(ReaderProgram, MissingOrBrokenGivesItsLinesAndAnEmptyIdentity) {
  ScratchFolder folder;
  const fs::path missing = folder.path() / PDF_READER_PROGRAM;
  const std::string no_answer = STOPPED + "το πρόγραμμα ανάγνωσης δεν έδωσε αποτέλεσμα." + BY_HAND;
  const std::string status_line = R"({"status": "σελίδα 1"})";
  struct Case {
    fs::path program;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {missing,
       {"Η ανάγνωση του PDF δεν έγινε: λείπει το πρόγραμμα velmora-pdf-reader από τον "
        "φάκελο " +
        folder.path().string() + " (εγκαταστήστε ξανά το Velmora)." + BY_HAND}},
      {"/bin/false", {no_answer}},
      // Output that is no answer.
      {"/bin/echo", {no_answer}},
      // A crash after a status line: the line still arrives.
      {script(folder.path(), "crash", "echo '" + status_line + "'; kill -SEGV $$"),
       {"σελίδα 1", STOPPED +
                        "το πρόγραμμα ανάγνωσης τερματίστηκε απρόσμενα (το αρχείο μάλλον είναι "
                        "κατεστραμμένο)." +
                        BY_HAND}},
      // Output without end: stopped at the bound, not read for ever.
      {script(folder.path(), "endless", "while :; do echo '" + status_line + "'; done"),
       std::vector<std::string>(detail::MAX_READER_ANSWER_BYTES / (status_line.size() + 1) + 1,
                                "σελίδα 1")},
      {script(folder.path(), "long_line", "while :; do printf x; done"),
       {STOPPED + "το πρόγραμμα ανάγνωσης έδωσε υπερβολικά μεγάλη απάντηση." + BY_HAND}},
      // Two answers are no answer.
      {script(folder.path(), "twice",
              R"(r='{"result": {"surname": "Α", "tax_id": "", "source": "ocr", )"
              R"("declaration_type": ""}}'; echo "$r"; echo "$r")"),
       {no_answer}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.string());
    ReadingLimits limits;
    limits.reader_program = c.program;
    StatusRecorder status;
    const DeclarationReading read =
        read_declaration(fixture("text_one_line.pdf"), status.callback(), {}, limits);
    EXPECT_EQ(read.identity, CandidateIdentity{});
    if (c.program.filename() == "endless") {
      // As many lines as fit in the bound, then the line that says why the reading stopped.
      ASSERT_GE(status.lines.size(), 2u);
      EXPECT_LE(status.lines.size(), c.lines.size() + 1);
      EXPECT_EQ(status.lines.front(), "σελίδα 1");
      EXPECT_EQ(status.lines.back(),
                STOPPED + "το πρόγραμμα ανάγνωσης έδωσε υπερβολικά μεγάλη απάντηση." + BY_HAND);
    } else {
      EXPECT_EQ(status.lines, c.lines);
    }
  }
}

// A whole answer stands even when the reader then exits with an error (a sanitizer build's
// leak report does).
TEST(ReaderProgram, AWholeAnswerStandsWhateverTheExitAfterIt) {
  ScratchFolder folder;
  ReadingLimits limits;
  limits.reader_program =
      script(folder.path(), "answer_then_fail",
             R"(echo '{"result": {"surname": "ΠΑΠΑΣ", "tax_id": "550011223", "source": )"
             R"("pdf_text", "declaration_type": "theory"}}'; exit 23)");
  StatusRecorder status;
  const DeclarationReading read =
      read_declaration(fixture("text_one_line.pdf"), status.callback(), {}, limits);
  EXPECT_EQ(read.identity, (CandidateIdentity{"ΠΑΠΑΣ", "550011223", SOURCE_PDF_TEXT}));
  EXPECT_EQ(read.declaration_type, TYPE_THEORY);
  EXPECT_TRUE(status.lines.empty());
}

TEST(ReaderProgram, AnEngineOfThisProcessIsRefused) {
  ScratchFolder temp;
  ScriptedOcr ocr;
  EXPECT_THROW(read_declaration(fixture("scan_clean.pdf"), {}, ocr.settings(temp.path())),
               std::invalid_argument);
  EXPECT_EQ(ocr.engines_made, 0);
}

// ---- What the reader gets of this process, and how it ends with it.

std::vector<std::string> environment_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> entries;
  std::string entry;
  while (std::getline(file, entry, '\0')) entries.push_back(entry);
  return entries;
}

TEST(ReaderProgram, GetsTheFileAsItsInputAndNothingElseOfThisProcess) {
  ASSERT_EQ(::setenv("VELMORA_TEST_SECRET", "not-a-real-password", 1), 0);
  EndlessInput input;
  std::vector<std::string> environment;
  std::set<std::string> descriptors;
  fs::path input_of_reader;
  fs::path folder_of_reader;
  std::thread watcher([&] {
    // The reader waits on the pipe until the holder closes it: it can be looked at meanwhile.
    pid_t reader = 0;
    if (eventually([&] {
          const auto found = reader_children(::getpid());
          if (found.size() == 1) reader = found.front();
          return reader != 0 && process_state(reader) == "S";
        })) {
      environment = environment_of(reader);
      const fs::path fds = "/proc/" + std::to_string(reader) + "/fd";
      std::error_code ignored;
      for (const auto& fd : fs::directory_iterator(fds, ignored)) {
        descriptors.insert(fd.path().filename().string());
      }
      input_of_reader = fs::read_symlink(fds / "0", ignored);
      folder_of_reader = fs::read_symlink("/proc/" + std::to_string(reader) + "/cwd", ignored);
    }
    input.close();
  });
  StatusRecorder status;
  const DeclarationReading read = read_declaration(input.path(), status.callback());
  watcher.join();
  ::unsetenv("VELMORA_TEST_SECRET");

  EXPECT_EQ(read.identity, CandidateIdentity{});
  EXPECT_THAT(status.lines, ElementsAre(NO_TEXT_LINE));
  for (const std::string& entry : environment) {
    EXPECT_TRUE(entry.starts_with("OMP_THREAD_LIMIT=") || entry.starts_with("LC_ALL=") ||
                entry.find("SAN_OPTIONS=") != std::string::npos)
        << entry;
  }
  EXPECT_FALSE(environment.empty()) << "the reader's environment was read";
  EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(input_of_reader, input.path());
  EXPECT_EQ(folder_of_reader, fs::path("/"));
}

TEST(ReaderProgram, DiesWithTheProgramThatStartedIt) {
  const fs::path parent_program = fs::path(PDF_READER_TEST_PARENT);
  EndlessInput endless;
  std::vector<std::string> argv_storage{parent_program.string(), endless.path().string()};
  std::vector<char*> argv;
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = 0;
  ASSERT_EQ(posix_spawn(&parent, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  pid_t reader = 0;
  const bool started = eventually([&] {
    const auto found = reader_children(parent);
    if (!found.empty()) reader = found.front();
    return reader != 0;
  });
  ::kill(parent, SIGKILL);
  int status = 0;
  ::waitpid(parent, &status, 0);
  ASSERT_TRUE(started) << "the reader never started";
  // Gone, or a zombie waiting for whoever inherited it: either way it no longer runs.
  EXPECT_TRUE(eventually([&] {
    const std::string state = process_state(reader);
    return state.empty() || state == "Z";
  })) << "the reader outlived its parent";
  if (const std::string state = process_state(reader); !state.empty() && state != "Z") {
    ::kill(reader, SIGKILL);
  }
}

}  // namespace
}  // namespace velmora::pdf_identity
