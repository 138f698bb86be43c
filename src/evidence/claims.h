#pragma once
// Sentences of running text, English and Chinese: the sentence that carries a citation is the
// claim the cited work has to support.
#include <cstddef>
#include <string_view>
#include <vector>

namespace ck::evidence {

struct Span {
  std::size_t begin;  // [begin, end) in code points
  std::size_t end;
};

// The sentence holding code point `offset` (clamped to the text), trimmed of surrounding
// whitespace. 。！？ end a sentence with or without a following space; . ! ? end one when
// followed (after closing quotes or brackets) by whitespace or the end of the text, except after
// "et al.", "e.g.", "i.e.", "cf.", "Fig.", "Eq.", "No.", "vs.", "pp.", similar abbreviations and
// single-letter initials, or when the next word starts in lower case. A blank line ends a
// sentence. An offset between sentences belongs to the sentence after it.
Span citing_sentence(std::u32string_view text, std::size_t offset);

// Every sentence of the text in order, trimmed, empty ones left out.
std::vector<Span> sentence_spans(std::u32string_view text);

}  // namespace ck::evidence
