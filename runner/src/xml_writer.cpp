// XML escaping with replacement of what XML 1.0 forbids.
#include "xml_writer.hpp"

#include <cstdint>

namespace tally::detail {
namespace {

// Escapes text for XML with a UTF-8 decoder of its own. escape() asks sequence_at() for the
// character at each position, then writes an entity, a replacement or the original bytes. The two
// public functions choose between character data and attribute rules through one flag.
constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Length of the well-formed UTF-8 sequence at `at` and its code point; 0 if there is none.
std::size_t sequence_at(std::string_view text, std::size_t at, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop, so byte() never reads past the end of the text.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (byte(at + i) & 0x3Fu);
  }
  // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below 0x800, and ED A0 80
  // gives the surrogate 0xD800.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

std::string escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t cp = 0;
    const std::size_t length = sequence_at(text, at, cp);
    if (length == 0) {
      out += replacement;
      // Moves one byte whatever the lead promised, so a cut-off E2 82 gives two replacements. cp
      // may hold a partial value here and is not used.
      ++at;
      continue;
    }
    switch (cp) {
      case U'&': out += "&amp;"; break;
      case U'<': out += "&lt;"; break;
      case U'>': out += "&gt;"; break;
      case U'"': out += attribute ? "&quot;" : "\""; break;
      // A parser turns a raw tab or line feed inside an attribute into a space, hence the
      // references.
      case U'\t': out += attribute ? "&#9;" : "\t"; break;
      case U'\n': out += attribute ? "&#10;" : "\n"; break;
      case U'\r': out += "&#13;"; break;  // a raw CR would be normalised away by the parser
      default:
        if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) {
          out += replacement;
        } else {
          out.append(text.substr(at, length));
        }
    }
    at += length;
  }
  return out;
}

}  // namespace

std::string xml_text(std::string_view text) { return escape(text, false); }
std::string xml_attribute(std::string_view text) { return escape(text, true); }

}  // namespace tally::detail
