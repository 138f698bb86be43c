#pragma once
// Regular expressions over UTF-32 text on the 32-bit PCRE2 library (UTF + UCP).
// Patterns are written in the common Perl/Python dialect and translated once:
// "\Z" means the very end, "\s" the whitespace set of is_space, "\uXXXX" a code point,
// "(?P<name>...)" a named group. Multi-line "^"/"$" treat only LF as a line end.
// A Regex is compiled once and is safe to use from many threads at the same time;
// every offset is a code-point index into the subject.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ck::core {

enum RegexFlags : std::uint32_t {
  kNone = 0,
  kIgnoreCase = 1u << 0,
  kMultiline = 1u << 1,
  kDotAll = 1u << 2,
  kVerbose = 1u << 3,
};

class Regex;

// A text checked once for the matcher, for searching one long text with several patterns:
// each search of a plain text reads all of it first. The text must outlive this and stay
// unchanged.
class RegexSubject {
 public:
  explicit RegexSubject(std::u32string_view text);
  // Text that to_u32 produced: it holds no surrogate and nothing above U+10FFFF (each invalid
  // sequence became U+FFFD), so it is taken without the check.
  struct Decoded {};
  RegexSubject(std::u32string_view decoded, Decoded);
  // The part [from, from + count) of a checked subject (cut to it), without a second check;
  // `whole` must outlive it.
  RegexSubject(const RegexSubject& whole, std::size_t from, std::size_t count);
  RegexSubject(const RegexSubject&) = delete;
  RegexSubject& operator=(const RegexSubject&) = delete;
  std::u32string_view text() const { return text_; }

 private:
  friend class Regex;
  std::u32string_view text_;     // the caller's text, which matches refer to
  std::u32string cleaned_;       // a copy with impossible code points replaced, when needed
  std::u32string_view matched_;  // what the matcher reads
};

class Match {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Start/end of group g (0 = whole match); npos when the group did not take part.
  std::size_t start(int g = 0) const;
  std::size_t end(int g = 0) const;
  std::size_t start(std::string_view name) const;
  std::size_t end(std::string_view name) const;
  bool matched(int g) const;
  bool matched(std::string_view name) const;
  // The group's text; empty when it did not take part.
  std::u32string group(int g = 0) const;
  std::u32string group(std::string_view name) const;
  std::optional<std::u32string> group_opt(int g) const;
  std::optional<std::u32string> group_opt(std::string_view name) const;
  int group_count() const;  // number of capturing groups, not counting group 0
  std::u32string_view subject() const { return subject_; }

 private:
  friend class Regex;
  const Regex* re_ = nullptr;
  std::u32string_view subject_;
  // Pairs of start/end per group. Most patterns have a few groups, and a search over a
  // manuscript makes a Match per citation: those few pairs live inside the Match itself.
  static constexpr std::size_t kInlineSlots = 12;
  std::array<std::size_t, kInlineSlots> inline_slots_{};
  std::vector<std::size_t> more_slots_;
  std::size_t slots_ = 0;
  const std::size_t* slots() const {
    return slots_ <= kInlineSlots ? inline_slots_.data() : more_slots_.data();
  }
  void assign_slots(const std::size_t* first, std::size_t count);
  int group_index(std::string_view name) const;
};

class Regex {
 public:
  Regex(std::string_view utf8_pattern, std::uint32_t flags = kNone);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // First match starting at or after pos; the subject is cut at endpos.
  std::optional<Match> search(std::u32string_view text, std::size_t pos = 0,
                              std::size_t endpos = Match::npos) const;
  // Match anchored at pos.
  std::optional<Match> match(std::u32string_view text, std::size_t pos = 0) const;
  // Match covering the whole text.
  std::optional<Match> fullmatch(std::u32string_view text) const;
  // Every non-overlapping match, left to right (empty matches allowed, as in Python 3.7+).
  std::vector<Match> find_all(std::u32string_view text, std::size_t pos = 0) const;
  std::vector<Match> find_all(const RegexSubject& subject, std::size_t pos = 0) const;
  // Pieces between matches; captured groups are inserted between the pieces
  // (a group that did not take part is an empty text). maxsplit 0 means no limit.
  std::vector<std::u32string> split(std::u32string_view text, std::size_t maxsplit = 0) const;
  // Replace matches by a template: "\1".."\99", "\g<name>", "\g<1>", "\\", "\n", "\t".
  std::u32string sub(std::u32string_view replacement_template, std::u32string_view text,
                     std::size_t count = 0) const;
  std::u32string sub(const std::function<std::u32string(const Match&)>& replacement,
                     std::u32string_view text, std::size_t count = 0) const;
  // Number of replacements made is returned through n when given.
  std::u32string subn(std::u32string_view replacement_template, std::u32string_view text,
                      std::size_t* n) const;

  int group_count() const;
  int group_index(std::string_view name) const;  // -1 when there is no such group

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::optional<Match> run(std::u32string_view text, std::size_t pos, std::uint32_t options) const;
  // One run over text as given, cleaned for PCRE2 first; the match refers to text itself.
  std::optional<Match> run_on(std::u32string_view text, std::size_t pos,
                              std::uint32_t options) const;
  // Each successive match from pos, at most limit of them (0: no limit), in order.
  void each_match(std::u32string_view text, std::size_t pos, std::size_t limit,
                  const std::function<void(Match&)>& visit) const;
  void each_match(const RegexSubject& subject, std::size_t pos, std::size_t limit,
                  const std::function<void(Match&)>& visit) const;
  friend class Match;
};

}  // namespace ck::core
