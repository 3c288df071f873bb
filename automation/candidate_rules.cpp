/*
 * Decides questions about URLs, form text, attachment labels and notices from strings alone,
 * without touching the browser. URL work goes byte by byte: split_url cuts an address into raw
 * parts, and the credential check judges those parts. Label and notice work first passes through
 * fold_text, then looks for fixed stems, so a stem must be written in folded form or it will not
 * match. Nothing is kept between calls except constant tables.
 */
#include "automation/candidate_rules.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>

#include "automation/waits.h"

namespace velmora::automation {

namespace {

// ICU replaces malformed UTF-8 with U+FFFD instead of failing, so broken input does not come back
// byte for byte.
icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once, byte by byte: "a%2Fb+c" becomes "a/b c". A percent sign without two hex digits
// after it stays as it is, so "100%" is unchanged.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      // Skips the two digits, while the loop steps past the percent sign. Decoded output is not
      // read again: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Trims by the Unicode white-space property, so a no-break space goes too. Text made up of white
// space alone comes back empty.
std::string trim_white_space(std::string_view text) {
  const icu::UnicodeString whole = unicode(text);
  int32_t start = 0;
  int32_t end = whole.length();
  while (start < end && u_isUWhiteSpace(whole.char32At(start)))
    start += U16_LENGTH(whole.char32At(start));
  while (end > start) {
    // Steps back a whole code point, so a surrogate pair at the end is not split.
    const int32_t last = whole.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(whole.char32At(last))) break;
    end = last;
  }
  return utf8(whole.tempSubStringBetween(start, end));
}

// The fragment is cut before the query because a question mark after the hash belongs to the
// fragment. "//host:81/p?q=1#f?g" gives netloc "host:81", path "/p", query "q=1", fragment "f?g"
// and an empty scheme. Parts are neither decoded nor changed in case.
UrlParts split_url(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  // A scheme is a letter followed by letters, digits, "+", "-" or ".", then ":".
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos && colon > 0) {
    const std::string_view scheme = rest.substr(0, colon);
    const bool valid =
        std::isalpha(static_cast<unsigned char>(scheme.front())) &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (valid) {
      parts.scheme = scheme;
      rest = rest.substr(colon + 1);
    }
  }
  // Without the two slashes there is no netloc: "localhost:8080/x" yields scheme "localhost" and
  // path "8080/x".
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    const std::size_t slash = rest.find('/');
    parts.netloc = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  parts.path = rest;
  return parts;
}

// Values keep their order and repeats: asking for "a" in "a=1&a=&a=x+y" gives "1" and "x y". Names
// are decoded before they are compared.
std::vector<std::string> form_values(std::string_view query, std::string_view name) {
  std::vector<std::string> values;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    // Advanced before the skip below, or a pair without a value would be read forever.
    start = end + 1;
    const std::size_t equals = pair.find('=');
    // A pair without a value ("name" or "name=") says nothing.
    if (equals == std::string_view::npos || equals + 1 == pair.size()) continue;
    if (form_decode(pair.substr(0, equals)) == name)
      values.push_back(form_decode(pair.substr(equals + 1)));
  }
  return values;
}

// HTTPS needs only a netloc; another scheme passes only if its origin is listed.
bool credentials_may_be_typed(std::string_view url,
                              const std::vector<std::string>& local_test_origins) {
  const UrlParts parts = split_url(url);
  std::string scheme = parts.scheme;
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme == "https") return !parts.netloc.empty();
  if (parts.netloc.empty()) return false;
  // Compared exactly as written, port and letter case included, so a listing for port 5000 does
  // not admit port 5001.
  const std::string origin = parts.scheme + "://" + parts.netloc;
  return std::find(local_test_origins.begin(), local_test_origins.end(), origin) !=
         local_test_origins.end();
}

