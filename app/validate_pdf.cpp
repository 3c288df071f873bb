#include "app/validate_pdf.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <system_error>

#include "automation/automation_error.h"
#include "automation/settings.h"
#include "webdriver/path_text.h"

#if !defined(_WIN32)
#include <pwd.h>
#endif

namespace velmora::app {

namespace {

using automation::AutomationError;

// Any Unicode white space (a no-break space, an ideographic space, a line separator ...), and
// the invisible format marks that come along with pasted paths: a zero-width space, a
// byte-order mark, the direction marks some file dialogs put before a path.
bool is_blank(QChar c) {
  return c.isSpace() || c.category() == QChar::Other_Format ||
         c == QChar(0x180E);  // Mongolian vowel separator, white space in older Unicode
}

std::string trim_blanks(const std::string& text) {
  // A leading byte-order mark is kept as a character, to be trimmed like the rest.
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  const QString decoded = decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (decoder.hasError()) {
    // Not UTF-8: only ASCII blanks can be told apart; the file check reports the rest.
    auto ascii_blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto first = std::find_if_not(text.begin(), text.end(), ascii_blank);
    auto last = std::find_if_not(text.rbegin(), text.rend(), ascii_blank).base();
    return first < last ? std::string(first, last) : std::string();
  }
  qsizetype first = 0;
  qsizetype last = decoded.size();
  while (first < last && is_blank(decoded[first])) ++first;
  while (last > first && is_blank(decoded[last - 1])) --last;
  // Surrogates are never blank, so no pair is split here.
  const QByteArray kept = decoded.mid(first, last - first).toUtf8();
  return std::string(kept.constData(), static_cast<std::size_t>(kept.size()));
}

std::string strip_quotes(const std::string& text) {
  const std::size_t first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

// "~" and "~/…" name the user's home; "~name/…" another account's home, where one exists.
std::filesystem::path expand_home(const std::string& text) {
  if (text.empty() || text[0] != '~') return webdriver::path_from_text(text);
  const std::size_t slash = text.find_first_of("/\\");
  const std::string user =
      text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? std::string() : text.substr(slash + 1);
  std::filesystem::path home;
  if (user.empty()) {
    home = automation::home_directory();
  } else {
#if defined(_WIN32)
    return webdriver::path_from_text(text);
#else
    const passwd* account = ::getpwnam(user.c_str());
    if (account == nullptr || account->pw_dir == nullptr) return webdriver::path_from_text(text);
    home = account->pw_dir;
#endif
  }
  return rest.empty() ? home : home / webdriver::path_from_text(rest);
}

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::filesystem::path validate_pdf(const std::string& text) {
  const std::string trimmed = trim_blanks(text);
  if (trimmed.empty()) throw AutomationError(PDF_MISSING_CHOICE);
  const std::filesystem::path candidate = expand_home(strip_quotes(trimmed));

  std::error_code error;
  if (candidate.empty() || !std::filesystem::is_regular_file(candidate, error)) {
    throw AutomationError(PDF_NOT_FOUND);
  }
  if (lower_ascii(webdriver::path_text(candidate.extension())) != ".pdf") {
    throw AutomationError(PDF_WRONG_EXTENSION);
  }
  const std::uintmax_t size = std::filesystem::file_size(candidate, error);
  if (error) throw AutomationError(PDF_UNREADABLE);
  if (size > automation::MAX_PDF_BYTES) throw AutomationError(PDF_TOO_LARGE);

    // stdio tells a read error (ferror) apart from a file that is merely short.
#if defined(_WIN32)
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(_wfopen(candidate.c_str(), L"rb"),
                                                       &std::fclose);
#else
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(candidate.c_str(), "rb"),
                                                       &std::fclose);
#endif
  if (!file) throw AutomationError(PDF_UNREADABLE);
  char header[5] = {};
  const std::size_t got = std::fread(header, 1, sizeof header, file.get());
  if (std::ferror(file.get())) throw AutomationError(PDF_UNREADABLE);
  if (got != sizeof header || std::string(header, sizeof header) != "%PDF-") {
    throw AutomationError(PDF_NOT_A_PDF);
  }

  std::filesystem::path resolved = std::filesystem::canonical(candidate, error);
  if (error) resolved = std::filesystem::absolute(candidate, error);
  if (error) throw AutomationError(PDF_UNREADABLE);
  if (webdriver::has_control_characters(webdriver::path_text(resolved)))
    throw AutomationError(PDF_CONTROL_CHARACTERS);
  return resolved;
}

}  // namespace velmora::app
