#include "messages/printable_name.hpp"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at the start of `rest` and the code point it encodes;
// 0 when the first byte starts none (overlong forms, surrogates and code points past U+10FFFF
// are not valid).
std::size_t utf8_sequence(std::string_view rest, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
  const std::uint8_t first = byte(0);
  std::size_t length = 0;
  char32_t least = 0;
  if (first < 0x80) {
    code_point = first;
    return 1;
  }
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    least = 0x80;
    code_point = first & 0x1Fu;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    least = 0x800;
    code_point = first & 0x0Fu;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    least = 0x10000;
    code_point = first & 0x07u;
  } else {
    return 0;
  }
  if (rest.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3Fu);
  }
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  return code_point < least || surrogate || code_point > 0x10FFFF ? 0 : length;
}

bool is_bidirectional_control(char32_t code_point) {
  return code_point == 0x200E || code_point == 0x200F || (code_point >= 0x202A && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069);
}

void append_byte_escape(std::string& text, std::uint8_t byte) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\x%02x", byte);
  text += escape;
}

}  // namespace

std::string printable_name(std::string_view name) {
  std::string text;
  text.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    char32_t code_point = 0;
    const std::size_t length = utf8_sequence(name.substr(at), code_point);
    if (length == 0 || code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
      const auto byte = static_cast<std::uint8_t>(name[at]);
      if (byte == '\n') {
        text += "\\n";
      } else if (byte == '\t') {
        text += "\\t";
      } else if (byte == '\r') {
        text += "\\r";
      } else {
        // A C1 control's two bytes are escaped one by one, as an invalid byte is.
        for (std::size_t i = 0; i < (length == 0 ? 1 : length); ++i)
          append_byte_escape(text, static_cast<std::uint8_t>(name[at + i]));
      }
      at += length == 0 ? 1 : length;
    } else if (is_bidirectional_control(code_point)) {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(code_point));
      text += escape;
      at += length;
    } else {
      text.append(name.substr(at, length));
      at += length;
    }
  }
  return text;
}
