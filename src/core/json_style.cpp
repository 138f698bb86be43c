#include "core/json_style.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "core/utf.h"

namespace ck::core {

namespace {

// Nesting of arrays and objects outside strings; exact for valid JSON, which is all that matters
// (the parser refuses the rest).
bool nested_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Where the writer puts its text: all of it in text, or, with a sink, pieces of about
// kPieceBytes handed over as they fill.
struct Output {
  static constexpr std::size_t kPieceBytes = 1 << 20;
  std::string text;
  const std::function<void(std::string_view)>* sink = nullptr;
  bool exact = true;  // the text reads back as the value written

  void at_boundary() {
    if (sink && text.size() >= kPieceBytes) {
      (*sink)(text);
      text.clear();
    }
  }
};

// A string (or key) in JSON, appended to out, as nlohmann writes it: UTF-8 as it is unless
// ensure_ascii, '"', '\\' and control characters escaped (\b \f \n \r \t, else \u00xx).
// Valid UTF-8 without ensure_ascii (every page text of the library's index) is copied in runs
// between the characters to escape; the rest goes through nlohmann, where invalid UTF-8 comes
// out as U+FFFD, which no longer reads back as the same string.
void append_string(std::string_view text, bool ensure_ascii, Output& o) {
  std::string& out = o.text;
  if (!ensure_ascii && is_valid_utf8(text)) {
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out.append(text, run, i - run);
      run = i + 1;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out.append(escaped, sizeof escaped);
        }
      }
    }
    out.append(text, run, text.size() - run);
    out += '"';
    return;
  }
  const Json string(text);
  try {
    out += string.dump(-1, ' ', ensure_ascii, Json::error_handler_t::strict);
  } catch (const Json::type_error&) {
    o.exact = false;
    out += string.dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
  }
}

// Our own writer so that numbers take the float_repr form in both styles; strings (and keys)
// go through nlohmann's escaping, with invalid UTF-8 replaced rather than thrown.
// indent < 0 writes one line with ", " and ": ".
void write(const Json& v, int indent, int depth, bool ensure_ascii, Output& o) {
  std::string& out = o.text;
  const auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * level), ' ');
  };
  const char* separator = indent < 0 ? ", " : ",";
  switch (v.type()) {
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += separator;
        first = false;
        if (indent >= 0) newline(depth + 1);
        append_string(key, ensure_ascii, o);
        out += ": ";
        write(item, indent, depth + 1, ensure_ascii, o);
        o.at_boundary();
      }
      if (indent >= 0) newline(depth);
      out += '}';
      break;
    }
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += separator;
        first = false;
        if (indent >= 0) newline(depth + 1);
        write(item, indent, depth + 1, ensure_ascii, o);
        o.at_boundary();
      }
      if (indent >= 0) newline(depth);
      out += ']';
      break;
    }
    case Json::value_t::number_float: {
      // JSON has no spelling for NaN or infinities; null keeps the document readable.
      const double d = v.get<double>();
      o.exact = o.exact && std::isfinite(d);
      out += std::isfinite(d) ? float_repr(d) : "null";
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      o.exact = false;
      out += "null";
      break;
    case Json::value_t::string:
      append_string(v.get_ref<const std::string&>(), ensure_ascii, o);
      break;
    default:
      out += v.dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
  }
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// How the string scan sees a byte: 0 for one the lexer copies unchanged (printable ASCII), 1 for
// the closing quote, 2 for an escape, 3 for anything else (a control character, or non-ASCII
// whose UTF-8 the lexer checks).
constexpr std::array<std::uint8_t, 256> kStringByte = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = c < 0x20 || c >= 0x7F ? 3 : 0;
  table['"'] = 1;
  table['\\'] = 2;
  return table;
}();

[[noreturn]] void refuse_depth() {
  throw Json::parse_error::create(
      101, 0, "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels", nullptr);
}

}  // namespace

Json parse_json(std::string_view text) {
  if (nested_deeper_than(text, kMaxJsonDepth)) refuse_depth();
  try {
    return Json::parse(text);
  } catch (const Json::out_of_range& e) {
    throw Json::parse_error::create(101, 0, e.what(), nullptr);
  }
}

