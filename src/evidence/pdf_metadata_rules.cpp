/*
 * Judges and guesses bibliographic fields from strings and page geometry, without touching a PDF.
 * One half tests stored values: whether a title or name is believable, and whether the words of a
 * page confirm it. The other half rebuilds rows from positioned characters in rows_of;
 * guess_from_layout then finds a title by size, weight or centring, reads names from the rows
 * around it, and scans up to two pages for a DOI and a year. Text is handled as code points inside
 * and as UTF-8 at the public functions.
 */
#include "evidence/pdf_metadata_rules.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "core/regex.h"
#include "core/unicode.h"
#include "core/utf.h"

namespace ck::evidence {

namespace {

using core::Regex;

// A separator between the names of an author line (never typed in a name).
constexpr char32_t kSep = U'\x1F';

// Trims the ends as well: a space is only remembered, and written when a further character
// follows, so leading and trailing ones vanish. "  Ann   Lee " becomes "Ann Lee".
std::u32string collapse_spaces(std::u32string_view text) {
  std::u32string out;
  bool space = false;
  for (char32_t c : text) {
    if (core::is_space(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(U' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// Compatibility decomposition without marks, lower-cased: "Thør-Väld" and a typeset "Tho̸r-Va¨ld"
// meet on the same letters, ligatures and math letters on their plain ones.
std::u32string fold(std::u32string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) return core::to_lower(text);
  icu::UnicodeString source = icu::UnicodeString::fromUTF32(
      reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
  icu::UnicodeString decomposed = nfkd->normalize(source, status);
  if (U_FAILURE(status)) return core::to_lower(text);
  std::u32string out;
  // The string is UTF-16, so the index moves by one or two units per code point; stepping by one
  // would split characters above U+FFFF.
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_ME_MASK)) continue;
    if (c == 0x0131) c = U'i';  // dotless i under a typeset accent
    if (c == 0x00F8) c = U'o';  // ø has no decomposition
    if (c == 0x00D8) c = U'O';
    out.push_back(static_cast<char32_t>(c));
  }
  return core::to_lower(out);
}

bool is_letter(char32_t c) { return core::is_alpha(c); }

int count_letters(std::u32string_view text) {
  int n = 0;
  for (char32_t c : text) n += is_letter(c) ? 1 : 0;
  return n;
}

bool has_case(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); }

// Lower-cases the letters after the first of each part; a hyphen or either apostrophe opens a new
// part, so "O'BRIEN-SMITH" gives "O'Brien-Smith". First letters are copied, not raised, so the
// input is expected in capitals.
std::u32string title_case_word(std::u32string_view word) {
  std::u32string out;
  bool start = true;
  for (char32_t c : word) {
    if (start && is_letter(c)) {
      out.push_back(c);
      start = false;
    } else {
      out += is_letter(c) ? core::to_lower(std::u32string(1, c)) : std::u32string(1, c);
      if (c == U'-' || c == U'\'' || c == U'\u2019') start = true;
    }
  }
  return out;
}

// Gives one part more than there are separators, empty ones included; the callers skip empty parts
// themselves.
std::vector<std::u32string> split_on(std::u32string_view text, char32_t sep) {
  std::vector<std::u32string> parts;
  std::u32string cur;
  for (char32_t c : text) {
    if (c == sep) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  parts.push_back(cur);
  return parts;
}

// ---- names ----------------------------------------------------------------------------

std::set<std::u32string> word_set(std::u32string_view spaced) {
  std::set<std::u32string> words;
  for (auto& w : core::split_whitespace(spaced)) words.insert(w);
  return words;
}

// Compared without folding, so only the lower-case form counts: "van" is a particle, "Van" an
// ordinary name word. as_person_name, plausible_stored_name and family_name share this set.
const std::set<std::u32string>& particles() {
  static const std::set<std::u32string> words = {
      U"van", U"von", U"der", U"den", U"de",  U"del", U"della", U"dei", U"di", U"da", U"dos",
      U"das", U"du",  U"la",  U"le",  U"ten", U"ter", U"bin",   U"ibn", U"al", U"el", U"zu"};
  return words;
}

bool is_suffix(std::u32string_view token) {
  static const std::set<std::u32string> words = {U"jr", U"jr.", U"sr", U"sr.",
                                                 U"ii", U"iii", U"iv"};
  return words.count(core::to_lower(token)) > 0 || token == U"V";
}

// Words that never stand in a person's name: affiliations, addresses, headings, dates, roles.
// (Words that are also common family names, such as Park, Hall or Page, are left out.)
const std::set<std::u32string>& non_name_words() {
  // Entries are written in lower case and without accents, because as_person_name looks tokens up
  // after fold(): "Universität" is found as "universitat".
  static const std::set<std::u32string> words = word_set(
      U"university universitat universite universidad universidade universita universiteit "
      U"department dept departamento departement institute institut instituto istituto "
      U"laboratory laboratories laboratoire laboratorio lab labs school college faculty fakultat "
      U"facultad faculdade center centre centro zentrum inc ltd gmbh corporation corp company "
      U"group society foundation academy akademie hospital clinic research division street road "
      U"avenue box email mail phone fax tel abstract keywords introduction contents version "
      U"draft preprint journal proceedings conference symposium workshop vol volume received "
      U"accepted published copyright manuscript editor editors address corresponding member "
      U"fellow student ieee asme asce acm aiaa spie siam latex tex class package template sample "
      U"paper article documentation manual guide chapter section figure table appendix january "
      U"february march april june july august september october november december united states "
      U"kingdom republic new san los las santa saint hong kong the of for and in on at with to a "
      U"an by from und et fur per via is are this that we our not no all rights reserved licence "
      U"license pages engineering science sciences physics mathematics chemistry biology "
      U"medicine med informatics computing computational computer technology technologies "
      U"systems electrical electronic mechanical civil materials applied studies education "
      U"psychology economics management business national international federal royal highway "
      U"palace court building campus floor suite drive square st ave rd blvd universitet "
      U"hochschule politecnico polytechnic ecole escuela scuola ministry agency council office "
      U"bureau service services support products consortium network project team collaboration "
      U"editorial board matrix speci" U"fications info information");
  return words;
}

bool is_initials(std::u32string_view token) {
  // "A.", "G.K.M.", "J.-P.", "Ch.", "Th.", and a capital standing alone
  static const Regex pattern(R"((?:\p{Lu}\p{Ll}?\.-?)+|\p{Lu})");
  return pattern.fullmatch(token).has_value();
}

// Two or three capitals; a longer run such as "SMITH" is a word. "ANN" has the same shape, so
// as_person_name looks at the case of the other tokens to decide what it is.
bool is_caps_initials(std::u32string_view token) {
  // "CV", "JK" written without full stops
  if (token.size() < 2 || token.size() > 3) return false;
  return std::all_of(token.begin(), token.end(), [](char32_t c) { return core::is_upper(c); });
}

bool is_name_word(std::u32string_view token) {
  // A capitalised (or all-caps, or caseless-script) word with inner apostrophes and hyphens.
  static const Regex pattern(R"([\p{Lu}\p{Lt}\p{Lo}][\p{L}\p{M}]*(?:['’\-][\p{L}\p{M}]+)*)");
  return pattern.fullmatch(token).has_value();
}

bool is_lower_word(std::u32string_view token) {
  static const Regex pattern(R"(\p{Ll}[\p{Ll}\p{M}]+(?:['’\-]\p{Ll}+)*)");
  return pattern.fullmatch(token).has_value();
}

// Caseless letters do not count against a word. Two letters are the minimum, so "J." is not in
// capitals in this sense, and "J. SMITH" is not treated as an all-capital name.
bool all_caps(std::u32string_view token) {
  int letters = 0;
  for (char32_t c : token) {
    if (!is_letter(c)) continue;
    ++letters;
    if (has_case(c) && !core::is_upper(c)) return false;
  }
  return letters >= 2;
}

std::u32string strip_token_punct(std::u32string_view token) {
  std::size_t b = 0, e = token.size();
  while (b < e && (token[b] == U',' || token[b] == U';' || token[b] == U':')) ++b;
  while (e > b && (token[e - 1] == U',' || token[e - 1] == U';' || token[e - 1] == U':')) --e;
  return std::u32string(token.substr(b, e - b));
}

// Works in stages: trim, refuse by character, split into at most six tokens, refuse by word, check
// the shape of each token, then rebuild the name in ordinary case. The first stage that fails ends
// it without a result, so what comes back has two or more words, or is one word in a script
// without case.
std::optional<std::u32string> as_person_name(std::u32string_view raw, bool allow_lower) {
  std::u32string text = collapse_spaces(raw);
  // A full stop closing the last word is sentence punctuation, not an initial.
  while (!text.empty() && (text.back() == U'.' || text.back() == U',') &&
         !(text.size() >= 2 && core::is_upper(text[text.size() - 2]) &&
           (text.size() == 2 || !is_letter(text[text.size() - 3])))) {
    // A stop after a lone capital stays: "John A." keeps it, while "John Smith." and "made in
    // USA." lose theirs.
    text.pop_back();
  }
  if (text.empty() || text.size() > 60) return std::nullopt;
  for (char32_t c : text) {
    if (core::is_decimal_digit(c) || c == U'@' || c == U'/' || c == U'=' || c == U'(' ||
        c == U')' || c == U'[' || c == U']' || c == U'{' || c == U'}' || c == U'\\' || c == U'_' ||
        c == U'|' || c == U'<' || c == U'>' || c == U'"' || c == U'?' || c == U'!' || c == U'&' ||
        c == U'+' || c == U'%' || c == U'*' || c == U'#') {
      return std::nullopt;
    }
  }
  std::vector<std::u32string> tokens;
  for (auto& t : core::split_whitespace(text)) {
    std::u32string s = strip_token_punct(t);
    if (!s.empty()) tokens.push_back(s);
  }
  if (tokens.empty() || tokens.size() > 6) return std::nullopt;

  const auto& stop = non_name_words();
  for (const auto& t : tokens) {
    if (is_initials(t)) continue;  // "A." is an initial, not the article
    std::u32string key = fold(t);
    while (!key.empty() && key.back() == U'.') key.pop_back();
    if (stop.count(key)) return std::nullopt;
  }

  if (tokens.size() == 1) {
    // A single word stands as a name only in scripts without letter case.
    const auto& t = tokens[0];
    if (t.size() < 2) return std::nullopt;
    // Only letters without case, and marks, pass: a Chinese name of two characters is returned as
    // it is, while "Smith" is refused because its letters have case.
    for (char32_t c : t) {
      if (!is_letter(c) && !(U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK)) {
        return std::nullopt;
      }
      if (is_letter(c) && has_case(c)) return std::nullopt;
    }
    return t;
  }

  const bool lower_name =
      allow_lower && tokens.size() <= 3 &&
      std::all_of(tokens.begin(), tokens.end(), [](const auto& t) { return is_lower_word(t); });
  // Index of the family name: trailing suffixes are stepped over, so for "Ann Lee Jr" it points at
  // "Lee". The first token is not taken for a suffix.
  std::size_t last = tokens.size() - 1;
  while (last > 0 && is_suffix(tokens[last])) --last;
  int full_words = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& t = tokens[i];
    const bool particle = particles().count(t) > 0;
    if (i > last) continue;  // suffix
    if (lower_name) {
      ++full_words;
      continue;
    }
    // A particle is passed over anywhere but in the family name's place. In "van der" the last
    // token is "der", which is no capitalised word, so the text is refused.
    if (particle && i != last) continue;
    if (is_initials(t) || is_caps_initials(t)) {
      // The family name has to come last here, so "Smith J." is refused.
      if (i == last) return std::nullopt;
      continue;
    }
    if (!is_name_word(t)) return std::nullopt;
    ++full_words;
  }
  if (full_words == 0) return std::nullopt;
  // Names set in capitals get their ordinary case; "CV" before a family name stays initials
  // unless the whole name is in capitals.
  const bool caps_name =
      std::all_of(tokens.begin(), tokens.end(), [](const auto& t) { return all_caps(t); });
  std::u32string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i) out.push_back(U' ');
    const auto& t = tokens[i];
    // Decides which tokens keep their capitals. In "CV Smith" the first stays "CV". In "ANN SMITH"
    // every token is in capitals and "ANN" has three letters, so the result is "Ann Smith"; in "CV
    // SMITH" the two-letter token still stays. Suffixes such as "III" are left alone.
    const bool initials = is_initials(t) || (is_caps_initials(t) && !caps_name && i < last) ||
                          (caps_name && count_letters(t) < 3 && i < last);
    const bool caps_word = all_caps(t) && !initials && i <= last;
    out += caps_word ? title_case_word(t) : t;
  }
  return out;
}

// ---- author fields ----------------------------------------------------------------------

std::u32string without_noise(std::u32string_view field) {
  // e-mail addresses, URLs, bracketed remarks and TeX commands
  static const Regex email(R"(\S+@\S+)");
  static const Regex url(R"((?i)(?:https?://|www\.)\S+)");
  static const Regex bracketed(R"(\([^()]*\)|\[[^\[\]]*\]|\{[^{}]*\}|<[^<>]*>)");
  static const Regex tex_command(R"(\\[A-Za-z]+\*?)");
  // E-mail goes first, so that an address in angle brackets disappears together with them. Each
  // match leaves a space, so that the words on both sides do not run together.
  std::u32string s = email.sub(U" ", field);
  s = url.sub(U" ", s);
  s = bracketed.sub(U" ", s);
  s = tex_command.sub(U" ", s);
  return s;
}

bool placeholder_author(std::u32string_view field) {
  static const std::set<std::u32string> words = {U"",
                                                 U"no author given",
                                                 U"author",
                                                 U"authors",
                                                 U"author name",
                                                 U"administrator",
                                                 U"admin",
                                                 U"user",
                                                 U"owner",
                                                 U"unknown",
                                                 U"anonymous",
                                                 U"microsoft office user",
                                                 U"windows user",
                                                 U"latex",
                                                 U"tex",
                                                 U"pdftex",
                                                 U"default"};
  std::u32string key;
  // Digits and punctuation are dropped before the comparison, so "User-1" is found as "user".
  for (char32_t c : fold(field)) {
    if (is_letter(c) || c == U' ') key.push_back(c);
  }
  return words.count(collapse_spaces(key)) > 0;
}

// A stored author that need not pass the typeset-name rules: organisations and names in
// any form a program wrote, but never digits, e-mail or a lower-case login name.
bool plausible_stored_name(std::u32string_view name) {
  if (name.empty() || name.size() > 120 || count_letters(name) < 2) return false;
  for (char32_t c : name) {
    if (core::is_decimal_digit(c) || c == U'@' || c == U'/' || c == U'\\' || c == U'_') {
      return false;
    }
  }
  const auto tokens = core::split_whitespace(name);
  if (tokens.size() > 10) return false;
  // Every cased word starts with a capital, bar the particles and joining words of names and
  // organisations: "see" in "Please see ..." gives such a field away.
  static const std::set<std::u32string> joining = {U"of",  U"the", U"for", U"and", U"zur",
                                                   U"für", U"und", U"at",  U"in",  U"on"};
  for (const auto& t : tokens) {
    const char32_t first = t[0];
    if (!has_case(first) || core::is_upper(first) || !is_letter(first)) continue;
    // "jsmith" starts with a small letter and is neither a particle nor a joining word, so the
    // name is refused; "Institute for the Sea" passes.
    if (!particles().count(t) && !joining.count(t)) return false;
  }
  return !placeholder_author(name);
}

std::u32string swap_family_first(std::u32string_view family, std::u32string_view given) {
  return collapse_spaces(std::u32string(given) + U" " + std::u32string(family));
}

// Tells a list of names from "Family, Given" by the words between commas: "Ann Lee, Bo Park" has
// two words in each piece and gives two names, while "Lee, Ann" does not and becomes "Ann Lee". An
// odd number of pieces with a single word among them comes back as one string.
std::vector<std::u32string> split_comma_names(const std::u32string& piece) {
  std::vector<std::u32string> parts;
  for (auto& p : split_on(piece, U',')) {
    std::u32string s = collapse_spaces(p);
    if (!s.empty()) parts.push_back(s);
  }
  if (parts.size() <= 1) return parts;
  auto words = [](const std::u32string& s) { return core::split_whitespace(s).size(); };
  const bool all_full =
      std::all_of(parts.begin(), parts.end(), [&](const auto& p) { return words(p) >= 2; });
  if (all_full) return parts;
  // "Family, Given" pairs: every even piece one word (or a particle phrase), every odd piece
  // given names or initials.
  if (parts.size() % 2 == 0) {
    std::vector<std::u32string> names;
    // Takes the pieces two by two: "Lee, Ann, Park, Bo" gives "Ann Lee" and "Bo Park". The count
    // is even, so no piece is left over.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
      names.push_back(swap_family_first(parts[i], parts[i + 1]));
    }
    return names;
  }
  return {collapse_spaces(piece)};
}

