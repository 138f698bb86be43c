#include "core/utf.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <memory>
#include <stdexcept>
#include <vector>

namespace ck::core {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]. Returns the number of bytes consumed; on an invalid
// sequence *cp is U+FFFD and the count covers its maximal valid prefix (at least one byte),
// which is how the replacing decoders of other languages split broken input.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t* cp, bool* ok) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  *ok = false;
  *cp = kReplacement;
  if (b0 < 0x80) {
    *ok = true;
    *cp = b0;
    return 1;
  }
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  char32_t value = b0 & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return k;
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return k;
    value = (value << 6) | (b & 0x3F);
  }
  *ok = true;
  *cp = value;
  return len;
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// ICU's own substitute callback may write U+001A for a single bad byte; we always want U+FFFD.
void U_CALLCONV to_unicode_replace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                   UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // close, reset and clone notifications
  static const UChar kRep[1] = {0xFFFD};
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, kRep, 1, 0, err);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

std::string gbk_to_utf8(std::string_view bytes) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> cnv(ucnv_open("GBK", &err));
  if (U_FAILURE(err)) throw std::runtime_error("GBK converter unavailable");
  ucnv_setToUCallBack(cnv.get(), to_unicode_replace, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) throw std::runtime_error("GBK converter set-up failed");

  // GBK maps every byte sequence to at most one UTF-16 unit per byte.
  std::vector<UChar> units(2 * bytes.size() + 16);
  const char* src = bytes.data();
  UChar* dst = units.data();
  ucnv_toUnicode(cnv.get(), &dst, units.data() + units.size(), &src, bytes.data() + bytes.size(),
                 nullptr, true, &err);
  if (U_FAILURE(err)) throw std::runtime_error("GBK decoding failed");

  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  const int32_t n = static_cast<int32_t>(dst - units.data());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(units.data(), i, n, c);
    // The converter gives private-use code points for the user-defined byte ranges and for
    // 0xFF; they carry no text, so they count as undecodable.
    if (c >= 0xE000 && c <= 0xF8FF) c = kReplacement;
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace

// Whole manuscripts pass through both conversions: ASCII, by far the most common case, is
// copied without the decoder or the string's growth checks.
std::u32string to_u32(std::string_view utf8) {
  std::u32string out(utf8.size(), U'\0');
  char32_t* dst = out.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
#if defined(__SSE2__)
    // Sixteen ASCII bytes at once, widened to code points.
    if (i + 16 <= n) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      if (_mm_movemask_epi8(block) == 0) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i low = _mm_unpacklo_epi8(block, zero), high = _mm_unpackhi_epi8(block, zero);
        auto* out4 = reinterpret_cast<__m128i*>(dst);
        _mm_storeu_si128(out4, _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(out4 + 1, _mm_unpackhi_epi16(low, zero));
        _mm_storeu_si128(out4 + 2, _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(out4 + 3, _mm_unpackhi_epi16(high, zero));
        i += 16;
        dst += 16;
        continue;
      }
    }
#endif
    if (bytes[i] < 0x80) {
      *dst++ = bytes[i++];
      continue;
    }
    bool ok;
    i += decode_one(utf8, i, dst++, &ok);
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size() && text[i] < 0x80) ++i;
  out.resize(i);
  for (std::size_t k = 0; k < i; ++k) out[k] = static_cast<char>(text[k]);
  if (i == text.size()) return out;
  out.reserve(text.size());
  for (; i < text.size(); ++i) {
    if (text[i] < 0x80) {
      out.push_back(static_cast<char>(text[i]));
    } else {
      append_utf8(out, text[i]);
    }
  }
  return out;
}

std::string to_utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

namespace {

// Whether the eight bytes at p are all ASCII: long texts are mostly ASCII, a word at a time.
bool ascii_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
#if defined(__SSE2__)
    // Every request body is checked: sixteen ASCII bytes at once.
    if (i + 16 <= bytes.size() && _mm_movemask_epi8(_mm_loadu_si128(
                                      reinterpret_cast<const __m128i*>(bytes.data() + i))) == 0) {
      i += 16;
      continue;
    }
#endif
    if (i + 8 <= bytes.size() && ascii_word(bytes.data() + i)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    bool ok;
    i += decode_one(bytes, i, &cp, &ok);
    if (!ok) return false;
  }
  return true;
}

std::string decode_utf8_else_gbk(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return gbk_to_utf8(bytes);
}

std::string decode_utf8_else_gbk(std::string&& bytes) {
  if (is_valid_utf8(bytes)) return std::move(bytes);
  return gbk_to_utf8(bytes);
}

std::size_t code_point_count(std::string_view utf8) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++count) {
    if (i + 8 <= utf8.size() && ascii_word(utf8.data() + i)) {
      i += 8;
      count += 7;
      continue;
    }
    char32_t cp;
    bool ok;
    i += decode_one(utf8, i, &cp, &ok);
  }
  return count;
}

}  // namespace ck::core
