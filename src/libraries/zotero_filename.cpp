#include "libraries/zotero_filename.h"

#include <utility>
#include <vector>

#include "core/paths.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/keys.h"
#include "libraries/zotero.h"

namespace ck::libraries {

namespace {

// A four-digit year from 1500 to 2099 standing as a whole word.
const core::Regex& year_pattern() {
  static const core::Regex re(R"(\b(1[5-9]\d{2}|20\d{2})\b)");
  return re;
}

// A run of name characters: Latin letters, apostrophes, full stop and hyphen.
const core::Regex& name_run_pattern() {
  static const core::Regex re("[A-Za-zÀ-ÖØ-öø-ÿ'’.-]+");
  return re;
}

struct AuthorsAndTitle {
  std::u32string authors;
  std::u32string title;  // empty: the whole stem stands as the title
};

// "Authors - Title - Subtitle": the first non-empty piece names the authors and the rest,
// joined again, the title; a stem with a single piece keeps itself as the title.
AuthorsAndTitle split_at_dashes(const std::u32string& stem) {
  static constexpr std::u32string_view kSeparator = U" - ";
  std::vector<std::u32string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = stem.find(kSeparator, start);
    std::u32string piece = core::strip(std::u32string_view(stem).substr(
        start, at == std::u32string::npos ? std::u32string::npos : at - start));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (at == std::u32string::npos) break;
    start = at + kSeparator.size();
  }
  if (pieces.size() < 2) return {U"", stem};
  AuthorsAndTitle out{pieces[0], U""};
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (i > 1) out.title += kSeparator;
    out.title += pieces[i];
  }
  return out;
}

std::u32string trim_marks(std::u32string_view s) {
  static constexpr std::u32string_view kMarks = U" -_";
  const std::size_t b = s.find_first_not_of(kMarks);
  if (b == std::u32string_view::npos) return std::u32string();
  return std::u32string(s.substr(b, s.find_last_not_of(kMarks) - b + 1));
}

// "Authors 2019 Title": the authors before the year, the title after it (when any).
AuthorsAndTitle split_around_year(const std::u32string& stem, const core::Match& year) {
  AuthorsAndTitle out{trim_marks(std::u32string_view(stem).substr(0, year.start())), stem};
  const std::u32string after = trim_marks(std::u32string_view(stem).substr(year.end()));
  if (!after.empty()) out.title = after;
  return out;
}

// Every run of name characters long enough to be a surname, less "et", "al" and "and".
std::vector<std::string> surnames_in(const std::u32string& authors) {
  std::vector<std::string> names;
  for (const core::Match& run : name_run_pattern().find_all(authors)) {
    const std::string name = core::to_utf8(run.group());
    const std::string key = extraction::_norm(name);
    if (key.size() > 1 && key != "al" && key != "et" && key != "and") names.push_back(name);
  }
  return names;
}

}  // namespace

std::string first_year(std::string_view text) {
  const std::u32string u = core::to_u32(text);
  const auto m = year_pattern().search(u);
  return m ? core::to_utf8(m->group(1)) : std::string();
}

ZoteroFileNameInfo parse_zotero_pdf_filename(const std::filesystem::path& pdf_path) {
  const std::u32string stem = core::to_u32(core::file_stem(pdf_path.filename().string()));
  ZoteroFileNameInfo info;
  const auto year_match = year_pattern().search(stem);
  if (year_match) info.year = core::to_utf8(year_match->group(1));

  AuthorsAndTitle parts{U"", stem};
  if (stem.find(U" - ") != std::u32string::npos) {
    parts = split_at_dashes(stem);
  } else if (year_match) {
    parts = split_around_year(stem, *year_match);
  }
  info.last_names = surnames_in(parts.authors);
  info.authors = core::to_utf8(parts.authors);
  info.title = parts.title.empty() ? core::to_utf8(stem) : core::to_utf8(parts.title);
  return info;
}

}  // namespace ck::libraries
