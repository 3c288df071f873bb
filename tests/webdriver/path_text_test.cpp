// Paths reach the browser as UTF-8 whatever the platform's narrow encoding; and the command
// line of a Windows child splits back into the very arguments it was given. Both run on Linux
// and, in the cross build, on Windows under Wine.
#include "webdriver/path_text.h"

#include <gtest/gtest.h>

#include "webdriver/process.h"

namespace velmora::webdriver {
namespace {
namespace fs = std::filesystem;

TEST(PathText, GreekNamesTravelAsUtf8BothWays) {
  // u8"" spelled out in bytes: the comparison must not depend on the source's encoding.
  const std::string greek_name = "\xce\xb4\xce\xae\xce\xbb\xcf\x89\xcf\x83\xce\xb7 "
                                 "\xce\xb8\xce\xb5\xcf\x89\xcf\x81\xce\xaf\xce\xb1\xcf\x82.pdf";
  ASSERT_EQ(greek_name, "δήλωση θεωρίας.pdf");
  const fs::path folder = path_from_text("Λήψεις");
  const fs::path file = folder / path_from_text(greek_name);

  EXPECT_EQ(path_text(file.filename()), greek_name);
  EXPECT_EQ(path_text(folder), "Λήψεις");
  const std::string separator = path_text(fs::path("a") / "b").substr(1, 1);
  EXPECT_EQ(path_text(file), "Λήψεις" + separator + greek_name);
  EXPECT_EQ(path_from_text(path_text(file)), file);
  EXPECT_EQ(path_text(file.extension()), ".pdf");
#ifdef _WIN32
  // The system's own form is UTF-16: each Greek letter one unit, not bytes of a code page.
  EXPECT_EQ(file.native(), L"Λήψεις\\δήλωση θεωρίας.pdf");
  EXPECT_EQ(path_text(fs::path(L"C:\\Users\\Γιώργος\\Downloads\\Velmora")),
            "C:\\Users\\Γιώργος\\Downloads\\Velmora");
#else
  EXPECT_EQ(file.native(), "Λήψεις/" + greek_name);
#endif
}

TEST(PathText, TextThatIsNotAPathNameStaysWhole) {
  for (const std::string text : {"", "a b", "C:\\x y\\z.pdf", "/tmp/ά έ ή/ϊ ΐ.pdf", "😀.pdf"}) {
    EXPECT_EQ(path_text(path_from_text(text)), text);
  }
}

TEST(PathText, ControlCharactersAreToldApartFromGreekAndSymbols) {
  const struct {
    std::string text;
    bool control;
  } cases[] = {
      {"/tmp/Δήλωση Παπαδόπουλου.pdf", false},
      {"C:\\Χρήστες\\€ 😀 ΐ.pdf", false},
      {"/tmp/a\nb.pdf", true},
      {"/tmp/a\rb.pdf", true},
      {"/tmp/a\tb.pdf", true},
      {std::string("/tmp/a") + '\0' + "b.pdf", true},
      {"/tmp/a\x7f.pdf", true},
      {"/tmp/a\u0085b.pdf", true},  // NEXT LINE, a C1 control
      {"/tmp/a\u00a0b.pdf", false},  // no-break space: printable
  };
  for (const auto& c : cases) EXPECT_EQ(has_control_characters(c.text), c.control) << c.text;
}

TEST(WindowsCommandLine, QuotesOnlyWhatTheRuntimeWouldSplit) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const Case cases[] = {
      {{"chromedriver.exe", "--port=9515"}, "chromedriver.exe --port=9515"},
      {{"C:\\Program Files\\x.exe", "a b"}, "\"C:\\Program Files\\x.exe\" \"a b\""},
      {{"p", ""}, "p \"\""},
      {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
      {{"p", "C:\\dir\\"}, "p C:\\dir\\"},  // no quotes: backslashes stay as they are
      {{"p", "C:\\my dir\\"}, "p \"C:\\my dir\\\\\""},  // doubled before the closing quote
      {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},        // 2 backslashes + quote -> 5 + quote
      {{"p", "a\\b c"}, "p \"a\\b c\""},
      {{"p", "tab\there"}, "p \"tab\there\""},
      {{"p", "--user-data-dir=C:\\Χρήστες\\προφίλ"}, "p --user-data-dir=C:\\Χρήστες\\προφίλ"},
      {{"p", "& | < > ^ %PATH%"}, "p \"& | < > ^ %PATH%\""},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_command_line(c.arguments), c.line) << c.line;
}

}  // namespace
}  // namespace velmora::webdriver
