// validate_pdf on real files in a temporary folder: what a clerk types or pastes into the PDF
// box, and files that only look like a declaration.

#include "app/validate_pdf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "automation/automation_error.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder and makes that folder HOME, so a path starting with a
// tilde resolves inside it. The helpers create files there and turn the outcome of validate_pdf
// into a string, so acceptance and every kind of refusal can be compared in the same way. Two
// tests run tables of inputs through this path; the others check the returned path and a file
// without read permission. HOME belongs to the whole process, so its old value is saved before the
// change and put back after each test.
class ValidatePdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/velmora-validate-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    // With an error_code these calls report failure instead of throwing. locked.pdf is made by one
    // test only, so in the others the permissions call fails and the removal still runs.
    std::error_code ignored;
    fs::permissions(dir_ / "locked.pdf", fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the path is returned. It creates no folders: a name such as "sub/a.pdf" needs sub to exist.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path write_pdf(const std::string& name, std::size_t size = 64) const {
    std::string bytes = "%PDF-1.7\n";
    // The size is that of the whole file: 64 gives the 9 header bytes and 55 times 'x'. A size
    // below 9 would cut the header.
    bytes.resize(size, 'x');
    return write(name, bytes);
  }
  // The message validate_pdf raises, or "" when it accepts.
  static std::string message_for(const std::string& text) {
    // Only AutomationError becomes a message; another exception type leaves this function and
    // fails the test.
    try {
      validate_pdf(text);
      return "";
    } catch (const automation::AutomationError& error) {
      return error.what();
    }
  }

  fs::path dir_;
  // Stays empty when HOME was not set, which TearDown must tell apart from a HOME set to an empty
  // string.
  std::optional<std::string> saved_home_;
};

