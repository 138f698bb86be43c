#pragma once
// The year rule that Zotero file names and date fields share.
#include <string>
#include <string_view>

namespace ck::libraries {

// The first four-digit year from 1500 to 2099 standing as a whole word, or "".
std::string first_year(std::string_view text);

}  // namespace ck::libraries
