/*
 * Checks where citations stand in a text and how those places are tied to citation points.
 * document_citation_occurrences searches the body before the reference section and keeps repeats,
 * while extract_citations_from_text makes one point per cited work. citation_uses joins the two:
 * it gives each point the place it was made from and lists the other places of the same work.
 * Offsets and lengths count code points throughout, and the last test compares the places with the
 * context windows stored in the points.
 */
#include "extraction/citation_occurrences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/citations.h"

namespace ck::extraction {
namespace {

// "offset text | kind payload", text being what the occurrence covers.
std::vector<std::string> described(std::string_view document) {
  // The text is converted once and the occurrence is cut from that same string, since its offset
  // and length are code points and would cut UTF-8 at the wrong bytes.
  const std::u32string text = core::to_u32(document);
  std::vector<std::string> out;
  for (const auto& o : document_citation_occurrences(std::u32string_view(text))) {
    std::string payload;
    // An author-year occurrence is identified by its key, a numbered one by its list of numbers,
    // so the payload comes from a different field for each kind.
    if (o.kind == "author_year") {
      payload = o.key;
    } else {
      for (std::int64_t n : o.numbers) payload += (payload.empty() ? "" : ",") + std::to_string(n);
    }
    out.push_back(std::to_string(o.offset) + " " +
                  core::to_utf8(std::u32string_view(text).substr(o.offset, o.length)) + " | " +
                  o.kind + " " + payload);
  }
  return out;
}

// Mixes a single number, a list, a range with an en dash and a bare "2)". The list has entries 1
// to 4, so each number cited has an entry and none is filtered out.
const char* const kNumberedEnglish =
    "Deep models [1] improve recall [2, 3]. Later work [3] and [3–4] agree; see 2) too.\n\n"
    "References\n[1] A. Alpha (2001). One.\n[2] B. Beta (2002). Two.\n"
    "[3] C. Gamma (2003). Three.\n[4] D. Delta (2004). Four.";

// Puts the same works in different forms: author before the year, a group in parentheses,
// full-width parentheses, a leading "see" and page numbers both inside and after the parentheses.
const char* const kAuthorYearEnglish =
    "Smith (2019) showed it (Smith, 2019; Lee et al., 2020). Lee et al. (2020) and Smith and "
    "Jones（2019） disagree (see Kim, 2018, p. 4), (Smith, 2019), p. 5.";

// Sets "文献3)", where the number follows a Chinese character directly, against "又见 2)", where a
// space comes before it. Only the second counts as a citation.
const char* const kChinese =
    "知识图谱[1]已广泛应用，推荐系统[2,3]仍有挑战[2]、文献3)所示。又见 2)与（Zhang, "
    "2019）。王建国等（2020）与（Zhang, 2019）一致。\n参考文献\n[1] 张三. 知识图谱. 2019.\n"
    "[2] 李四. 推荐. 2020.\n[3] 王五. 图谱. 2021.";

// What a place covers depends on the form. A segment of a group is reported without the
// parentheses, as "Smith, 2019" at 24, one past the parenthesis at 23. A whole "(Smith, 2019), p.
// 5" includes its page suffix, whereas in "(see Kim, 2018, p. 4)" the place ends after the year.
TEST(CitationOccurrences, EveryDetectedPlaceInTextOrder) {
  struct Case {
    const char* name;
    std::string document;
    std::vector<std::string> expected;
  } cases[] = {
      {"numbered, both styles, repeats kept",
       kNumberedEnglish,
       {"12 [1] | numeric 1", "31 [2, 3] | numeric 2,3", "50 [3] | numeric 3",
        "58 [3–4] | numeric 3,4", "75 2) | numeric_jact 2"}},
      {"author-year, both forms; a group segment inside an (Author, year) match is one place",
       kAuthorYearEnglish,
       {"0 Smith (2019) | author_year smith2019", "24 Smith, 2019 | author_year smith2019",
        "37 Lee et al., 2020 | author_year lee2020", "56 Lee et al. (2020) | author_year lee2020",
        "78 Smith and Jones（2019） | author_year smith2019",
        "110 see Kim, 2018 | author_year kim2018",
        "132 (Smith, 2019), p. 5 | author_year smith2019"}},
      {"Chinese: a number after a CJK character and a Chinese author are not citations",
       kChinese,
       {"4 [1] | numeric 1", "17 [2,3] | numeric 2,3", "26 [2] | numeric 2",
        "40 2) | numeric_jact 2", "43 （Zhang, 2019） | author_year zhang2019",
        "68 （Zhang, 2019） | author_year zhang2019"}},
      {"a number without an entry is left out, a group of such numbers entirely",
       "See [1] and [2, 12] and [12].\nReferences\n[1] A 2001\n[2] B 2002",
       {"4 [1] | numeric 1", "12 [2, 12] | numeric 2"}},
      {"no numbered list: no numbered citation",
       "See [1] and Smith (2019).\nReferences\nSmith, J. (2019). Title. Journal.",
       {"12 Smith (2019) | author_year smith2019"}},
      {"a number opening a line is a list item",
       "Intro\n3) item\nsee 3).\nReferences\n[3] C 2003",
       {"18 3) | numeric_jact 3"}},
      {"the reference section is not searched",
       "No citation.\nReferences\n[1] Smith (2019) [1]",
       {}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole list is compared, so a place reported twice, left out or out of text order fails
    // as clearly as a wrong offset.
    EXPECT_EQ(described(c.document), c.expected);
  }
}

TEST(CitationOccurrences, BodyOverloadsAndJson) {
  // The single entry is numbered 7, which shows that numbers are looked up by their value and not
  // by position in the list.
  NumberedEntries refs;
  refs.put(7, parse_reference_entry(7, "Lee, K. (2020). Seven."));
  // UTF-8 in, code points out: "图" and "谱" count one each.
  const auto found = citation_occurrences(std::string_view("图谱 [7] and 7) and Lee (2020)"), refs);
  // "图谱 [7]" puts the bracket at 3 in code points, while in UTF-8 bytes it would be at 7. From
  // there "7)" starts at 11 and "Lee (2020)" at 18.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(occurrence_json(found[0]).dump(),
            R"({"offset":3,"length":3,"kind":"numeric","numbers":[7]})");
  EXPECT_EQ(occurrence_json(found[1]).dump(),
            R"({"offset":11,"length":2,"kind":"numeric_jact","numbers":[7]})");
  EXPECT_EQ(occurrences_json(found)[2].dump(),
            R"({"offset":18,"length":10,"kind":"author_year","key":"lee2020"})");
  // With no numbered entries there is nothing a number could refer to, so both styles give no
  // occurrence.
  EXPECT_EQ(citation_occurrences(std::string_view("[7] and 7)"), NumberedEntries{}).size(), 0u);
}

// "offset(+ uses offsets)" of each point, in point order.
std::vector<std::string> uses_of(std::string_view document) {
  // Points and uses are taken from the same document. citation_uses finds the places again by
  // itself, so the two steps have to agree on what counts as a citation.
  const Json points = extract_citations_from_text(document);
  const Json uses = citation_uses(points, document);
  // There is one record per point in the order of the points, which lets the expected lists be
  // read by index.
  EXPECT_EQ(uses.size(), points.size());
  std::vector<std::string> out;
  for (const auto& u : uses) {
    // A point without a place has a null offset, which is written out as "null" so that it can't
    // be mistaken for offset 0.
    std::string s = u["offset"].is_null() ? "null" : std::to_string(u["offset"].get<int>());
    for (const auto& use : u["uses"]) s += " " + std::to_string(use["offset"].get<int>());
    out.push_back(s);
  }
  return out;
}

// The first number of an expected string is the point's own place and the rest are its other uses
// in text order. For "A [3] b [3] c [3]." that is 2, then 8 and 14.
TEST(CitationUses, FirstDetectionAndEveryOtherUse) {
  // Appended to the numbered cases so that 1 to 5 have entries. It follows the body, so it does
  // not move any offset.
  const std::string refs =
      "\nReferences\n[1] A 2001\n[2] B 2002\n[3] C 2003\n[4] D 2004\n[5] E 2005";
  // A point's own place need not be the earliest one. Brackets are searched before the "5)" style,
  // so the point sits at 16 and the earlier 5) at 3 is listed as a use. The group [1–3] yields
  // three points sharing place 4, and the later [2] at 20 belongs to the second of them alone.
  struct Case {
    const char* name;
    std::string document;
    std::vector<std::string> expected;  // per point: its offset, then the offsets of its uses
  } cases[] = {
      {"[3] three times", "A [3] b [3] c [3]." + refs, {"2 8 14"}},
      {"a repeat in a sentence with two citations",
       "Both [2] and [5] hold, and [5] again." + refs,
       {"5", "13 27"}},
      {"one group, three points; a later single use of one of them",
       "See [1–3] and later [2]." + refs,
       {"4", "4 20", "4"}},
      {"the bracket pass runs first: the point sits at [5], the earlier 5) is a use",
       "As 5) shows and [5] confirms." + refs,
       {"16 3"}},
      {"Smith (2019), later (Smith, 2019)",
       "Smith (2019) said so; others (Smith, 2019) agree.",
       {"0 29"}},
      {"a parenthesis group before the Author (year) form the point is made from",
       "(Kim, 2018; Lee, 2020) then Lee (2020) and again Lee (2020).",
       {"28 12 49", "1"}},
      {"both author-year forms and two works in one sentence",
       "Smith (2019) and Lee (2020) agree, as Smith (2019) said (Lee, 2020).",
       {"0 38", "17 56"}},
      {"Chinese text, offsets in code points", kChinese, {"4", "17 26 40", "17", "43 68"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uses_of(c.document), c.expected);
  }
}

TEST(CitationUses, RecordShapeAndForeignPoints) {
  const std::string document = "See [1] and [1].\nReferences\n[1] A 2001";
  // The point's own place at 4 is not repeated among its uses: only the second [1] at 12 is
  // listed.
  const Json uses = citation_uses(extract_citations_from_text(document), document);
  EXPECT_EQ(uses.dump(), R"([{"id":1,"offset":4,"length":3,"uses":[{"offset":12,"length":3}]}])");

  // Points of another text: the ones this text does not yield get no place.
  const Json foreign =
      extract_citations_from_text(std::string_view("Lee (2020) and [1]." + document.substr(15)));
  // The points cite Lee and number 1. The new text still has an entry 1 in its list but no
  // citation in its body, so neither point may get a place from the reference section.
  const Json mapped =
      citation_uses(foreign, std::string_view("Nothing here.\nReferences\n[1] A 2001"));
  // Points that cannot be placed keep their record, with nulls and an empty list. Dropping them
  // would shift the records against the points.
  ASSERT_EQ(mapped.size(), 2u);
  for (const auto& m : mapped) {
    EXPECT_TRUE(m["offset"].is_null());
    EXPECT_TRUE(m["length"].is_null());
    EXPECT_TRUE(m["uses"].empty());
  }
  // An empty list and a null value both mean that there are no points, and both give an empty
  // result and no error.
  EXPECT_TRUE(citation_uses(Json::array(), document).empty());
  EXPECT_TRUE(citation_uses(Json(nullptr), document).empty());
}

// Each point's place is the span its windows were cut around: the body text after the place
// is the point's context_after, for every point of every manuscript. (The start of a place
// skips the blanks a group segment may begin with, so the end is the sharper check.)
TEST(CitationUses, PlacesAgreeWithThePointWindows) {
  // The last text has 300 characters on either side, more than a window holds, so windows are cut
  // by their width there. In the other texts, windows can also be cut short by the end of the
  // body.
  for (const std::string& document :
       {std::string(kNumberedEnglish), std::string(kAuthorYearEnglish), std::string(kChinese),
        std::string(300, 'x') + " (Smith, 2019; Lee, 2020) and [2] " + std::string(300, 'y') +
            "\nReferences\n[2] B 2002"}) {
    SCOPED_TRACE(document);
    const std::u32string text = core::to_u32(document);
    // The window must be taken from the body alone. Near the end of the text, a window over the
    // whole document would run into the reference list and differ from the stored context.
    const std::u32string body = split_reference_section(std::u32string_view(text)).first;
    const Json points = extract_citations_from_text(std::u32string_view(text));
    const Json uses = citation_uses(points, std::u32string_view(text));
    ASSERT_EQ(uses.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      // In the long text the segment "Smith, 2019" starts at 302, after 300 letters, a space and
      // the parenthesis, and has 11 characters, so its end is 313 and the window opens with ";
      // Lee, 2020)". The end must not pass the end of the body, or substr throws.
      const auto end = uses[i]["offset"].get<std::size_t>() + uses[i]["length"].get<std::size_t>();
      // The two kinds of point store context of different width, 160 code points for author-year
      // and 180 for numbered citations. These numbers have to change together with the extraction.
      const std::size_t width = points[i]["citation_format"] == "author_year" ? 160 : 180;
      // The stored context is trimmed, so the slice is stripped as well. Cutting comes first:
      // stripping before the cut would let extra characters into the window.
      EXPECT_EQ(core::to_utf8(core::strip(std::u32string_view(body).substr(end, width))),
                points[i]["context_after"].get<std::string>());
    }
  }
}

}  // namespace
}  // namespace ck::extraction
