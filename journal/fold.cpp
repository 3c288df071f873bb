/*
 * Builds the search form of a text in three steps: decompose it so that accents become separate
 * marks, drop the marks and upper-case the rest, then squeeze the white space.
 */
#include "journal/fold.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace velmora::journal {

std::string fold_for_search(std::string_view text) {
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(error);
  if (U_FAILURE(error)) throw std::runtime_error("ICU NFD is not available");
  const icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString::fromUTF8(
                         icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                     error);
  if (U_FAILURE(error)) throw std::runtime_error("ICU NFD failed");

  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i += U16_LENGTH(c);
  }
  // This also makes σ and final ς the same Σ; the root locale keeps the result independent of the
  // machine's language.
  bare.toUpper(icu::Locale::getRoot());

  icu::UnicodeString joined;
  bool pending_blank = false;
  for (int32_t i = 0; i < bare.length();) {
    const UChar32 c = bare.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      // White space before the first kept character leaves nothing pending, and a pending blank is
      // written only when another character follows, which trims both ends.
      pending_blank = !joined.isEmpty();
      continue;
    }
    if (pending_blank) joined.append(static_cast<UChar>(u' '));
    pending_blank = false;
    joined.append(c);
  }
  std::string folded;
  joined.toUTF8String(folded);
  return folded;
}

}  // namespace velmora::journal
