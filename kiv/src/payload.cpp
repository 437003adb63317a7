// Parsing of the Stop hook's JSON payload. Strict about the two members kiv uses, lenient
// about everything else, and never throws: each problem becomes a payload_error.
#include "kiv/payload.hpp"

#include <nlohmann/json.hpp>

namespace kiv {

// Turns the raw payload text into the session id and the stop flag, or into an error whose message
// is worded here. Checks run from cheap to specific: size, JSON syntax, top-level type, then each
// member's type, and the first failure ends the parse. The detail string completes the sentence
// for the last three codes, so its wording must fit the prefix used here.
std::string payload_error::message() const {
  switch (code) {
    case payload_errc::empty: return "payload is empty; expected a JSON object on stdin";
    case payload_errc::too_large:
      return "payload is larger than " + std::to_string(max_payload_bytes) +
             " bytes; refusing to read it";
    case payload_errc::not_json: return "payload is not valid JSON: " + detail;
    case payload_errc::not_object: return "payload must be a JSON object, got " + detail;
    case payload_errc::bad_type: return "payload member " + detail;
  }
  // Reached only if code holds a value outside the cases above.
  return "payload error";
}

result<hook_payload, payload_error> parse_payload(std::string_view text) {
  if (text.empty()) return fail(payload_error{payload_errc::empty, {}});
  if (text.size() > max_payload_bytes) return fail(payload_error{payload_errc::too_large, {}});

  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(payload_error{payload_errc::not_json, e.what()});
  }
  // Valid JSON can still be an array or a scalar: [1] parses, then fails here with "got array".
  if (!doc.is_object()) {
    return fail(payload_error{payload_errc::not_object, std::string(doc.type_name())});
  }

  hook_payload payload;
  // A missing or null member leaves the payload's default in place; an empty string is kept, and
  // run_hook_idle treats it like a missing id.
  if (const auto it = doc.find("session_id"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) {
      return fail(payload_error{payload_errc::bad_type,
                                "\"session_id\" must be a string, got " +
                                    std::string(it->type_name())});
    }
    payload.session_id = it->get<std::string>();
  }
  if (const auto it = doc.find("stop_hook_active"); it != doc.end() && !it->is_null()) {
    // No conversion is attempted: "true" in quotes or the number 1 is a bad_type error.
    if (!it->is_boolean()) {
      return fail(payload_error{payload_errc::bad_type,
                                "\"stop_hook_active\" must be a boolean, got " +
                                    std::string(it->type_name())});
    }
    payload.stop_hook_active = it->get<bool>();
  }
  return payload;
}

}  // namespace kiv