// ---- DOIs and years --------------------------------------------------------------------

const Regex& doi_pattern() {
  // 10.<registrant>/<suffix>: the suffix runs to the next space or quote
  static const Regex pattern(R"(\b10\.\d{4,9}/[^\s"<>]+)");
  return pattern;
}

// Peels characters off the end one at a time, since a DOI in running text drags the sentence's
// punctuation along. A closing bracket goes only while closing ones outnumber opening ones:
// "10.1234/abc)." loses both last characters, "10.1234/s(96)" keeps its bracket. The lambda counts
// in the shrinking string, so each step judges anew.
std::u32string trim_doi(std::u32string doi) {
  auto unbalanced = [&](char32_t open, char32_t close) {
    return std::count(doi.begin(), doi.end(), close) > std::count(doi.begin(), doi.end(), open);
  };
  while (!doi.empty()) {
    const char32_t c = doi.back();
    if (c == U'.' || c == U',' || c == U';' || c == U':' || c == U'\'' || c == U'\u2019' ||
        c == U'\u201D' || (c == U')' && unbalanced(U'(', U')')) ||
        (c == U']' && unbalanced(U'[', U']')) || (c == U'}' && unbalanced(U'{', U'}'))) {
      doi.pop_back();
      continue;
    }
    break;
  }
  return doi;
}

