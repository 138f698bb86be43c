#pragma once
// JSON values and the two ways the system writes them.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ck::core {

using Json = nlohmann::ordered_json;

// Copying or writing a JSON value recurses once per level of nesting, so a document of a few
// hundred thousand brackets would exhaust a thread's stack; nothing we read nests this deep.
constexpr int kMaxJsonDepth = 1000;

// Json::parse for text from outside the process (request bodies, dropped files, AI answers,
// the library index). Nesting deeper than kMaxJsonDepth and a number beyond the range of a
// double (1e400) are refused like any other malformed text: every refusal is a Json::parse_error.
Json parse_json(std::string_view text);

// parse_json for texts that carry long strings (uploads in base64): the same value, or a
// Json::parse_error whenever parse_json throws one, for every input. A string value of at least
// min_length characters that needs no unescaping (printable ASCII only) is taken from the text
// in one piece instead of through the lexer, which copies strings a character at a time.
Json parse_json_long_strings(std::string_view text, std::size_t min_length = 4096);

// Indented by two spaces, non-ASCII characters unescaped, keys in insertion order.
// Invalid UTF-8 inside strings is written as U+FFFD instead of throwing.
std::string dump_pretty(const Json& value);
// dump_pretty handed to sink in pieces of about a megabyte, in order, so that a large document
// is never held whole as text. Returns whether the text reads back as exactly this value: false
// when invalid UTF-8 was replaced or a number or binary value was written as null.
bool dump_pretty_in_pieces(const Json& value, const std::function<void(std::string_view)>& sink);

// One line with ", " and ": " separators (the form sent to AI services and page scripts).
// With ensure_ascii every non-ASCII character is written as a \uXXXX escape.
std::string dump_compact(const Json& value, bool ensure_ascii = false);

// Shortest decimal that reads back as the same double, always with a fractional part
// or an exponent: 1.0, 0.1, 1e+16, 1e-05, 1700000000.123456.
std::string float_repr(double value);

// True when the value counts as absent: missing (null), false, 0, "", [] or {}.
bool is_absent(const Json& value);

// The first present (non-absent) value among obj[key] for the given keys, else null.
Json first_present(const Json& obj, std::initializer_list<const char*> keys);

// How a JSON value reads where a text is wanted. A text is always itself; the styles differ on
// the rest, each kept where its readers depend on it.
enum class TextStyle {
  // Fields of records and requests: every absent value is "", integers in decimal, other
  // numbers in float_repr form ("2019.0"), true is "True", lists and objects one-line JSON.
  kRecord,
  // Values kept in the library index: null is "", anything else its one-line JSON, so false is
  // "false", 0 is "0" and true is "true".
  kJson,
  // As kJson, except that every absent value is "".
  kPresentJson,
};
std::string value_text(const Json& value, TextStyle style);

// object[key] as text in the given style; "" when object is not an object or has no such key.
std::string field_text(const Json& object, std::string_view key, TextStyle style);

}  // namespace ck::core
