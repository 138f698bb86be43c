/*
 * Checks the two reports on what citation extraction leaves over: citation-like text that its
 * rules skip, with the reason, and reference entries that no extracted point covers. For the
 * first, skipped_in finds the recognised occurrences of a document and passes them on, so that
 * they are excluded from the report. A second, independent extraction then confirms that reported
 * text overlaps no point. For the second, the extracted points are handed to uncited_references.
 * Offsets count code points, so texts are cut in UTF-32.
 */
#include "evidence/coverage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf.h"
#include "extraction/citations.h"

namespace ck::evidence {
namespace {

using extraction::document_citation_occurrences;

// A numbered list of entries 1 to 10.
std::string ten_entries() {
  // The leading line break puts the heading on a line of its own when the list is appended to a
  // sentence.
  std::string refs = "\nReferences";
  for (int n = 1; n <= 10; ++n) {
    // Each entry gets its own author and year: n = 1 gives "[1] Authorb, A. (2001). Title 1.
    // Journal." and n = 10 ends with "Authork" and 2010.
    refs += "\n[" + std::to_string(n) + "] Author" + std::string(1, char('a' + n)) + ", A. (" +
            std::to_string(2000 + n) + "). Title " + std::to_string(n) + ". Journal.";
  }
  return refs;
}

// Both arguments come from the same document, because the occurrences are offsets into it.
Json skipped_in(const std::string& document) {
  return skipped_citations(document, document_citation_occurrences(document));
}

// Each reported text stands at its offset, and no point was made from it or uses it.
void expect_outside_every_point(const std::string& document, const Json& skipped) {
  const std::u32string text = core::to_u32(document);
  // Extracts again from the text rather than reusing the occurrences given to skipped_citations,
  // so the check does not depend on them.
  const Json uses = extraction::citation_uses(extraction::extract_citations_from_text(document),
                                              std::u32string_view(text));
  for (const auto& s : skipped) {
    const auto begin = s["offset"].get<std::size_t>();
    const std::u32string item = core::to_u32(s["text"].get<std::string>());
    // Stops here if the item would run past the end, since substr throws when its start lies
    // beyond the text.
    ASSERT_LE(begin + item.size(), text.size());
    EXPECT_EQ(text.substr(begin, item.size()), item);
    const std::size_t end = begin + item.size();
    for (const auto& u : uses) {
      // A point has a place of its own besides those in its "uses" list, so both are gathered
      // before testing.
      std::vector<Json> places{u};
      for (const auto& use : u["uses"]) places.push_back(use);
      for (const auto& p : places) {
        const auto o = p["offset"].get<std::size_t>();
        // Two half-open ranges overlap when each starts before the other ends. An item at 3 to 12
        // is therefore clear of a place starting at 12, but not of one starting at 11.
        EXPECT_FALSE(begin < o + p["length"].get<std::size_t>() && o < end)
            << s["text"] << " overlaps a point's place at " << o;
      }
    }
  }
}

TEST(SkippedCitations, FormsTheRulesSkip) {
  struct Case {
    std::string document;
    std::vector<std::string> expected;  // "text | a piece of the reason"
  } cases[] = {
      {"王建国等（2020）指出，张伟和李娜（2020）认为，王建国（2020）发现。",
       {"王建国等（2020） | 作者名为中文", "张伟和李娜（2020） | 作者名为中文",
        "王建国（2020） | 作者名为中文"}},
      {"陈晋镳 等 (1980) 与 Bravo 等 (1990) 不同。",
       {"陈晋镳 等 (1980) | 作者名为中文", "Bravo 等 (1990) | 作者名后接“等”"}},
      {"（王建国等，2020；李娜, 2019）与（Zhang, 2019）一致。",
       {"王建国等，2020 | 作者名为中文", "李娜, 2019 | 作者名为中文"}},
      {"As (Daly，1999） and （Daly，1999） show, (Kim、2001) too.",
       {"Daly，1999 | 全角逗号", "Daly，1999 | 全角逗号", "Kim、2001 | 顿号"}},
      {"Olšák (2003) and Łukasz et al. (2010) differ.",
       {"Olšák (2003) | Latin-1 以外的字母", "Łukasz et al. (2010) | Latin-1 以外的字母"}},
      {"Ölmez (2019) agrees.", {"Ölmez (2019) | 非 ASCII 大写字母开头"}},
      {"Patashnik (1988a) and (Smith, 2019b; Lee, 2020), also (Kim 2018a).",
       {"Patashnik (1988a) | 年份带字母后缀", "Smith, 2019b | 年份带字母后缀",
        "Kim 2018a | 没有逗号；年份带字母后缀"}},
      {"(Smith 2019; Lee and Kim 2020), not (March 2019) or (Dated: May 2020).",
       {"Smith 2019 | 没有逗号", "Lee and Kim 2020 | 没有逗号"}},
      {"(Lee, ２０１９) and Kim (２０２０).",
       {"Lee, ２０１９ | 全角数字", "Kim (２０２０) | 全角数字"}},
      {"(Иванов, 2010) and (ボハンデ, 1928).",
       {"Иванов, 2010 | 没有拉丁字母", "ボハンデ, 1928 | 没有拉丁字母"}},
      {"See [12], [ 4 ], ［5］, [1，2], [9-7], Knuth [1986] and [2, 12]." + ten_entries(),
       {"[12] | 没有第 12 条", "[ 4 ] | 空格或全角符号", "［5］ | 空格或全角符号",
        "[1，2] | 空格或全角符号", "[9-7] | 编号范围倒序", "[1986] | 方括号内是年份"}},
      {"As shown¹²³ and earlier.⁴⁻⁶ 研究¹，but 10 m², Fe³⁺, x², 10⁵ and SO₄²⁻ are units.",
       {"¹²³ | 上标数字", "⁴⁻⁶ | 上标数字", "¹ | 上标数字"}},
      {"See [1] and [2]. No heading follows.\nReferences:\n[1] A 2001",
       {"[1] | 没有找到单独成行的参考文献标题", "[2] | 没有找到单独成行的参考文献标题"}},
      {"See [1] and Smith (2019).\nReferences\nSmith, J. (2019). Title. Journal.",
       {"[1] | 参考文献表没有 [n] 或 n) 编号的条目"}},
      {"Smith (2019a) only.\nReferences\n[1] A 2001\nSee [12] and Kim (2020a).",
       {"Smith (2019a) | 年份带字母后缀"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const Json skipped = skipped_in(c.document);
    // The size is asserted before the loop indexes into the result; a mismatch ends the whole test
    // and prints the records.
    ASSERT_EQ(skipped.size(), c.expected.size()) << skipped.dump(1);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const std::string& e = c.expected[i];
      // Splits an expectation at " | ", whose three characters are skipped for the reason: "[12] |
      // 没有第 12 条" gives the text "[12]" and the reason 没有第 12 条.
      const std::string text = e.substr(0, e.find(" | "));
      const std::string reason = e.substr(e.find(" | ") + 3);
      EXPECT_EQ(skipped[i]["text"], text);
      // The reason only has to contain the expected piece, so wording common to several reasons
      // need not be repeated in the table.
      EXPECT_NE(skipped[i]["reason"].get<std::string>().find(reason), std::string::npos)
          << skipped[i]["reason"];
    }
    expect_outside_every_point(c.document, skipped);
  }
}

TEST(SkippedCitations, DetectedFormsAndNonCitationsAreNotReported) {
  struct Case {
    std::string document;
    std::size_t points;  // what extract_citations_from_text makes of it
  } cases[] = {
      // Letters beyond Latin-1 and a non-ASCII capital are read inside a parenthesis.
      {"(Olšák, 2003) and (Ölmez, 2019).", 2},
      // Pass 1 reads the ASCII capitals after "Ł": a (wrong) citation is still a citation.
      {"ŁUKASZ (2010).", 1},
      {"Ölmez and Smith (2019) agree.", 1},
      {"Smith（2019） and Smith and Jones（2019） and (Lee, 2020), p. 5.", 2},
      // A group with one number in the list is detected; the other number is not reported.
      {"See [3] and [2, 12]." + ten_entries(), 2},
      {"(March 2019), (Dated: May 2020), (In 2019), (, 2019).", 0},
      {"10 m², 5 cm³, Fe³⁺, x², 10⁵ and mol⁻¹ are not citations.", 0},
      {"An interval [0, 1] and TeX \\newcommand{\\x}[1]{y}.", 0},
      {"Intro text.\n[2] Smith, A. (2019a). A stray entry line.\nReferences\n[1] A 2001", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    // An empty report alone could mean either that the text was recognised or that it was rightly
    // ignored. The number of points tells the two apart: 2 for "(Olšák, 2003) and (Ölmez, 2019).",
    // 0 for units such as "10 m²".
    EXPECT_EQ(extraction::extract_citations_from_text(c.document).size(), c.points);
    // The result must be an empty array, which differs from a JSON null.
    EXPECT_EQ(skipped_in(c.document), Json::array());
  }
}

TEST(SkippedCitations, RecordShapeOffsetsAndGivenOccurrences) {
  const std::string document = "前言：王建国（2020）与 Olšák (2003)。";
  // Compares the serialised records, which fixes the key order too. The offsets count characters,
  // not bytes: 前言： takes 0 to 2, the first item 3 to 11, then 与 and a space, so the second starts
  // at 14.
  EXPECT_EQ(skipped_in(document).dump(),
            R"j([{"text":"王建国（2020）","offset":3,"reason":"作者名为中文，未被识别为引用"},)j"
            R"j({"text":"Olšák (2003)","offset":14,)j"
            R"j("reason":"作者名含 Latin-1 以外的字母，未被识别为引用"}])j");
  // Whatever overlaps a given occurrence is left out.
  extraction::CitationOccurrence taken;
  // A single character at 16 lies inside "Olšák (2003)", which starts at 14. Touching one
  // character is enough to drop the whole item, while the first, ending before 12, stays.
  taken.offset = 16;
  taken.length = 1;
  taken.kind = "author_year";
  taken.key = "x";
  const Json skipped = skipped_citations(core::to_u32(document), {taken});
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["text"], "王建国（2020）");
}

TEST(UncitedReferences, EntriesNoPointCovers) {
  const std::string numbered =
      "\nReferences\n[1] Alpha, A. (2001). One. Journal.\n[2] Beta, B. (2002). Two. Journal."
      "\n[3] Gamma, C. (2003). Three. Journal.\n[4] Delta, D. (2004). Four. Journal.";
  // These entries have no numbers, and a blank line stands between them.
  const std::string lines =
      "\nReferences\nSmith, J. (2019). Title one. Journal A.\n\n"
      "Jones, A. (2020). Title two. Journal B.";
  struct Case {
    const char* name;
    std::string document;
    // The exact JSON text. In line mode "number" is not the entry's rank: the second entry is
    // expected as 4. With no reference section the report is empty, since there are no entries
    // that could go uncited.
    std::string expected;
  } cases[] = {
      {"numbered list: [1] by number, entry 3 through its author-year key",
       "Deep [1] and (Gamma, 2003) and [1]." + numbered,
       R"([{"number":2,"text":"Beta, B. (2002). Two. Journal."},)"
       R"({"number":4,"text":"Delta, D. (2004). Four. Journal."}])"},
      {"line mode: entries numbered by line", "Smith (2019) agrees." + lines,
       R"([{"number":4,"text":"Jones, A. (2020). Title two. Journal B."}])"},
      {"every entry cited", "[1–4]" + numbered, "[]"},
      {"no reference section", "Smith (2019) and [1].", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json points = extraction::extract_citations_from_text(c.document);
    EXPECT_EQ(uncited_references(c.document, points).dump(), c.expected);
  }
  // Without points every entry is uncited.
  EXPECT_EQ(uncited_references(core::to_u32(lines), Json::array()).size(), 2u);
  // A JSON null is accepted as the points and counts like an empty list, so all four entries are
  // returned.
  EXPECT_EQ(uncited_references(numbered, Json(nullptr)).size(), 4u);
}

}  // namespace
}  // namespace ck::evidence