int year_value(std::u32string_view digits) {
  int y = 0;
  for (char32_t c : digits) y = y * 10 + core::digit_value(c);
  return y;
}

// Folded runs of letters and digits, in order.
std::vector<std::string> word_list(std::string_view text) {
  // Whatever is neither letter nor digit ends a word and is dropped: "Navier-Stokes" gives
  // "navier" and "stokes". Page text and stored values both pass through here, which is what makes
  // them comparable.
  std::vector<std::string> words;
  std::u32string cur;
  for (char32_t c : fold(core::to_u32(text))) {
    if (core::is_alnum(c)) {
      cur.push_back(c);
    } else if (!cur.empty()) {
      words.push_back(core::to_utf8(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(core::to_utf8(cur));
  return words;
}

// ---- the laid-out first page --------------------------------------------------------------

struct RowChar {
  char32_t c = 0;
  float size = 0;
  float baseline = 0;
  bool bold = false;
  bool super = false;       // a raised or lowered smaller mark: footnote, affiliation
  bool gap_before = false;  // a column gap, not a word space, precedes the character
  bool space_before = false;
};

// One visual line of a page, with superscripts and neighbouring pieces merged in. Vertical
// positions grow downwards. Pages count from 1, and the page tests in find_title and find_authors
// depend on that.
struct Row {
  int page = 0;
  float baseline = 0;
  float x0 = 0, x1 = 0;
  float size = 0;  // the size most of its letters are set in
  bool horizontal = true;
  bool bold = false;  // most of its letters are bold
  std::vector<RowChar> chars;
  int letters = 0;  // letters not marked super
};

bool is_spacing_accent(char32_t c) {
  static const std::u32string accents =
      U"\u00B4\u0060\u00A8\u02C6\u005E\u02DC\u007E\u00AF\u02D8"
      U"\u02D9\u02DA\u00B8\u02C7\u02DD\u02DB";
  return accents.find(c) != std::u32string::npos;
}

// Maps a free-standing accent to the combining mark compose() needs: the acute U+00B4 becomes
// U+0301. It must cover the same characters as is_spacing_accent, as another one would come back
// unchanged.
char32_t combining_of(char32_t accent) {
  switch (accent) {
    case U'\u00B4':
      return U'\u0301';
    case U'\u0060':
      return U'\u0300';
    case U'\u00A8':
      return U'\u0308';
    case U'\u02C6':
    case U'\u005E':
      return U'\u0302';
    case U'\u02DC':
    case U'\u007E':
      return U'\u0303';
    case U'\u00AF':
      return U'\u0304';
    case U'\u02D8':
      return U'\u0306';
    case U'\u02D9':
      return U'\u0307';
    case U'\u02DA':
      return U'\u030A';
    case U'\u00B8':
      return U'\u0327';
    case U'\u02C7':
      return U'\u030C';
    case U'\u02DD':
      return U'\u030B';
    case U'\u02DB':
      return U'\u0328';
    default:
      return accent;
  }
}

// The precomposed letter of base + combining mark, or 0 when Unicode has none.
char32_t compose(char32_t base, char32_t mark) {
  if (base == U'\u0131') base = U'i';  // TeX puts accents on a dotless i
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return 0;
  // A negative result means the two do not combine. The 0 returned then makes join_accents keep
  // the glyphs as they were.
  const UChar32 c = nfc->composePair(static_cast<UChar32>(base), static_cast<UChar32>(mark));
  return c < 0 ? 0 : static_cast<char32_t>(c);
}

// Typesetting programs often draw an accent as a glyph of its own placed over the letter
// ("c´omo", "J¨urgen") or as a combining mark after it; the letter gets its accent back.
void join_accents(std::vector<LaidChar>& chars) {
  std::vector<LaidChar> out;
  out.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const LaidChar& ch = chars[i];
    // The boxes must overlap sideways, which tells an accent drawn over its letter from a real "^"
    // or "~" beside it. The letter's position and size are kept, the accent's glyph is dropped,
    // and ++i skips the letter already written.
    if (is_spacing_accent(ch.c) && i + 1 < chars.size() && is_letter(chars[i + 1].c) &&
        ch.x0 < chars[i + 1].x1 && ch.x1 > chars[i + 1].x0) {
      if (char32_t c = compose(chars[i + 1].c, combining_of(ch.c))) {
        LaidChar letter = chars[i + 1];
        letter.c = c;
        out.push_back(letter);
        ++i;
        continue;
      }
    }
    // A combining mark comes after its letter, so the letter is already in out and is changed
    // there.
    if (!out.empty() && (U_GET_GC_MASK(static_cast<UChar32>(ch.c)) & U_GC_MN_MASK) &&
        is_letter(out.back().c)) {
      if (char32_t c = compose(out.back().c, ch.c)) {
        out.back().c = c;
        continue;
      }
    }
    out.push_back(ch);
  }
  chars = std::move(out);
}

// Sorts its own copy. With an even count the upper of the two middle values is returned, the 3 of
// 1, 2, 3, 4; an empty input gives 0.
float median(std::vector<float> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Lines that stand side by side on one baseline band make one row: a line and its
// superscripts, a name and its affiliation mark. Lines a column apart stay apart.
std::vector<Row> rows_of(const LaidPage& page, int page_no) {
  // Each horizontal line becomes a band with one size and baseline, bands are gathered into groups
  // around the largest, and each group becomes a Row. Rotated lines skip the grouping and are
  // added at the end, one row each.
  struct Band {
    const LaidLine* line;
    float base, size, x0, x1;
  };
  std::vector<Band> bands;
  std::vector<const LaidLine*> rotated;
  for (const auto& line : page.lines) {
    if (line.chars.empty()) continue;
    if (!line.horizontal) {
      rotated.push_back(&line);
      continue;
    }
    float size = 0;
    for (const auto& c : line.chars) size = std::max(size, c.size);
    // Only characters near the line's largest size vote for its baseline, so raised marks within
    // the line do not shift it.
    std::vector<float> bases;
    for (const auto& c : line.chars) {
      if (c.size >= size * 0.85f) bases.push_back(c.baseline);
    }
    bands.push_back(Band{&line, median(bases), std::max(size, 0.1f), line.x0, line.x1});
  }
  // Largest first, so that a group is anchored on main text and smaller marks attach to it, not
  // the other way round. The sort is stable to keep the given order among equal sizes.
  std::stable_sort(bands.begin(), bands.end(),
                   [](const Band& a, const Band& b) { return a.size > b.size; });
  struct Group {
    Band anchor;
    float x0, x1;
    std::vector<const LaidLine*> lines;
  };
  std::vector<Group> groups;
  for (const Band& band : bands) {
    // A point a little above the baseline stands for the band's height on the page. An anchor of
    // size 10 on baseline 100 accepts 92.5 to 102.5: a superscript of size 7 on baseline 96 has
    // 93.9 and joins, the next line on baseline 112 has 109 and does not.
    const float mid = band.base - band.size * 0.3f;
    Group* home = nullptr;
    for (auto& g : groups) {
      const float top = g.anchor.base - g.anchor.size * 0.75f;
      const float bottom = g.anchor.base + g.anchor.size * 0.25f;
      // Words of the same size continue a line across a wider gap than a superscript, which
      // sits against the word it marks.
      const bool same_size = band.size >= g.anchor.size * 0.85f;
      // For an anchor of size 10, text of like size joins up to 15 units away and a small mark up
      // to 5. Anything farther off starts a group of its own.
      const float reach = g.anchor.size * (same_size ? 1.5f : 0.5f);
      if (mid >= top && mid <= bottom && band.x0 <= g.x1 + reach && band.x1 >= g.x0 - reach) {
        home = &g;
        break;
      }
    }
    if (home) {
      // Only the horizontal extent grows. The anchor stays the first and largest band, so a long
      // row cannot drift up or down as members join.
      home->lines.push_back(band.line);
      home->x0 = std::min(home->x0, band.x0);
      home->x1 = std::max(home->x1, band.x1);
    } else {
      groups.push_back(Group{band, band.x0, band.x1, {band.line}});
    }
  }

  std::vector<Row> rows;
  // Joins member lines from left to right into one Row; it reads the front member, so there must
  // be at least one. Size, superscripts and weight are settled in that order, because each uses
  // the one before.
  auto make_row = [&](std::vector<const LaidLine*> members, bool horizontal, float base) {
    std::sort(members.begin(), members.end(),
              [](const LaidLine* a, const LaidLine* b) { return a->x0 < b->x0; });
    Row row;
    row.page = page_no;
    row.horizontal = horizontal;
    row.baseline = base;
    row.x0 = members.front()->x0;
    row.x1 = members.front()->x1;
    float prev_x1 = 0;
    for (std::size_t m = 0; m < members.size(); ++m) {
      const LaidLine* line = members[m];
      row.x0 = std::min(row.x0, line->x0);
      row.x1 = std::max(row.x1, line->x1);
      std::vector<LaidChar> chars = line->chars;
      join_accents(chars);
      for (std::size_t k = 0; k < chars.size(); ++k) {
        const auto& ch = chars[k];
        RowChar rc;
        rc.c = ch.c;
        rc.size = ch.size;
        rc.baseline = ch.baseline;
        rc.bold = ch.bold;
        if (k == 0 && m > 0) {
          // A distance over 1.2 times the character size counts as a column gap: at size 10, 13
          // units do and 4 do not. names_text parts names there. It is measured from the previous
          // member's right edge, so only the first character of a member can carry it.
          rc.gap_before = ch.x0 - prev_x1 > std::max(ch.size, 1.0f) * 1.2f;
          rc.space_before = true;
        }
        row.chars.push_back(rc);
      }
      prev_x1 = line->x1;
    }
    // Votes are kept in quarter units, so sizes 9.96 and 10.02 both land on key 40 and count as
    // 10. Letters alone vote, unless the row has none.
    std::map<int, int> votes;
    for (const auto& rc : row.chars) {
      if (is_letter(rc.c)) votes[static_cast<int>(std::lround(rc.size * 4))]++;
    }
    if (votes.empty()) {
      for (const auto& rc : row.chars) votes[static_cast<int>(std::lround(rc.size * 4))]++;
    }
    int best = 0, best_votes = -1;
    for (const auto& [size, n] : votes) {
      if (n > best_votes || (n == best_votes && size > best)) best = size, best_votes = n;
    }
    row.size = static_cast<float>(best) / 4;
    std::vector<float> bases;
    for (const auto& rc : row.chars) {
      if (std::fabs(rc.size - row.size) <= 0.3f) bases.push_back(rc.baseline);
    }
    const float main_base = median(bases);
    int bold = 0;
    for (auto& rc : row.chars) {
      // Being small is not enough: in a row of size 10, a character of size 7 lying 4 units off
      // the baseline is marked, while small capitals of size 8 on the baseline are not.
      rc.super = horizontal && rc.size < row.size * 0.85f &&
                 std::fabs(rc.baseline - main_base) > row.size * 0.12f;
      if (!rc.super && is_letter(rc.c)) {
        ++row.letters;
        bold += rc.bold ? 1 : 0;
      }
    }
    row.bold = row.letters > 0 && bold * 2 > row.letters;
    if (horizontal) row.baseline = main_base;
    rows.push_back(std::move(row));
  };
  for (auto& g : groups) make_row(g.lines, true, g.anchor.base);
  // Top to bottom; rows whose baselines lie a fraction of a line apart (a name beside a raised
  // mark, the cells of an author grid) read as one line, left to right.
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return a.baseline < b.baseline; });
  // Distances are measured from the first row of a run, not from neighbour to neighbour, so rows
  // cannot chain down the page. For size 10 a run reaches 3 units below its first baseline.
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t j = i + 1;
    while (j < rows.size() &&
           rows[j].baseline - rows[i].baseline <= std::max(0.5f, rows[i].size * 0.3f)) {
      ++j;
    }
    std::sort(rows.begin() + static_cast<std::ptrdiff_t>(i),
              rows.begin() + static_cast<std::ptrdiff_t>(j),
              [](const Row& a, const Row& b) { return a.x0 < b.x0; });
    i = j;
  }
  // Added after the sort, so that a rotated note in the margin does not interrupt the reading
  // order of the horizontal rows.
  for (const LaidLine* line : rotated) make_row({line}, false, line->y1);
  return rows;
}

// Superscripts and small text are kept here; title_text and names_text each treat them in their
// own way.
std::u32string plain_text(const Row& row) {
  std::u32string out;
  for (const auto& rc : row.chars) {
    if (rc.space_before && !out.empty() && out.back() != U' ') out.push_back(U' ');
    out.push_back(rc.c);
  }
  return collapse_spaces(out);
}

bool is_mark(char32_t c) {
  static const std::u32string marks = U"*∗†‡§¶⋆♯#✉♠♣♦♥✝⁎•·|∼~";
  return marks.find(c) != std::u32string::npos;
}

// The title text of a row: superscripts dropped unless they sit inside a word (the raised A of
// the LaTeX logo), and text far smaller than the row's own left out.
std::u32string title_text(const Row& row) {
  std::u32string out;
  const auto& cs = row.chars;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    const auto& rc = cs[i];
    if (rc.super) {
      // Looks at a run of raised characters as a whole. In the logo the raised "A" has letters on
      // both sides and stays; a footnote "1" after a word becomes a space.
      std::size_t j = i;
      while (j < cs.size() && cs[j].super) ++j;
      const bool inside_word = i > 0 && is_letter(cs[i - 1].c) && j < cs.size() &&
                               is_letter(cs[j].c) && !cs[j].space_before && is_letter(rc.c);
      if (inside_word) {
        for (std::size_t k = i; k < j; ++k) out.push_back(cs[k].c);
      } else {
        out.push_back(U' ');
      }
      i = j - 1;
      continue;
    }
    if (rc.size < row.size * 0.6f && !core::is_space(rc.c)) continue;
    if (rc.space_before && !out.empty() && out.back() != U' ') out.push_back(U' ');
    out.push_back(rc.c);
  }
  return collapse_spaces(out);
}

