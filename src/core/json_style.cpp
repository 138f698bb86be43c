#include "core/json_style.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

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

// Our own writer so that numbers take the float_repr form in both styles; strings (and keys)
// go through nlohmann's escaping, with invalid UTF-8 replaced rather than thrown.
// indent < 0 writes one line with ", " and ": ".
void write(const Json& v, int indent, int depth, bool ensure_ascii, std::string& out) {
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
        out += Json(key).dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
        out += ": ";
        write(item, indent, depth + 1, ensure_ascii, out);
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
        write(item, indent, depth + 1, ensure_ascii, out);
      }
      if (indent >= 0) newline(depth);
      out += ']';
      break;
    }
    case Json::value_t::number_float: {
      // JSON has no spelling for NaN or infinities; null keeps the document readable.
      const double d = v.get<double>();
      out += std::isfinite(d) ? float_repr(d) : "null";
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      out += "null";
      break;
    default:
      out += v.dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
  }
}

}  // namespace

Json parse_json(std::string_view text) {
  if (nested_deeper_than(text, kMaxJsonDepth))
    throw Json::parse_error::create(
        101, 0, "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels", nullptr);
  try {
    return Json::parse(text);
  } catch (const Json::out_of_range& e) {
    throw Json::parse_error::create(101, 0, e.what(), nullptr);
  }
}

std::string dump_pretty(const Json& value) {
  std::string out;
  write(value, 2, 0, false, out);
  return out;
}

std::string dump_compact(const Json& value, bool ensure_ascii) {
  std::string out;
  write(value, -1, 0, ensure_ascii, out);
  return out;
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
