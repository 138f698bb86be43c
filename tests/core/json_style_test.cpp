/*
 * Pins down the exact text that JSON values are written as, and which JSON texts are read. Writing
 * is checked for numbers, pretty and compact layout, invalid UTF-8, output in pieces and the
 * plain-text styles used for fields. Reading is checked for its depth and number limits. Where
 * there are two ways to the same result, one serves as the reference: nlohmann's dump for strings,
 * parse_json for parse_json_long_strings, and dump_pretty for the output in pieces.
 */
#include "core/json_style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ck::core {
namespace {

TEST(JsonStyle, FloatReprIsShortestRoundTrip) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers keep ".0" so that they still read as floats. Fixed notation runs from 0.0001 up
  // to just below 1e16; 1e-05 and 1e+16 use an exponent of at least two digits. 0.1 + 0.2 needs
  // all 17 digits, since fewer would read back as another double.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1.5e16, "1.5e+16"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1.25e-07, "1.25e-07"},
      {1234567890.5, "1234567890.5"},
      {1700000000.123456, "1700000000.123456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_repr(c.value), c.text);
    // NaN is unequal even to itself, so the comparison below would fail for it. The sign of -0.0
    // is covered only by the text above, because -0.0 == 0.0.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(float_repr(c.value).c_str(), nullptr), c.value);
    }
  }
}

Json sample() {
  Json j = Json::object();
  // "zeta" goes in before "alpha", so a writer that sorted its keys would show up in the expected
  // texts.
  j["zeta"] = "中文 “引号”";
  j["alpha"] = Json::array({1, 2.5, true, nullptr});
  j["empty_list"] = Json::array();
  j["empty_obj"] = Json::object();
  j["nested"] = {{"t", 1e16}, {"q", "a\"b\\c\n\x01"}};
  return j;
}