// The text of a row with every place that can part two names turned into kSep.
std::u32string names_text(const Row& row) {
  // In "Ann Lee¹, Bo Park²" the raised digits and the comma all become separators, which leaves
  // empty pieces that names_in skips. Spaces are not collapsed here, because names_in does that
  // for each piece after the split.
  std::u32string out;
  for (const auto& rc : row.chars) {
    if (rc.gap_before) out.push_back(kSep);
    if (rc.super || is_mark(rc.c) || core::is_decimal_digit(rc.c) || rc.c == U',' || rc.c == U';' ||
        rc.c == U'/') {
      out.push_back(kSep);
      continue;
    }
    if (rc.space_before && !out.empty() && out.back() != U' ') out.push_back(U' ');
    out.push_back(rc.c);
  }
  return out;
}

std::vector<std::u32string> names_in(std::u32string text, bool allow_lower) {
  static const Regex et_al(R"((?i)\bet\s+al\.?)");
  static const Regex joiner(R"((?i)(?:^|\s)(?:and|und|et|e|y|with|\\and)(?=\s|$)|&)");
  static const Regex lead(R"((?i)^\s*(?:by|por|par|door)(?:\s+|$))");
  // "B.Benciolini": an initial glued to the family name
  static const Regex glued(R"((\.)(?=\p{Lu}\p{Ll}))");
  // Has to run before without_noise, which would delete "\and" as a TeX command and leave two
  // authors in one piece.
  text = joiner.sub(std::u32string(1, kSep), text);
  text = without_noise(text);
  text = et_al.sub(U" ", text);
  // A space goes in after a stop that meets a capital and a small letter: "J.K.Lee" becomes "J.K.
  // Lee", so that initials and family name are separate tokens.
  text = glued.sub(U". ", text);
  std::vector<std::u32string> names;
  for (auto& piece : split_on(text, kSep)) {
    // A leading "by" has to go, or as_person_name would refuse the piece for a word on its list.
    std::u32string p = lead.sub(U"", collapse_spaces(piece));
    if (p.empty()) continue;
    if (auto name = as_person_name(p, allow_lower)) names.push_back(*name);
  }
  return names;
}