Json parse_json_long_strings(std::string_view text, std::size_t min_length) {
  // Long plain string values are cut out of the text, leaving "" in their place, and put back by
  // the parser callback, which sees string values in text order. Keys (strings followed by ":")
  // are left alone. The cut strings are valid JSON strings either way, so the shortened text is
  // valid exactly when the text is; where this scan and the lexer could disagree (after a token
  // the lexer refuses) the parse fails in both. The same pass checks the nesting depth as
  // parse_json does.
  struct Lifted {
    std::size_t ordinal;
    std::string_view chars;
  };
  std::vector<Lifted> lifted;
  std::string shortened;
  std::size_t value_strings = 0;
  std::size_t copied = 0;
  int depth = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) refuse_depth();
    } else if (c == ']' || c == '}') {
      --depth;
    }
    if (c != '"') {
      ++i;
      continue;
    }
    const std::size_t open = i;
    std::size_t close = open + 1;
    bool plain = true;
    for (;;) {
      while (close < n && kStringByte[static_cast<unsigned char>(text[close])] == 0) ++close;
      if (close >= n) break;
      const std::uint8_t kind = kStringByte[static_cast<unsigned char>(text[close])];
      if (kind == 1) break;
      plain = false;
      close += kind == 2 ? 2 : 1;
    }
    if (close >= n) break;  // unterminated: the parser refuses it
    std::size_t next = close + 1;
    while (next < n && is_json_space(text[next])) ++next;
    if (next >= n || text[next] != ':') {
      const std::size_t length = close - open - 1;
      if (plain && length >= min_length) {
        if (shortened.empty()) shortened.reserve(n / 16);
        shortened.append(text, copied, open + 1 - copied);
        copied = close;
        lifted.push_back({value_strings, text.substr(open + 1, length)});
      }
      ++value_strings;
    }
    i = close + 1;
  }
  if (!lifted.empty()) shortened.append(text, copied);

  std::size_t seen = 0, next_lifted = 0;
  const Json::parser_callback_t put_back = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event != Json::parse_event_t::value || !parsed.is_string()) return true;
    if (next_lifted < lifted.size() && lifted[next_lifted].ordinal == seen) {
      parsed.get_ref<std::string&>().assign(lifted[next_lifted].chars);
      ++next_lifted;
    }
    ++seen;
    return true;
  };
  try {
    return lifted.empty() ? Json::parse(text) : Json::parse(shortened, put_back);
  } catch (const Json::out_of_range& e) {
    throw Json::parse_error::create(101, 0, e.what(), nullptr);
  }
}

std::string dump_pretty(const Json& value) {
  Output o;
  write(value, 2, 0, false, o);
  return std::move(o.text);
}

bool dump_pretty_in_pieces(const Json& value, const std::function<void(std::string_view)>& sink) {
  Output o;
  o.sink = &sink;
  write(value, 2, 0, false, o);
  if (!o.text.empty()) sink(o.text);
  return o.exact;
}

std::string dump_compact(const Json& value, bool ensure_ascii) {
  Output o;
  write(value, -1, 0, ensure_ascii, o);
  return std::move(o.text);
}

std::string float_repr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Shortest digits that read back as the same double, then laid out the way a
  // round-trip repr does: plain notation for exponents -4..15, scientific otherwise.
  std::array<char, 64> buf{};
  auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  std::string sci(buf.data(), res.ptr);
  auto epos = sci.find('e');
  std::string mantissa = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  std::string out = negative ? "-" : "";
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exp + 1) {
      out += digits + std::string(static_cast<std::size_t>(exp + 1) - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(exp + 1)) + "." +
             digits.substr(static_cast<std::size_t>(exp + 1));
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += ebuf;
  }
  return out;
}

bool is_absent(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return true;
    case Json::value_t::boolean:
      return !value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() == 0;
    case Json::value_t::number_float:
      return value.get<double>() == 0.0;
    case Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return value.empty();
  }
  return true;
}

Json first_present(const Json& obj, std::initializer_list<const char*> keys) {
  if (!obj.is_object()) return nullptr;
  for (const char* key : keys) {
    auto it = obj.find(key);
    if (it != obj.end() && !is_absent(*it)) return *it;
  }
  return nullptr;
}

std::string value_text(const Json& value, TextStyle style) {
  if (style != TextStyle::kJson && is_absent(value)) return "";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  if (style == TextStyle::kRecord) {
    if (value.is_boolean()) return "True";  // false is absent
    // Not written as JSON: a NaN or an infinity keeps its name instead of becoming null.
    if (value.is_number_float()) return float_repr(value.get<double>());
  }
  return dump_compact(value);
}

std::string field_text(const Json& object, std::string_view key, TextStyle style) {
  if (!object.is_object()) return "";
  const auto it = object.find(std::string(key));
  return it == object.end() ? std::string() : value_text(*it, style);
}

}  // namespace ck::core
