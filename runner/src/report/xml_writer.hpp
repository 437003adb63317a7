// Escaping for the junit document. XML 1.0 cannot carry every text a case may print: control
// characters other than tab, line feed and carriage return, U+FFFE, U+FFFF and bytes that are
// not UTF-8 are replaced by U+FFFD, never written raw, so the document always parses.
#pragma once

#include <string>
#include <string_view>

namespace tally::detail {

// `text` as XML character data: & < > escaped, forbidden characters replaced.
std::string xml_text(std::string_view text);

// `text` as the inside of a double-quoted attribute: also " escaped, and tab, line feed and
// carriage return as character references, so a parser gives them back unchanged.
std::string xml_attribute(std::string_view text);

}  // namespace tally::detail
