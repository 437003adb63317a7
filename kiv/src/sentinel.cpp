// Parsing and rendering of the last-seen sentinel. A sentinel that fails to parse is not
// an error for the hook: it is treated like a first install and rewritten.
#include "kiv/sentinel.hpp"

#include <nlohmann/json.hpp>

namespace kiv {

// Reads the recorded version out of a small JSON object and writes that object back. Parsing
// narrows step by step, from JSON to object to string member to semantic version, and each step
// has its own error code, with the detail text feeding the message. Other members of the object
// are ignored.
std::string sentinel_error::message() const {
  switch (code) {
    case sentinel_errc::not_json: return "sentinel is not valid JSON: " + detail;
    case sentinel_errc::not_object: return "sentinel must be a JSON object, got " + detail;
    case sentinel_errc::missing_version: return "sentinel has no \"version\" member";
    case sentinel_errc::not_a_string:
      return "sentinel \"version\" must be a string, got " + detail;
    case sentinel_errc::bad_version: return "sentinel version: " + detail;
  }
  return "sentinel error";
}

result<semver, sentinel_error> parse_sentinel(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(sentinel_error{sentinel_errc::not_json, e.what()});
  }
  // Checked before the lookup so that an array or a number is reported by its type and not as a
  // missing member.
  if (!doc.is_object()) {
    return fail(sentinel_error{sentinel_errc::not_object, std::string(doc.type_name())});
  }
  const auto it = doc.find("version");
  if (it == doc.end()) return fail(sentinel_error{sentinel_errc::missing_version, {}});
  // get_ref below throws on a type mismatch, so this check keeps the failure a returned error.
  if (!it->is_string()) {
    return fail(sentinel_error{sentinel_errc::not_a_string, std::string(it->type_name())});
  }
  auto version = parse_semver(it->get_ref<const std::string&>());
  if (!version) return fail(sentinel_error{sentinel_errc::bad_version, version.error().message()});
  return std::move(*version);
}

// The version goes in without JSON escaping, so it must already be valid: the semver grammar
// allows no quotes or backslashes. run_version_remind parses it before calling this.
std::string render_sentinel(std::string_view version) {
  std::string out = R"({"version":")";
  out += version;
  out += R"("})";
  return out;
}

}  // namespace kiv
