/*
 * Turns base64 text into bytes and back, using one alphabet and a reverse table built from it at
 * compile time. Decoding yields nothing unless the text is canonical; encoding pads its output to
 * a multiple of four. A data-URL header has to be cut off before decoding, since its ':' and ','
 * lie outside the alphabet.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace ck::core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's six bits, or 0x80 for a byte outside the alphabet (the padding included).
constexpr std::array<std::uint8_t, 256> kSextets = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(0x80);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}();

std::uint8_t sextet(char c) { return kSextets[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  const std::size_t quads = text.size() / 4;
  std::string out(quads * 3, '\0');
  const char* in = text.data();
  char* to = out.data();
  // Every quad but the last is four alphabet characters; a stray byte shows in the OR.
  for (std::size_t q = 0; q + 1 < quads; ++q, in += 4, to += 3) {
    const std::uint8_t a = sextet(in[0]), b = sextet(in[1]), c = sextet(in[2]), d = sextet(in[3]);
    // Valid sextets stay below 64, so bit 7 can only come from the 0x80 marker.
    if ((a | b | c | d) & 0x80) return std::nullopt;
    const std::uint32_t n = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) |
                            (std::uint32_t(c) << 6) | std::uint32_t(d);
    to[0] = static_cast<char>(n >> 16);
    to[1] = static_cast<char>(n >> 8);
    to[2] = static_cast<char>(n);
  }
  // "TQ==" gives 2 and "TWE=" gives 1. In "TQ=E" the last character is no '=', so pad is 0 and the
  // stray '=' then fails the alphabet test.
  const int pad = in[3] != '=' ? 0 : in[2] != '=' ? 1 : 2;
  const std::uint8_t a = sextet(in[0]), b = sextet(in[1]);
  const std::uint8_t c = pad == 2 ? 0 : sextet(in[2]);
  const std::uint8_t d = pad >= 1 ? 0 : sextet(in[3]);
  if ((a | b | c | d) & 0x80) return std::nullopt;
  // Non-canonical encodings (bits set under the padding) are refused.
  if (pad == 1 && (c & 0x3)) return std::nullopt;
  // "TQ==" passes (Q is 16, low four bits clear); "TR==" (R is 17) would decode to the same byte
  // and is refused.
  if (pad == 2 && (b & 0xF)) return std::nullopt;
  const std::uint32_t n = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) |
                          (std::uint32_t(c) << 6) | std::uint32_t(d);
  to[0] = static_cast<char>(n >> 16);
  to[1] = static_cast<char>(n >> 8);
  to[2] = static_cast<char>(n);
  // The buffer was sized for full quads, so the bytes that padding stands for are dropped.
  out.resize(out.size() - pad);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Adding to i avoids size() - 2, which would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                      std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest) {
    // Absent bytes count as zero, which keeps the bits under the padding clear, as the decoder
    // demands.
    std::uint32_t n = std::uint8_t(bytes[i]) << 16;
    if (rest == 2) n |= std::uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string_view strip_data_url_header(std::string_view text) {
  auto comma = text.find(',');
  return comma == std::string_view::npos ? text : text.substr(comma + 1);
}

}  // namespace ck::core