TEST(JsonStyle, PrettyKeepsOrderAndUnicode) {
  // Empty containers stay on one line as [] and {}, and the double 1e16 is written 1e+16, the same
  // form float_repr gives.
  EXPECT_EQ(dump_pretty(sample()),
            "{\n"
            "  \"zeta\": \"中文 “引号”\",\n"
            "  \"alpha\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_obj\": {},\n"
            "  \"nested\": {\n"
            "    \"t\": 1e+16,\n"
            "    \"q\": \"a\\\"b\\\\c\\n\\u0001\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(dump_pretty(Json(7)), "7");
  EXPECT_EQ(dump_pretty(Json::array()), "[]");
}

TEST(JsonStyle, CompactUsesSpacedSeparators) {
  EXPECT_EQ(dump_compact(sample()),
            "{\"zeta\": \"中文 “引号”\", \"alpha\": [1, 2.5, true, null], \"empty_list\": [], "
            "\"empty_obj\": {}, \"nested\": {\"t\": 1e+16, \"q\": \"a\\\"b\\\\c\\n\\u0001\"}}");
  // With the flag set the output is pure ASCII. A character above U+FFFF becomes a surrogate pair:
  // 😀 is U+1F600, less 0x10000 leaves 0xF600, whose upper ten bits give d83d and lower ten de00.
  EXPECT_EQ(dump_compact(Json{{"k", "é😀"}}, true), "{\"k\": \"\\u00e9\\ud83d\\ude00\"}");
  EXPECT_EQ(dump_compact(Json(1700000000.25)), "1700000000.25");
  EXPECT_EQ(dump_compact(Json(-3)), "-3");
  // JSON has no NaN, so it becomes null here, while float_repr says "nan".
  EXPECT_EQ(dump_compact(Json(std::numeric_limits<double>::quiet_NaN())), "null");
}

TEST(JsonStyle, InvalidUtf8IsReplacedNotThrown) {
  Json j = Json::object();
  // 0xC3 opens a two-byte character, but '(' cannot continue it. Only the bad byte turns into
  // U+FFFD (EF BF BD); the '(' is kept. Keys are treated like values.
  j["bad\xff"] = "x\xc3(y";
  EXPECT_EQ(dump_compact(j), "{\"bad\xef\xbf\xbd\": \"x\xef\xbf\xbd(y\"}");
  EXPECT_EQ(dump_pretty(j), "{\n  \"bad\xef\xbf\xbd\": \"x\xef\xbf\xbd(y\"\n}");
}

// Strings are written without nlohmann where they are valid UTF-8; the text must stay exactly
// what nlohmann writes: every ASCII byte alone and inside text, multi-byte characters, and the
// invalid sequences that still go through nlohmann.
TEST(JsonStyle, StringsAreWrittenAsNlohmannWritesThem) {
  // The invalid entries fail in different ways: a byte that can never occur, a lead byte without
  // its continuation, an encoded surrogate (ED A0 80) and a three-byte character cut after two.
  std::vector<std::string> strings = {"",
                                      "plain",
                                      "中文 “引号” 😀",
                                      "tab\there\r\n",
                                      "\x7f del",
                                      "a\"b\\c",
                                      "\xff",
                                      "x\xc3(y",
                                      "\xed\xa0\x80",
                                      "ok \xe4\xb8 cut",
                                      std::string(5000, 'q')};
  for (int c = 0; c < 0x80; ++c) {
    strings.push_back(std::string(1, static_cast<char>(c)));
    // The same byte in the middle of a string checks that the text on both sides of an escape is
    // copied completely, without loss or repetition.
    strings.push_back("ab" + std::string(1, static_cast<char>(c)) + "中cd");
  }
  for (const std::string& text : strings) {
    for (const bool ascii : {false, true}) {
      // An indent of -1 asks nlohmann for its compact form, and the replace handler keeps it from
      // throwing on the invalid strings.
      const std::string expected = Json(text).dump(-1, ' ', ascii, Json::error_handler_t::replace);
      EXPECT_EQ(dump_compact(Json(text), ascii), expected) << text;
      // A key has to be escaped in the same way as a value.
      EXPECT_EQ(dump_compact(Json{{text, 1}}, ascii), "{" + expected + ": 1}") << text;
    }
    EXPECT_EQ(dump_pretty(Json::array({text})),
              "[\n  " + Json(text).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n]");
  }
}

TEST(JsonStyle, AbsentValues) {
  struct Case {
    Json value;
    bool absent;
  };
  // Absent means null, false, zero, or an empty string, array or object. The test does not look
  // inside: [null] and {"a": 0} count as present, and so does a single space. The unsigned zero
  // has its own row because nlohmann stores it as a different number type from a plain 0.
  const Case cases[] = {
      {nullptr, true},
      {false, true},
      {0, true},
      {0.0, true},
      {"", true},
      {Json::array(), true},
      {Json::object(), true},
      {true, false},
      {-1, false},
      {0.5, false},
      {" ", false},
      {Json::array({nullptr}), false},
      {Json{{"a", 0}}, false},
      {std::uint64_t{0}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_absent(c.value), c.absent) << c.value.dump();

  const Json obj = {{"a", ""}, {"b", 0}, {"c", "first"}, {"d", "second"}};
  // Keys are tried in the order given: "a" is empty and "b" is zero, so "c" answers before "d" is
  // reached.
  EXPECT_EQ(first_present(obj, {"a", "b", "c", "d"}), "first");
  EXPECT_EQ(first_present(obj, {"missing", "d"}), "second");
  EXPECT_TRUE(first_present(obj, {"a", "b"}).is_null());
  // Anything but an object yields null too, so callers need not check the type first.
  EXPECT_TRUE(first_present(Json::array({1}), {"a"}).is_null());
}

TEST(JsonStyle, ParseJsonRefusesWhatCannotBeHandledSafely) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit itself is still accepted: n opening and n closing brackets dump to 2n characters.
  // One level more is refused below.
  EXPECT_EQ(parse_json(nested(kMaxJsonDepth)).dump().size(), 2u * kMaxJsonDepth);
  EXPECT_EQ(parse_json(R"({"k": ["\"[[[", 1.5]})")["k"][0], "\"[[[");
  // Every refusal is a parse error, so callers that catch malformed text catch these too.
  const std::string refused[] = {
      nested(kMaxJsonDepth + 1), "{\"a\": " + nested(300000) + "}", "[1e400]", "-2e999", "{", ""};
  for (const std::string& text : refused) {
    EXPECT_THROW(parse_json(text), Json::parse_error) << text.substr(0, 40);
  }
}

