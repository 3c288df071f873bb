// Names compared as the user means them: «Παπαδόπουλος», «ΠΑΠΑΔΟΠΟΥΛΟΣ» and «παπαδοπουλος»
// are one name.
#pragma once

#include <string>
#include <string_view>

namespace velmora::text {

// White-space runs (no-break space included) collapsed to one blank, and trimmed.
std::string collapse_white_space(std::string_view text);

// NFD, non-spacing marks dropped, full upper-case mapping, white space collapsed as above: the
// folding the page steps use to compare names on the services and the journal uses to find a
// surname however the service or the user wrote it. Invalid UTF-8 folds to replacement
// characters rather than failing.
std::string fold_text(std::string_view text);

}  // namespace velmora::text
