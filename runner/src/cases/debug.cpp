// The diagnostic forms that need no template: the quoted form of a text, read as UTF-8
// (printable characters stand as they are, the usual escapes stand for quotes, backslashes
// and common controls, anything else is spelled out in hex), the bytes of a value that has
// no other form, the text of a value's output operator, the depth of nested containers, and
// the guard around printing for a failure text.
#include "tally/debug.hpp"

#include <cstdint>
#include <exception>
#include <sstream>

#include "case/thread_exit.hpp"
#include "report/utf8.hpp"
#include "tally/check.hpp"

namespace tally {

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t at = 0; at < text.size();) {
    const detail::utf8_step step = detail::decode_utf8(text, at);
    if (!step.valid) {
      // Each byte of an ill-formed part is shown, so nothing of the value is hidden.
      for (std::size_t i = 0; i < step.length; ++i) {
        out += fmt::format("\\x{{{:x}}}", static_cast<std::uint8_t>(text[at + i]));
      }
      at += step.length;
      continue;
    }
    const char32_t cp = step.code_point;
    const std::size_t length = step.length;
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        // C0 and C1 controls and DEL would garble a terminal; show their code points.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(text.substr(at, length));
        }
    }
    at += length;
  }
  out.push_back('"');
  return out;
}

std::string debug_bytes(const void* object, std::size_t size) {
  // Enough to tell most values apart without flooding the failure text.
  constexpr std::size_t shown = 32;
  const auto* bytes = static_cast<const unsigned char*>(object);
  std::string out = fmt::format("<{}-byte object:", size);
  for (std::size_t i = 0; i < size && i < shown; ++i) out += fmt::format(" {:02x}", bytes[i]);
  if (size > shown) out += " \u2026";
  out += '>';
  return out;
}

namespace detail {
namespace {

// Deeper than any container a check compares in earnest; a range whose elements are ranges of
// its own kind stops here instead of at the end of the stack.
constexpr unsigned deepest_element_level = 32;

thread_local unsigned element_depth = 0;

}  // namespace

element_level::element_level() noexcept : too_deep_(element_depth >= deepest_element_level) {
  ++element_depth;
}

element_level::~element_level() { --element_depth; }

std::string shown_or_failure(const void* object, std::string (*show)(const void*)) {
  // Frames built without exceptions run no destructors as the exception passes: the levels
  // they entered are left here by hand.
  const unsigned depth = element_depth;
  try {
    return show(object);
  } catch (const case_failure& failure) {  // a check inside a way of printing
    element_depth = depth;
    return fmt::format("<printing failed: {}>", failure.message());
  } catch (const std::exception& error) {
    element_depth = depth;
    return fmt::format("<printing failed: {}>", error.what());
  } catch (...) {
    rethrow_thread_exit();
    element_depth = depth;
    return "<printing failed: an exception of a type not derived from std::exception>";
  }
}

std::string debug_streamed(const void* object, void (*write)(std::ostream&, const void*)) {
  std::ostringstream stream;
  write(stream, object);
  return std::move(stream).str();
}

}  // namespace detail
}  // namespace tally
