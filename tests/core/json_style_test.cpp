#include "core/json_style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace ck::core {
namespace {

TEST(JsonStyle, FloatReprIsShortestRoundTrip) {
  struct Case {
    double value;
    const char* text;
  };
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
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(float_repr(c.value).c_str(), nullptr), c.value);
    }
  }
}

Json sample() {
  Json j = Json::object();
  j["zeta"] = "中文 “引号”";
  j["alpha"] = Json::array({1, 2.5, true, nullptr});
  j["empty_list"] = Json::array();
  j["empty_obj"] = Json::object();
  j["nested"] = {{"t", 1e16}, {"q", "a\"b\\c\n\x01"}};
  return j;
}

TEST(JsonStyle, PrettyKeepsOrderAndUnicode) {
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
  EXPECT_EQ(dump_compact(Json{{"k", "é😀"}}, true), "{\"k\": \"\\u00e9\\ud83d\\ude00\"}");
  EXPECT_EQ(dump_compact(Json(1700000000.25)), "1700000000.25");
  EXPECT_EQ(dump_compact(Json(-3)), "-3");
  EXPECT_EQ(dump_compact(Json(std::numeric_limits<double>::quiet_NaN())), "null");
}

TEST(JsonStyle, InvalidUtf8IsReplacedNotThrown) {
  Json j = Json::object();
  j["bad\xff"] = "x\xc3(y";
  EXPECT_EQ(dump_compact(j), "{\"bad\xef\xbf\xbd\": \"x\xef\xbf\xbd(y\"}");
  EXPECT_EQ(dump_pretty(j), "{\n  \"bad\xef\xbf\xbd\": \"x\xef\xbf\xbd(y\"\n}");
}

TEST(JsonStyle, AbsentValues) {
  struct Case {
    Json value;
    bool absent;
  };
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
  EXPECT_EQ(first_present(obj, {"a", "b", "c", "d"}), "first");
  EXPECT_EQ(first_present(obj, {"missing", "d"}), "second");
  EXPECT_TRUE(first_present(obj, {"a", "b"}).is_null());
  EXPECT_TRUE(first_present(Json::array({1}), {"a"}).is_null());
}

TEST(JsonStyle, ParseJsonRefusesWhatCannotBeHandledSafely) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(parse_json(nested(kMaxJsonDepth)).dump().size(), 2u * kMaxJsonDepth);
  EXPECT_EQ(parse_json(R"({"k": ["\"[[[", 1.5]})")["k"][0], "\"[[[");
  // Every refusal is a parse error, so callers that catch malformed text catch these too.
  const std::string refused[] = {
      nested(kMaxJsonDepth + 1), "{\"a\": " + nested(300000) + "}", "[1e400]", "-2e999", "{", ""};
  for (const std::string& text : refused) {
    EXPECT_THROW(parse_json(text), Json::parse_error) << text.substr(0, 40);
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
  EXPECT_EQ(field_text(object, "year", TextStyle::kJson), "2019");
  EXPECT_EQ(field_text(object, "flag", TextStyle::kJson), "false");
  EXPECT_EQ(field_text(object, "flag", TextStyle::kPresentJson), "");
  EXPECT_EQ(field_text(object, "missing", TextStyle::kJson), "");
  EXPECT_EQ(field_text(Json::array({1}), "year", TextStyle::kJson), "");
  EXPECT_EQ(field_text(Json("year"), "year", TextStyle::kRecord), "");
}

}  // namespace
}  // namespace ck::core