// Same types all the way down (1 and 1.0 compare equal as values), same keys in the same order.
bool same_tree(const Json& a, const Json& b) {
  // type() compares only the two roots. The dumped text covers what lies below, since 1 and 1.0
  // print differently and a changed key order changes the text.
  return a.type() == b.type() && a.dump() == b.dump();
}

// Cutting long strings out of the text must never change what the parser answers: each body is
// read by both paths with every string long enough to be cut (1), some (3) and the default.
TEST(JsonStyle, LongStringParseAgreesWithParseJson) {
  // Longer than the largest minimum length used below, so it is long enough to be cut in every
  // round.
  const std::string b64(5000, 'Q');
  // The refused bodies aim at places where cutting could hide an error: a string straight after t,
  // nul or 1, two strings in a row, a string where no key may stand, a bad escape or a control
  // character inside a string. The valid ones include a repeated key, a byte order mark, and
  // colons and spaces around strings.
  const std::string bodies[] = {
      // valid documents
      R"({"files": [{"name": "a.pdf", "data_base64": "JVBERi0xLjQ="}], "detect_metadata": true})",
      "{\"files\":[{\"name\":\"a.pdf\",\"data_base64\":\"" + b64 +
          "\"},{\"data_base64\":\"data:application/pdf;base64," + b64 + "\"}]}",
      R"(["abc", "de", "", "f g", "x=y", "+/=="])",
      R"("abcdef")",
      R"(  "top level with spaces"  )",
      R"({"abc": "def", "abc": "ghi", "k" :"v", "k2"	:	"v2"})",
      R"({"long key that stays a key": "value", "nested": {"a": ["b", {"c": "d"}]}})",
      R"({"esc": "a\"b", "bs": "c\\", "u": "\u00e9\ud83d\ude00", "nl": "x\ny", "after": "plain"})",
      "{\"utf8\": \"\xC3\xA9t\xC3\xA9\", \"then\": \"plain text\"}",
      R"([1, -2.5e3, true, false, null, "s", {"": ""}, [], {}])",
      "\xEF\xBB\xBF[\"bom first\"]",
      R"({"colon inside": "a:b", "next": ": not a key"})",
      R"(["a", "b" , "c"
         , "d"])",
      // refused documents
      R"({"a": "b" "c"})",
      R"(["a": 1])",
      R"({"a" "b"})",
      R"({"a": "unterminated)",
      R"({"a": "b\)",
      R"({"a": "b\x"})",
      R"({"a": t"bbbb"})",
      R"({"a": 1"bbbb"})",
      R"({"a": nul"bbbb"})",
      R"({"a": "bbbb"}, "c")",
      R"({"a": "bbbb"} "c")",
      R"({"a": "bbbb",})",
      R"(["bbbb",])",
      "[\"ctrl\x01char\"]",
      "[\"bad utf8 \xFF\"]",
      "[\"tab\there\"]",
      R"({"a": "bbbb", "n": 1e400})",
      R"(["a", 1e400, "bbbb"])",
      R"({"a":)",
      R"("a" "b")",
      R"("a":)",
      "",
      "   ",
      R"({"a": ["bbbb")" + std::string(1001, '[') + std::string(1001, ']') + "]}",
      "[\"" + b64 + "\"",
      "[\"" + b64 + "\" \"" + b64 + "\"]",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 80));
    // Stays empty when parse_json refuses the body, and the other path must then refuse it with
    // the same exception type. Any other exception is not caught here and fails the test.
    std::optional<Json> expected;
    try {
      expected = parse_json(body);
    } catch (const Json::parse_error&) {
    }
    // At 3, "abc" is long enough to be cut and "de" is not, so cut and uncut strings occur in one
    // document.
    for (const std::size_t min_length : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      SCOPED_TRACE(min_length);
      if (!expected) {
        EXPECT_THROW(parse_json_long_strings(body, min_length), Json::parse_error);
        continue;
      }
      const Json got = parse_json_long_strings(body, min_length);
      EXPECT_TRUE(same_tree(got, *expected)) << got.dump().substr(0, 200);
    }
  }
}

