#pragma once
// Page texts cut into passages: the units the passage index stores and a claim is matched to.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ck::evidence {

struct Passage {
  int page;          // from 1
  std::string text;  // UTF-8, lines joined, whitespace runs collapsed
};

// Lines are joined (a word hyphenated at a line end is re-joined; CJK lines join without a
// space), then whole sentences are packed into passages of at most about 300 code points. A
// longer sentence is cut into windows of about 300 at spaces (anywhere in text without spaces).
// A passage never crosses a page or a blank line; pages without text give none.
std::vector<Passage> split_passages(const std::vector<std::string>& page_texts);

// The same passages as code points, handed to `visit` one by one without a copy.
void for_each_passage(const std::vector<std::string>& page_texts,
                      const std::function<void(int page, std::u32string_view text)>& visit);

// The joined text of one page, as split_passages sees it.
std::u32string join_lines(std::u32string_view page);

}  // namespace ck::evidence
