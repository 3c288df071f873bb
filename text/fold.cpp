/*
 * Both public functions decode UTF-8 to UTF-16 and end in one pass that trims and collapses white
 * space. Folding first decomposes the text, then drops non-spacing marks and upper-cases the rest.
 * The order matters: an accent is a code point of its own, and so can be dropped, only after
 * decomposition.
 */
#include "text/fold.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace velmora::text {
namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string collapsed(const icu::UnicodeString& whole) {
  icu::UnicodeString joined;
  bool pending_blank = false;
  for (int32_t i = 0; i < whole.length();) {
    const UChar32 c = whole.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      // The blank is noted here and written only before the next visible character, so leading and
      // trailing runs vanish: "  a \t b " gives "a b".
      pending_blank = !joined.isEmpty();
      continue;
    }
    if (pending_blank) joined.append(static_cast<UChar>(u' '));
    pending_blank = false;
    joined.append(c);
  }
  std::string out;
  joined.toUTF8String(out);
  return out;
}

}  // namespace

std::string collapse_white_space(std::string_view text) { return collapsed(unicode(text)); }

std::string fold_text(std::string_view text) {
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(error);
  if (U_FAILURE(error)) throw std::runtime_error("ICU NFD is not available");
  const icu::UnicodeString decomposed = nfd->normalize(unicode(text), error);
  if (U_FAILURE(error)) throw std::runtime_error("ICU NFD failed");

  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i += U16_LENGTH(c);
  }
  // Both σ and final ς become Σ here; the root locale keeps the user's language from changing the
  // mapping.
  bare.toUpper(icu::Locale::getRoot());
  return collapsed(bare);
}

}  // namespace velmora::text