// Marks the end of the front matter for find_authors. A section number may come first, so "1.
// Introduction" matches, and so does "A B S T R A C T" set with spaces.
bool starts_with_heading(std::u32string_view text) {
  // the abstract and what follows the front matter
  static const Regex heading(
      R"((?i)^[\s\d.§IVX]*(?:abstract|a\s?b\s?s\s?t\s?r\s?a\s?c\s?t|summary|synopsis|résumé|resumen|resumo|riassunto|zusammenfassung|keywords|key\s+words|index\s+terms|introduction|contents|table\s+of\s+contents|article\s+info|ccs\s+concepts|acm\s+reference)\b)");
  return heading.search(text).has_value();
}

// The heading must fill the row: "7. References" matches, "References to earlier work" does not.
bool starts_references(std::u32string_view text) {
  static const Regex heading(
      R"((?i)^[\s\d.]*(?:references|bibliography|literature\s+cited|literatur|bibliographie|referências|referencias|riferimenti)\s*$)");
  return heading.search(text).has_value();
}

bool junk_title_row(std::u32string_view text) {
  static const Regex junk(R"((?i)https?://|www\.|@|\bdoi\b|arxiv:|\bissn\b|\bisbn\b)");
  return junk.search(text).has_value();
}

// A running head (a line at the very top with a page number at one end) or a numbered
// section heading.
bool head_or_heading(const Row& row, std::u32string_view text, float page_height) {
  static const Regex page_number(R"(^\d{1,4}\s|\s\d{1,4}$)");
  static const Regex numbered(R"(^\d{1,2}(?:\.\d{1,2})*\.?\s+\p{Lu})");
  if (numbered.search(text)) return true;
  // The page number counts only in the top tenth, on a page 792 high a baseline below 79.2 in
  // value; farther down, a line that ends in a number may be a title. A height of 0 switches this
  // test off.
  return page_height > 0 && row.baseline < page_height * 0.1f && page_number.search(text);
}

// A lone token with digits in it ("IMECE2020-XXXX", "SR-05-78"): a paper or report number.
bool paper_number(std::u32string_view text) {
  return core::split_whitespace(text).size() == 1 &&
         std::any_of(text.begin(), text.end(),
                     [](char32_t c) { return core::is_decimal_digit(c); });
}

// rows holds indices into the row vector in rising order: find_authors starts after the last one
// and, for names above the title, stops before the first.
struct TitleBlock {
  std::u32string text;
  std::vector<std::size_t> rows;
  float size = 0;
  float baseline = 0;  // of its last row
  float x0 = 0, x1 = 0;
};

bool x_overlap(float a0, float a1, float b0, float b1) { return a0 < b1 && b0 < a1; }