TEST_F(ValidatePdfTest, EachRuleHasItsMessageAndTheFirstFailingRuleWins) {
  struct Case {
    const char* name;
    // A function, so the files of a row are made only when the loop reaches it. The rows share one
    // folder and need distinct file names.
    std::function<std::string()> text;  // prepares the files, returns the box's text
    const char* expected;               // nullptr: accepted
  };
  const Case cases[] = {
      {"empty box", [] { return std::string(); }, PDF_MISSING_CHOICE},
      {"blanks only", [] { return std::string(" \t \n"); }, PDF_MISSING_CHOICE},
      {"quotes only", [] { return std::string("\"\"\""); }, PDF_NOT_FOUND},
      {"missing file", [&] { return (dir_ / "none.pdf").string(); }, PDF_NOT_FOUND},
      {"folder named .pdf",
       [&] {
         fs::create_directory(dir_ / "folder.pdf");
         return (dir_ / "folder.pdf").string();
       },
       PDF_NOT_FOUND},
      {"quoted path with blanks around and inside",
       [&] { return "  \"" + write_pdf("my declaration.pdf").string() + "\"  "; }, nullptr},
      {"several quotes on each side",
       [&] { return "\"\"" + write_pdf("q.pdf").string() + "\"\"\""; }, nullptr},
      {"tilde is the home folder",
       [&] {
         write_pdf("home.pdf");
         return std::string("~/home.pdf");
       },
       nullptr},
      {"capital extension", [&] { return write_pdf("UPPER.PDF").string(); }, nullptr},
      {"missing extension", [&] { return write_pdf("declaration").string(); }, PDF_WRONG_EXTENSION},
      {".pdf.txt", [&] { return write_pdf("declaration.pdf.txt").string(); }, PDF_WRONG_EXTENSION},
      {"wrong extension beats the size rule",
       [&] { return write_pdf("big.txt", 5'000'001).string(); }, PDF_WRONG_EXTENSION},
      {"exactly 5,000,000 bytes", [&] { return write_pdf("limit.pdf", 5'000'000).string(); },
       nullptr},
      {"one byte over", [&] { return write_pdf("over.pdf", 5'000'001).string(); }, PDF_TOO_LARGE},
      {"size beats the header rule",
       [&] { return write("big-junk.pdf", std::string(5'000'001, 'x')).string(); }, PDF_TOO_LARGE},
      {"byte-order mark before the header",
       [&] { return write("bom.pdf", "\xEF\xBB\xBF%PDF-1.7\n").string(); }, PDF_NOT_A_PDF},
      {"blanks before the header", [&] { return write("blank.pdf", "  %PDF-1.7").string(); },
       PDF_NOT_A_PDF},
      {"shorter than the header", [&] { return write("short.pdf", "%PDF").string(); },
       PDF_NOT_A_PDF},
      {"empty file", [&] { return write("empty.pdf", "").string(); }, PDF_NOT_A_PDF},
      {"lower-case header", [&] { return write("lower.pdf", "%pdf-1.7").string(); }, PDF_NOT_A_PDF},
      {"unreadable: a regular file whose read fails",
       [&] {
         // /proc/self/mem is a regular file that even root cannot read at offset 0.
         fs::create_symlink("/proc/self/mem", dir_ / "mem.pdf");
         // The link's target is called mem, without an extension, so this row also shows that the
         // extension rule looks at the path as typed.
         return (dir_ / "mem.pdf").string();
       },
       PDF_UNREADABLE},
      // WebDriver would type the part after a line break as a second file.
      {"a line break in the file name",
       [&] { return write_pdf("line\nbreak.pdf").string(); }, PDF_CONTROL_CHARACTERS},
      {"a tab in a folder's name",
       [&] {
         fs::create_directories(dir_ / "a\tfolder");
         return write_pdf("a\tfolder/ok.pdf").string();
       },
       PDF_CONTROL_CHARACTERS},
      {"a link without one to a file with one",
       [&] {
         // The typed path has no control character, only the target has, so the rule must also
         // cover the path after links are resolved.
         fs::create_symlink(write_pdf("carriage\rreturn.pdf"), dir_ / "link.pdf");
         return (dir_ / "link.pdf").string();
       },
       PDF_CONTROL_CHARACTERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null expectation becomes "", which is what message_for returns on acceptance.
    EXPECT_EQ(message_for(c.text()), c.expected ? c.expected : "");
  }
}

TEST_F(ValidatePdfTest, EveryKindOfWhiteSpaceAroundAPastedPathIsTrimmed) {
  const std::string path = write_pdf("pasted.pdf").string();
  const struct {
    const char* name;
    const char* around;
  } blanks[] = {
      {"no-break space", "\u00A0"},
      {"narrow no-break space", "\u202F"},
      {"ideographic space", "\u3000"},
      {"em space and thin space", "\u2003\u2009"},
      {"line and paragraph separators", "\u2028\u2029"},
      {"next line", "\u0085"},
      {"zero-width space", "\u200B"},
      {"byte-order mark", "\uFEFF"},
      {"left-to-right embedding (Windows file properties)", "\u202A"},
      {"left-to-right mark", "\u200E"},
      {"tab, vertical tab, form feed", "\t\v\f"},
  };
  for (const auto& blank : blanks) {
    SCOPED_TRACE(blank.name);
    const std::string around = blank.around;
    EXPECT_EQ(message_for(around + path + around), "");
    EXPECT_EQ(message_for(" " + around + "\"" + path + "\"" + around + " "), "");
    // With nothing between the blanks the box counts as empty, not as a path that was not found.
    EXPECT_EQ(message_for(around + around), PDF_MISSING_CHOICE);
  }
  // Inside the quotes a blank belongs to the name.
  EXPECT_EQ(message_for("\"\u00A0" + path + "\""), PDF_NOT_FOUND);
  // Bytes that are not UTF-8 are not trimmed away, only reported.
  EXPECT_EQ(message_for(" \xA0" + path), PDF_NOT_FOUND);
}

TEST_F(ValidatePdfTest, ReturnsTheAbsolutePathWithLinksResolved) {
  const fs::path real = write_pdf("real.pdf");
  fs::create_symlink(real, dir_ / "link.pdf");
  fs::create_directory(dir_ / "sub");
  // The expected path is resolved too, so the comparison holds even where the temporary folder is
  // itself reached through a link.
  const fs::path canonical_real = fs::canonical(real);

  EXPECT_EQ(validate_pdf((dir_ / "link.pdf").string()), canonical_real);
  EXPECT_EQ(validate_pdf(" \"" + (dir_ / "sub" / ".." / "real.pdf").string() + "\" "),
            canonical_real);
  EXPECT_EQ(validate_pdf("~/real.pdf"), canonical_real);
  EXPECT_TRUE(validate_pdf("~/real.pdf").is_absolute());
}

TEST_F(ValidatePdfTest, FileWithoutReadPermissionIsUnreadable) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads files whatever their mode; the unreadable case is covered by "
                    "/proc/self/mem in the table";
  }
  const fs::path path = write_pdf("locked.pdf");
  // The file can still be found and measured without read permission, so the rules on existence,
  // extension and size pass and only the reading fails.
  fs::permissions(path, fs::perms::none);
  EXPECT_EQ(message_for(path.string()), PDF_UNREADABLE);
}

}  // namespace
}  // namespace velmora::app