std::string form_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The range test comes first so that no locale can pass a byte of a multi-byte character as a
    // letter. Greek capital alpha, bytes CE 91, becomes "%CE%91".
    if ((byte < 0x80 && std::isalnum(byte)) || c == '_' || c == '.' || c == '-' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0x0f]);
    }
  }
  return out;
}

// Dropping spaces and punctuation lets "Κ.Ο.Κ." match the stem "ΚΟΚ". The numeric test is wider
// than decimal digits and also keeps characters such as fractions.
std::string compact_label(std::string_view label) {
  const icu::UnicodeString folded = unicode(fold_text(std::string(label)));
  icu::UnicodeString kept;
  for (int32_t i = 0; i < folded.length();) {
    const UChar32 c = folded.char32At(i);
    i += U16_LENGTH(c);
    if (u_isalpha(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) kept.append(c);
  }
  return utf8(kept);
}

// Returns positions in labels, in order; the result may be empty or hold several, and the choice
// is left to the caller. Any type other than "theory" is judged as practical training.
std::vector<std::size_t> matching_attachment_options(const std::vector<std::string>& labels,
                                                     std::string_view declaration_type) {
  const bool theory = declaration_type == "theory";
  std::vector<std::size_t> fitting;
  for (std::size_t index = 0; index < labels.size(); ++index) {
    const std::string compact = compact_label(labels[index]);
    if (!contains(compact, "ΒΕΒΑΙΩΣΗ") || !contains(compact, "ΠΑΡΑΚΟΛΟΥΘΗΣΗΣ")) continue;
    const bool fits = theory ? contains(compact, "ΚΟΚ") || contains(compact, "ΜΟΤΟ")
                             : contains(compact, "ΠΡΑΚΤΙΚ") &&
                                   (contains(compact, "ΕΠΙΒΑΤΙΚ") || contains(compact, "ΔΙΚΥΚΛ"));
    if (fits) fitting.push_back(index);
  }
  return fitting;
}

AddNotice read_add_notice(std::string_view text) {
  // Stems, folded: a word counts whatever its ending ("σφάλματος", "απέτυχαν", "FAILURE").
  static const char* const FAILURE[] = {
      "ΣΦΑΛΜ",
      "ΑΠΟΤΥΧ",
      "ΑΠΕΤΥΧ",
      "ΑΝΕΠΙΤΥΧ",
      "ΔΕΝ ΗΤΑΝ ΔΥΝΑΤ",
      "ΔΕΝ ΕΙΝΑΙ ΔΥΝΑΤ",
      "ΑΠΑΙΤΕΙΤΑΙ ΣΥΝΔΕΣΗ",
      "ΔΕΝ ΒΡΕΘΗΚΕ",
      "ΔΕΝ ΕΠΙΤΡΕΠΕΤΑΙ",
      "ΔΕΝ ΟΛΟΚΛΗΡΩΘΗΚ",
      "ΔΕΝ ΠΡΟΣΤΕΘΗΚ",
      "ERROR",
      "FAIL",
      "UNAUTHORI",
      "FORBIDDEN",
      "NOT FOUND",
      "UNSUCCESSFUL",
      "DENIED",
  };
  static const char* const SUCCESS[] = {"ΠΡΟΣΤΕΘΗΚ", "ΕΠΙΤΥΧ", "SUCCESS", "UPLOADED", "ADDED"};
  const std::string folded = fold_text(std::string(text));
  // Failure must be tested first because its stems contain success stems: "ΑΝΕΠΙΤΥΧ" holds
  // "ΕΠΙΤΥΧ", and "UNSUCCESSFUL" holds "SUCCESS". Joined notices that report both therefore count
  // as failure.
  for (const char* stem : FAILURE)
    if (contains(folded, stem)) return AddNotice::failure;
  for (const char* stem : SUCCESS)
    if (contains(folded, stem)) return AddNotice::success;
  // Empty or unrelated text lands here, and read_add_outcome keeps looking until its settle time
  // runs out.
  return AddNotice::undecided;
}

}  // namespace velmora::automation