// Collects candidates in the upper 65 percent of page one, finds the largest size among them,
// picks a first row of that size and adds the rows beneath that continue it. The body size, the
// one most letters of the page are set in, decides whether size alone can mark the title.
std::optional<TitleBlock> find_title(const std::vector<Row>& rows, const LaidPage& page) {
  const float height = page.height;
  std::vector<std::size_t> candidates;
  std::map<int, int> size_votes;
  float text_x0 = 1e9f, text_x1 = -1e9f;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (!row.horizontal || row.page != 1) continue;
    // Votes and text margins are gathered before the filters below, so they describe the whole
    // page and not just the candidates.
    size_votes[static_cast<int>(std::lround(row.size * 4))] += row.letters;
    text_x0 = std::min(text_x0, row.x0);
    text_x1 = std::max(text_x1, row.x1);
    if (height > 0 && row.baseline > height * 0.65f) continue;
    const std::u32string text = plain_text(row);
    if (row.letters < 4 || junk_title_row(text) || head_or_heading(row, text, height)) continue;
    if (paper_number(text)) continue;
    candidates.push_back(i);
  }
  if (candidates.empty()) return std::nullopt;
  int body_key = 0, body_votes = -1;
  for (const auto& [key, n] : size_votes) {
    if (n > body_votes) body_key = key, body_votes = n;
  }
  const float body = static_cast<float>(body_key) / 4;
  float best = 0;
  for (auto i : candidates) best = std::max(best, rows[i].size);
  // Sizes within 6 percent count as equal, with a floor of 0.4 units: for a best size of 18, rows
  // from 16.92 up qualify.
  const float tol = std::max(0.4f, best * 0.06f);
  auto at_best = [&](const Row& r) { return std::fabs(r.size - best) <= tol; };

  // Set no larger than the text around it, a title shows itself by weight or by centring.
  std::size_t first = candidates.front();
  bool found = false;
  if (best > body * 1.1f) {
    for (auto i : candidates) {
      if (at_best(rows[i])) {
        first = i, found = true;
        break;
      }
    }
  } else {
    const float middle = (text_x0 + text_x1) / 2, width = text_x1 - text_x0;
    auto centred = [&](const Row& r) {
      // For text running from 72 to 540, a centred row is under 351 wide and has its middle less
      // than 23.4 from 306.
      return r.x1 - r.x0 < width * 0.75f && std::fabs((r.x0 + r.x1) / 2 - middle) < width * 0.05f;
    };
    for (auto test :
         {+[](const Row&r, bool) { return r.bold; }, +[](const Row&, bool c) { return c; }}) {
      // All candidates are tried for weight before any is tried for centring, so a bold row lower
      // down beats a centred one above it.
      for (auto i : candidates) {
        if (at_best(rows[i]) && test(rows[i], centred(rows[i]))) {
          first = i, found = true;
          break;
        }
      }
      if (found) break;
    }
  }
  if (!found) {
    for (auto i : candidates) {
      if (at_best(rows[i])) {
        first = i;
        break;
      }
    }
  }

  const Row& head = rows[first];
  TitleBlock block;
  block.rows.push_back(first);
  block.size = head.size;
  block.baseline = head.baseline;
  block.x0 = head.x0;
  block.x1 = head.x1;
  std::u32string text = title_text(head);
  // Takes six rows at most. A row beside the title is skipped and the search goes on; one of
  // another size, or too far down, ends the title. At size 18 the next baseline has to lie within
  // 36 units of the last.
  for (std::size_t j = first + 1; j < rows.size() && block.rows.size() < 6; ++j) {
    const auto& next = rows[j];
    if (!next.horizontal || next.page != 1) break;
    if (next.baseline < block.baseline + block.size * 0.3f ||
        !x_overlap(next.x0, next.x1, block.x0, block.x1)) {
      continue;  // beside the title, not under it
    }
    if (!at_best(next) || next.baseline - block.baseline > block.size * 2.0f) break;
    // A change of weight ends the title only when its size does not set it apart from the body
    // text.
    if (next.bold != head.bold && best <= body * 1.1f) break;
    const std::u32string more = title_text(next);
    if (more.empty()) break;
    const bool split_word = text.size() >= 2 && text.back() == U'-' &&
                            core::is_alpha(text[text.size() - 2]) && !more.empty() &&
                            has_case(more[0]) && !core::is_upper(more[0]);
    if (split_word) {
      // "meas-" followed by "urement" becomes "measurement": a small letter after the break marks
      // a hyphen that only divided the word.
      text.pop_back();
      text += more;
    } else if (!text.empty() && text.back() == U'-') {
      // "Navier-" followed by "Stokes" keeps its hyphen and gets no space.
      text += more;
    } else {
      text += U" " + more;
    }
    block.rows.push_back(j);
    block.baseline = next.baseline;
    block.x0 = std::min(block.x0, next.x0);
    block.x1 = std::max(block.x1, next.x1);
  }
  // Footnote marks set at the title's own size, and stray separators, close no title.
  while (!text.empty() && (is_mark(text.back()) || text.back() == U',' || text.back() == U';' ||
                           text.back() == U':' || core::is_space(text.back()))) {
    text.pop_back();
  }
  block.text = collapse_spaces(text);
  if (count_letters(block.text) < 2) return std::nullopt;
  return block;
}

// A row that holds nothing but two or three words may be a name set all in lower case.
bool row_is_one_name(std::u32string_view plain) {
  const auto words = core::split_whitespace(plain);
  return words.size() >= 2 && words.size() <= 3 &&
         std::all_of(words.begin(), words.end(), [](const auto& w) {
           return std::all_of(w.begin(), w.end(), [](char32_t c) { return is_letter(c); });
         });
}

void add_names(std::vector<std::u32string>& authors, const Row& row, std::u32string_view plain,
               bool below_title) {
  // Lower-case names are allowed only below the title and in a row that holds nothing else, since
  // a few words of ordinary text could pass as well. Names are compared exactly, so one repeated
  // in the same spelling is listed once, at its first place.
  for (auto& name : names_in(names_text(row), below_title && row_is_one_name(plain))) {
    if (std::find(authors.begin(), authors.end(), name) == authors.end()) {
      authors.push_back(name);
    }
  }
}

// Reads the rows below the title and turns to those above only if that gives nothing. The search
// below ends at an abstract or similar heading, at 45 percent of the page height under the title,
// after 14 rows, or once 30 names are reached.
std::vector<std::u32string> find_authors(const std::vector<Row>& rows, const TitleBlock& title,
                                         const LaidPage& page) {
  std::vector<std::u32string> authors;
  const float height = page.height, width = page.width;
  const float limit = title.baseline + (height > 0 ? height * 0.45f : 400.0f);
  // A title kept to one column of a two-column page has its authors in that column.
  const bool left_column = width > 0 && title.x1 < width * 0.55f;
  const bool right_column = width > 0 && title.x0 > width * 0.45f;
  const std::size_t after = title.rows.back();
  int looked = 0;
  float author_size = 0;
  for (std::size_t i = after + 1; i < rows.size() && looked < 14; ++i) {
    const auto& row = rows[i];
    if (!row.horizontal || row.page != 1) continue;
    if (row.baseline > limit) break;
    if (std::find(title.rows.begin(), title.rows.end(), i) != title.rows.end()) continue;
    if (row.baseline <= title.baseline) continue;
    // On a page 600 wide, a title that ends before 330 is taken to sit in the left column, and
    // rows starting beyond 300 are skipped.
    if ((left_column && row.x0 > width * 0.5f) || (right_column && row.x1 < width * 0.5f)) {
      continue;
    }
    ++looked;
    const std::u32string plain = plain_text(row);
    if (starts_with_heading(plain)) break;
    // Affiliations and addresses are mostly set smaller than the names they follow.
    if (!authors.empty() && row.size < author_size * 0.9f) continue;
    const std::size_t before = authors.size();
    add_names(authors, row, plain, true);
    // The first row that yields a name sets the size: with names at 12, later rows under 10.8 are
    // not searched.
    if (before == 0 && !authors.empty()) author_size = row.size;
    if (authors.size() >= 30) return authors;
  }
  if (!authors.empty()) return authors;
  // Some styles (MLA, some engineering journals) set the authors above the title.
  for (std::size_t i = 0; i < title.rows.front() && i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (!row.horizontal || row.page != 1 || row.baseline >= title.baseline) continue;
    const std::u32string plain = plain_text(row);
    if (head_or_heading(row, plain, height)) continue;
    add_names(authors, row, plain, false);
    if (authors.size() >= 30) break;
  }
  return authors;
}

