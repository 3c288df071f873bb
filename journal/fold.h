// Surnames compared as the user means them: «Παπαδόπουλος», «ΠΑΠΑΔΟΠΟΥΛΟΣ» and «παπαδοπουλος»
// are one name.
#pragma once

#include <string>
#include <string_view>

namespace velmora::journal {

// NFD, non-spacing marks dropped, full upper-case mapping, white-space runs collapsed to one
// blank and trimmed: the folding the page steps use to compare names on the service, so the
// journal finds a surname however the service or the user wrote it. Invalid UTF-8 folds to
// replacement characters rather than failing.
std::string fold_for_search(std::string_view text);

}  // namespace velmora::journal
