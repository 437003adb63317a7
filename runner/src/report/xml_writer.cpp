// XML escaping with replacement of what XML 1.0 forbids.
#include "report/xml_writer.hpp"

#include <cstdint>

#include "report/utf8.hpp"

namespace tally::detail {
namespace {

// Copies text into a new string one decoded character at a time, and both public functions differ
// only in the attribute flag they pass. decode_utf8() decides how far each step moves, for valid
// and ill-formed input alike. A cut-off sequence such as E2 82 at the end is consumed whole and
// yields one replacement character.
std::string escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const utf8_step step = decode_utf8(text, at);
    if (!step.valid) {
      out += replacement_character;
      at += step.length;
      continue;
    }
    const char32_t cp = step.code_point;
    const std::size_t length = step.length;
    switch (cp) {
      case U'&': out += "&amp;"; break;
      case U'<': out += "&lt;"; break;
      case U'>': out += "&gt;"; break;
      case U'"': out += attribute ? "&quot;" : "\""; break;
      case U'\t': out += attribute ? "&#9;" : "\t"; break;
      case U'\n': out += attribute ? "&#10;" : "\n"; break;
      case U'\r': out += "&#13;"; break;  // a raw CR would be normalised away by the parser
      default:
        // Tab, line feed and carriage return have cases above, so this test catches only the
        // forbidden control characters.
        if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) {
          out += replacement_character;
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