// ---- years in text --------------------------------------------------------------------------

struct YearHit {
  int year = 0;
  int score = 0;  // 3 copyright or issue line, 2 a date, 1 a bare year
};

// Scores each year by the words around it in the same row: "© 2004" and "Vol. 12 (2004)" give 3,
// "Received 17 May 2004" and "2004-05-17" give 2, a year in plain prose gives 1.
std::vector<YearHit> years_in_row(std::u32string_view text, int latest_year) {
  static const Regex year(R"((?<![\w.])(?:19|20)\d\d(?!\d))");
  static const Regex copyright(R"((?i)(?:©|\(c\)|copyright|(?:^|\s)c\x{20DD}?\s))");
  static const Regex issue(
      R"((?i)\bvol\b|\bvolume\b|\bno\.|\bpp\.|\bproc\.|\bproceedings\b|\bjournal\b|\btransactions\b|\bannals\b|\d\s*\(\s*$)");
  static const Regex issue_after(R"((?i)^\W{0,3}(?:vol\b|volume\b|no\.|pp\.))");
  static const Regex date_word(
      R"((?i)\b(?:received|accepted|published|revised|submitted|available\s+online|dated?|draft|preprint|released|version|updated|compiled|completed|publication)\b)");
  static const Regex month(
      R"((?i)\b(?:jan\.|feb\.|mar\.|apr\.|aug\.|sept?\.|oct\.|nov\.|dec\.)|\b(?:january|february|march|april|may|june?|july?|august|september|october|november|december|januar|februar|märz|mai|juni|juli|oktober|dezember|janvier|février|mars|avril|juin|juillet|août|septembre|octobre|novembre|décembre|enero|febrero|marzo|abril|mayo|junio|julio|agosto|septiembre|octubre|noviembre|diciembre|janeiro|fevereiro|março|maio|junho|julho|setembro|outubro|novembro|dezembro|gennaio|febbraio|aprile|maggio|giugno|luglio|settembre|ottobre)\b)");
  static const Regex numeric_date(R"(^[-/.]\d{1,2}[-/.]\d{1,2}(?!\d)|\d{1,2}[-/.]\d{1,2}[-/.]$)");
  std::vector<YearHit> hits;
  std::size_t previous_end = 0;
  for (const auto& m : year.find_all(text)) {
    const int y = year_value(m.group());
    const std::size_t s = m.start(), e = m.end();
    // What lies between the previous year and this one is this year's context.
    const std::u32string_view before = text.substr(previous_end, s - previous_end);
    // Moved on before the range check, so a number refused as a year still cuts off the context of
    // the next one.
    previous_end = e;
    if (y < 1900 || y > latest_year) continue;
    const std::u32string_view close = before.substr(before.size() > 40 ? before.size() - 40 : 0);
    const std::u32string_view near_before =
        before.substr(before.size() > 25 ? before.size() - 25 : 0);
    const std::u32string_view near_after =
        text.substr(e, std::min<std::size_t>(15, text.size() - e));
    YearHit hit{y, 1};
    if (copyright.search(close) || issue.search(before) || issue_after.search(near_after)) {
      hit.score = 3;
    } else if (date_word.search(close) || month.search(near_before) || month.search(near_after) ||
               numeric_date.search(near_after) || numeric_date.search(near_before)) {
      hit.score = 2;
    }
    hits.push_back(hit);
  }
  return hits;
}

}  // namespace

// ---- public rules -------------------------------------------------------------------------

bool plausible_title(std::string_view title_utf8) {
  // Limits are in code points: at most 300, with at least four letters and two words. U+FFFD is
  // the replacement character, a sign that the title was damaged in conversion.
  const std::u32string title = collapse_spaces(core::to_u32(title_utf8));
  if (title.size() > 300 || count_letters(title) < 4) return false;
  if (core::split_whitespace(title).size() < 2) return false;  // a lone word or a file name
  if (title.find(U'\uFFFD') != std::u32string::npos) return false;
  static const Regex file_name(
      R"((?i)\.(?:pdf|dvi|ps|eps|tex|docx?|rtf|txt|odt|indd|qxd|html?|xml|tmp|pptx?|xlsx?)\b)");
  static const Regex path(R"(^[/\\~]|[A-Za-z]:\\|\\)");
  static const Regex tool_default(
      R"((?i)^(?:microsoft\s+(?:word|powerpoint|excel)\b|untitled|no\s+title|title\s*$|title\s+of\s+(?:the\s+)?(?:paper|article|document)|paper\s+title|insert\s+title|your\s+title|document\d*\s*$|tex\s+output|slide\s*\d|powerpoint\s+presentation|arxiv:))");
  static const Regex link(R"((?i)https?://|www\.|\bdoi\b|@)");
  return !file_name.search(title) && !path.search(title) && !tool_default.search(title) &&
         !link.search(title);
}

// Turns joining words into semicolons, strips noise, splits on semicolons and line ends, then lets
// split_comma_names sort out the commas of each piece: "Lee, Ann and Park, Bo" gives "Ann Lee" and
// "Bo Park". Implausible and repeated names fall out at the end.
std::vector<std::string> split_author_field(std::string_view field_utf8) {
  std::u32string field = core::to_u32(field_utf8);
  if (field.size() > 2000 || placeholder_author(field)) return {};
  static const Regex joiner(R"((?i)\s+(?:and|und|et)\s+|\s*&\s*|\\and\b)");
  static const Regex oxford(R"(,\s*$)");
  field = without_noise(joiner.sub(U";", field));
  std::vector<std::u32string> pieces;
  if (field.find(U';') != std::u32string::npos || field.find(U'\n') != std::u32string::npos) {
    for (auto& line : split_on(field, U'\n')) {
      for (auto& p : split_on(line, U';')) pieces.push_back(p);
    }
  } else {
    pieces.push_back(field);
  }
  std::vector<std::u32string> names;
  for (auto& piece : pieces) {
    // Removing noise can lay open a joining word that had no space before it: in "Ann Lee (x)and
    // Bo Park" the "and" matches only after the bracket is gone.
    std::u32string joined = joiner.sub(U";", piece);
    for (auto& part : split_on(joined, U';')) {
      std::u32string p = collapse_spaces(oxford.sub(U"", collapse_spaces(part)));
      if (p.empty()) continue;
      for (auto& name : split_comma_names(p)) {
        std::u32string n = collapse_spaces(name);
        if (!n.empty()) names.push_back(n);
      }
    }
  }
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (!plausible_stored_name(n)) continue;
    std::string s = core::to_utf8(n);
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

bool plausible_person_name(std::string_view name) {
  return as_person_name(core::to_u32(name), false).has_value();
}

// Suffixes go first, then the last token is the family name and particles directly before it are
// put in front again: "Ann van der Beek Jr." gives "van der Beek". One token is kept even if it
// looks like a suffix.
std::string family_name(std::string_view name_utf8) {
  auto tokens = core::split_whitespace(core::to_u32(name_utf8));
  while (tokens.size() > 1 && is_suffix(tokens.back())) tokens.pop_back();
  if (tokens.empty()) return "";
  std::u32string family = tokens.back();
  // Particles before the family name belong to it: "van der Beek", "del Rio".
  for (std::size_t i = tokens.size() - 1; i-- > 0;) {
    if (!particles().count(tokens[i])) break;
    family = tokens[i] + U" " + family;
  }
  return core::to_utf8(family);
}

// Finds the DOI anywhere in the text, so a label or resolver in front is dropped:
// "doi:10.1234/abc." gives "10.1234/abc".
std::string doi_from_identifier(std::string_view identifier) {
  const std::u32string text = core::to_u32(identifier);
  if (text.size() > 1000) return "";
  auto m = doi_pattern().search(text);
  if (!m) return "";
  return core::to_utf8(trim_doi(m->group()));
}

// Reads four ASCII digits at the start or after "D:", so "D:20040517" and "2004-05-17" both give
// 2004. Without the prefix a fifth digit refuses the value: "20040517" gives nothing, and neither
// does "17 May 2004".
std::string year_of_date(std::string_view date, int latest_year) {
  std::size_t i = 0;
  if (date.substr(0, 2) == "D:") i = 2;
  if (date.size() < i + 4) return "";
  int y = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    if (date[k] < '0' || date[k] > '9') return "";
    y = y * 10 + (date[k] - '0');
  }
  if (date.size() > i + 4 && date[i + 4] >= '0' && date[i + 4] <= '9' && i == 0) return "";
  if (y < 1900 || y > latest_year) return "";
  return std::to_string(y);
}