// The pieces put together are dump_pretty's text; the answer says whether that text reads back
// as the same value.
TEST(JsonStyle, PrettyInPiecesIsThePrettyText) {
  Json big = Json::object();
  big["entries"] = Json::array();
  for (int i = 0; i < 3000; ++i) {
    // The id and the letter differ between neighbours, so a piece that was lost, repeated or
    // swapped would change the joined text.
    big["entries"].push_back(
        Json{{"id", i}, {"text", std::string(700, static_cast<char>('a' + i % 26))}, {"x", 0.5}});
  }
  const struct {
    const char* what;
    Json value;
    // False where writing loses something: invalid UTF-8 is replaced, and NaN and infinity become
    // null. The text itself must still equal dump_pretty's.
    bool exact;
  } cases[] = {
      {"large document", big, true},
      {"scalars", Json{{"a", 1}, {"b", -2.5}, {"c", nullptr}, {"d", "é"}, {"e", Json::array()}},
       true},
      {"invalid UTF-8 in a text", Json{{"t", "a\xFF"}}, false},
      {"invalid UTF-8 in a key", Json{{"k\xFF", 1}}, false},
      {"not a number", Json::array({std::nan("")}), false},
      {"infinity", Json{{"x", std::numeric_limits<double>::infinity()}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string joined;
    int pieces = 0;
    // Each view is copied into joined at once, so nothing here depends on how long the writer
    // keeps a piece alive.
    const bool exact = dump_pretty_in_pieces(c.value, [&](std::string_view piece) {
      joined += piece;
      ++pieces;
    });
    EXPECT_EQ(joined, dump_pretty(c.value));
    EXPECT_EQ(exact, c.exact);
    if (joined.size() > (3u << 20)) {
      EXPECT_GT(pieces, 2);
    }
  }
}

// The three reading styles agree on text and part on the rest: records read absent values as ""
// and true as "True"; the index writes everything but null and text as JSON.
TEST(JsonStyle, ValueTextStyles) {
  struct Case {
    Json value;
    const char* record;
    const char* json;
    const char* present_json;
  };
  // Text comes out without quotes in all three styles. NaN is not an absent value, so it gives
  // "nan" in a record and "null" in the other two. "True" applies only to a bare true: inside an
  // array it stays "true" even in a record. The largest uint64 checks that big integers are not
  // passed through a double or a signed type.
  const Case cases[] = {
      {"text", "text", "text", "text"},
      {"", "", "", ""},
      {nullptr, "", "", ""},
      {false, "", "false", ""},
      {true, "True", "true", "true"},
      {0, "", "0", ""},
      {2019, "2019", "2019", "2019"},
      {-7, "-7", "-7", "-7"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615", "18446744073709551615",
       "18446744073709551615"},
      {2019.0, "2019.0", "2019.0", "2019.0"},
      {0.0, "", "0.0", ""},
      {std::numeric_limits<double>::quiet_NaN(), "nan", "null", "null"},
      {Json::array(), "", "[]", ""},
      {Json::object(), "", "{}", ""},
      {Json::array({1, "a", true}), "[1, \"a\", true]", "[1, \"a\", true]", "[1, \"a\", true]"},
      {Json::object({{"k", 1.5}}), "{\"k\": 1.5}", "{\"k\": 1.5}", "{\"k\": 1.5}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_text(c.value, TextStyle::kRecord), c.record) << c.value.dump();
    EXPECT_EQ(value_text(c.value, TextStyle::kJson), c.json) << c.value.dump();
    EXPECT_EQ(value_text(c.value, TextStyle::kPresentJson), c.present_json) << c.value.dump();
  }
}

TEST(JsonStyle, FieldTextOfMissingKeysAndNonObjects) {
  const Json object = {{"year", 2019}, {"flag", false}};
  // A missing key and a value that is not an object give "" in the styles tried here, so under
  // kJson a stored false ("false") can be told from a key that is not there. The string "year"
  // checks that a text equal to the key is not taken for a field.
  EXPECT_EQ(field_text(object, "year", TextStyle::kJson), "2019");
  EXPECT_EQ(field_text(object, "flag", TextStyle::kJson), "false");
  EXPECT_EQ(field_text(object, "flag", TextStyle::kPresentJson), "");
  EXPECT_EQ(field_text(object, "missing", TextStyle::kJson), "");
  EXPECT_EQ(field_text(Json::array({1}), "year", TextStyle::kJson), "");
  EXPECT_EQ(field_text(Json("year"), "year", TextStyle::kRecord), "");
}

}  // namespace
}  // namespace ck::core