std::string tidy_title(std::string_view title) {
  std::u32string text = collapse_spaces(core::to_u32(title));
  while (!text.empty() && (is_mark(text.back()) || text.back() == U',' || text.back() == U';' ||
                           core::is_space(text.back()))) {
    text.pop_back();
  }
  return core::to_utf8(text);
}

// Keeps the rows where a title can stand: over a tenth larger than the body text, or in the top 40
// percent of the page. read_metadata checks stored titles against these rows, not against the full
// text.
std::string display_text(const LaidPage& page) {
  const auto rows = rows_of(page, 1);
  std::map<int, int> votes;
  for (const auto& row : rows) votes[static_cast<int>(std::lround(row.size * 4))] += row.letters;
  int body_key = 0, most = -1;
  for (const auto& [key, n] : votes) {
    if (n > most) body_key = key, most = n;
  }
  const float body = static_cast<float>(body_key) / 4;
  std::string out;
  for (const auto& row : rows) {
    if (!row.horizontal) continue;
    if (row.size > body * 1.1f || (page.height > 0 && row.baseline < page.height * 0.4f)) {
      out += core::to_utf8(plain_text(row));
      out.push_back('\n');
    }
  }
  return out;
}

std::string laid_text(const LaidPage& page) {
  std::string out;
  for (const auto& row : rows_of(page, 1)) {
    out += core::to_utf8(plain_text(row));
    out.push_back('\n');
  }
  return out;
}

PageWords page_words(std::string_view text) {
  PageWords page;
  std::string previous;
  for (auto& w : word_list(text)) {
    // The previous word is carried across line breaks, so a title set over two rows still has the
    // pair that joins them. The word is moved away last, after both sets have their copy.
    if (!previous.empty()) page.pairs.insert(previous + " " + w);
    page.words.insert(w);
    previous = std::move(w);
  }
  return page;
}

bool words_show_title(const PageWords& page, std::string_view title) {
  const auto words = word_list(title);
  if (words.empty()) return false;
  // One or two words must each be present; longer titles are checked by neighbouring pairs, which
  // the same words scattered over the page would not give.
  if (words.size() <= 2) {
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string& w) { return page.words.count(w) > 0; });
  }
  std::size_t found = 0;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    found += page.pairs.count(words[i] + " " + words[i + 1]);
  }
  // Nine tenths of the pairs, in whole numbers: a title of 11 words has 10 pairs and may miss one,
  // a title of 10 words has 9 and may miss none.
  return found * 10 >= (words.size() - 1) * 9;
}

// Objects only when the first stored author stands at a later place in the layout's list. With
// fewer than two names in the layout, or when that author is not among them, there is nothing to
// hold against the stored list.
bool authors_fit_layout(const std::vector<std::string>& stored,
                        const std::vector<std::string>& layout) {
  if (stored.empty() || layout.size() < 2) return true;
  const auto first = word_list(family_name(stored.front()));
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (word_list(family_name(layout[i])) == first) return i == 0;
  }
  return true;
}

// One of the first three family names is enough, with each of its words on the page: "van der
// Beek" needs all three. Pairs are not looked at, so the words may stand apart.
bool words_show_authors(const PageWords& page, const std::vector<std::string>& authors) {
  for (std::size_t i = 0; i < authors.size() && i < 3; ++i) {
    const auto family = word_list(family_name(authors[i]));
    if (family.empty()) continue;
    const bool all = std::all_of(family.begin(), family.end(),
                                 [&](const std::string& w) { return page.words.count(w) > 0; });
    if (all) return true;
  }
  return false;
}

// Title and authors come from page one, DOI and year from the rows of both pages. Authors are
// sought only when a title was found, since its position is where that search starts.
LayoutGuess guess_from_layout(const std::vector<LaidPage>& pages, int latest_year) {
  LayoutGuess guess;
  std::vector<Row> rows;
  for (std::size_t p = 0; p < pages.size() && p < 2; ++p) {
    auto page_rows = rows_of(pages[p], static_cast<int>(p) + 1);
    rows.insert(rows.end(), page_rows.begin(), page_rows.end());
  }
  if (pages.empty()) return guess;

  if (auto title = find_title(rows, pages[0])) {
    guess.title = core::to_utf8(title->text);
    for (const auto& a : find_authors(rows, *title, pages[0])) {
      guess.authors.push_back(core::to_utf8(a));
    }
  }

  // DOI and year: reading order, page by page, nothing after a reference list heading. A DOI
  // counts when a "doi" label or resolver stands before it; a bare one only on the first page.
  static const Regex doi_label(R"((?i)(?:\bdoi\s*:?\s*|doi\.org/|\bdoi/)$)");
  std::u32string labelled_doi[2], bare_doi;
  YearHit best_year[2];
  bool in_references[2] = {false, false};
  for (const auto& row : rows) {
    const int page = row.page - 1;
    const std::u32string text = plain_text(row);
    // Kept per page, so a reference list that begins on page one does not hide the second page.
    if (row.horizontal && starts_references(text)) in_references[page] = true;
    if (in_references[page]) continue;
    for (const auto& m : doi_pattern().find_all(text)) {
      const std::size_t s = m.start();
      const std::u32string_view before = std::u32string_view(text).substr(0, s);
      const std::u32string doi = trim_doi(m.group());
      // The label is looked for in the 20 characters before the match and has to end right where
      // the DOI begins.
      if (doi_label.search(before.substr(before.size() > 20 ? before.size() - 20 : 0))) {
        if (labelled_doi[page].empty()) labelled_doi[page] = doi;
      } else if (page == 0 && bare_doi.empty()) {
        bare_doi = doi;
      }
    }
    for (const auto& hit : years_in_row(text, latest_year)) {
      // Strictly greater, so among equal scores the first in reading order stays.
      if (hit.score > best_year[page].score) best_year[page] = hit;
    }
  }
  const std::u32string& doi = !labelled_doi[0].empty()
                                  ? labelled_doi[0]
                                  : (!labelled_doi[1].empty() ? labelled_doi[1] : bare_doi);
  guess.doi = core::to_utf8(doi);
  // The first page dates the paper; the second only when the first shows no date at all.
  for (const auto& hit : best_year) {
    // A bare year scores 1 and is not used, since it may belong to a citation.
    if (hit.score >= 2) {
      guess.year = std::to_string(hit.year);
      break;
    }
  }
  return guess;
}

}  // namespace ck::evidence
