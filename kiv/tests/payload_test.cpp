// The Stop hook payload: which inputs give which session and stop flag, and which are
// refused with which error.
#include <optional>
#include <string>
#include <string_view>

#include "kiv_test.hpp"
#include "kiv/payload.hpp"

namespace {

// Feeds literal payloads to parse_payload and checks both outcomes: the fields of an accepted one,
// and the error code and message of a refused one. The two tables together mark the border, where
// unknown members and nulls pass but a known member of the wrong type does not.
TALLY_CASE(payload_reads_session_and_stop_flag) {
  struct row {
    std::string_view text;
    // No value and an empty string are different results: a missing or null session_id gives
    // nullopt, while "" is kept as an empty session.
    std::optional<std::string_view> session;
    bool active;
  };
  const row rows[] = {
      {R"({"session_id":"test-session"})", "test-session", false},
      {R"({"session_id":"test-session","stop_hook_active":true})", "test-session", true},
      {R"({"session_id":"s","stop_hook_active":false})", "s", false},
      {R"({})", std::nullopt, false},
      {R"({"session_id":null,"stop_hook_active":null})", std::nullopt, false},
      {R"({"session_id":""})", "", false},
      // Members the host adds are ignored, whatever their type.
      {R"({"session_id":"a","cwd":"/w","transcript_path":7,"hook_event_name":["Stop"]})", "a", false},
      {" \n{\"session_id\":\"x\"}\n", "x", false},
      {R"({"session_id":"caf\u00e9/../x"})", "caf\xc3\xa9/../x", false},
  };
  for (const auto& r : rows) {
    auto parsed = kiv::parse_payload(r.text);
    TALLY_ASSERT_MSG(parsed.has_value(), "{:?} must parse: {}", r.text, parsed.error().message());
    TALLY_ASSERT_EQ(parsed->session_id, std::optional<std::string>(r.session), "input {:?}", r.text);
    TALLY_ASSERT_EQ(parsed->stop_hook_active, r.active, "input {:?}", r.text);
  }
}

TALLY_CASE(payload_refuses_bad_input_with_its_reason) {
  struct row {
    // An owning string, because the oversized input is built at run time and a view of it would
    // dangle.
    std::string text;
    kiv::payload_errc code;
    std::string_view says;  // part of the message
  };
  // The last row is one byte over the limit and holds only spaces. Expecting too_large for it, and
  // not not_json, fixes the size check ahead of the parsing.
  const row rows[] = {
      {"", kiv::payload_errc::empty, "empty"},
      {"not json", kiv::payload_errc::not_json, "not valid JSON"},
      {R"({"session_id":"a")", kiv::payload_errc::not_json, "not valid JSON"},
      {"{\"session_id\":\"\xff\"}", kiv::payload_errc::not_json, "not valid JSON"},
      {R"({"session_id":"a"} trailing)", kiv::payload_errc::not_json, "not valid JSON"},
      {"[1,2]", kiv::payload_errc::not_object, "got array"},
      {"\"text\"", kiv::payload_errc::not_object, "got string"},
      {R"({"session_id":5})", kiv::payload_errc::bad_type, "\"session_id\" must be a string"},
      {R"({"session_id":{"id":"a"}})", kiv::payload_errc::bad_type, "got object"},
      {R"({"session_id":"a","stop_hook_active":"true"})", kiv::payload_errc::bad_type,
       "\"stop_hook_active\" must be a boolean"},
      {R"({"stop_hook_active":1})", kiv::payload_errc::bad_type, "got number"},
      {std::string(kiv::max_payload_bytes + 1, ' '), kiv::payload_errc::too_large, "larger than"},
  };
  for (const auto& r : rows) {
    // Cut to 40 bytes so that the oversized input does not flood the failure text.
    const std::string_view shown = std::string_view(r.text).substr(0, 40);
    auto parsed = kiv::parse_payload(r.text);
    TALLY_ASSERT_MSG(!parsed.has_value(), "{:?} must be refused", shown);
    TALLY_ASSERT_EQ(static_cast<int>(parsed.error().code), static_cast<int>(r.code), "input {:?}",
                    shown);
    TALLY_ASSERT_MSG(parsed.error().message().find(r.says) != std::string::npos,
                     "message for {:?} must say {:?}: {}", shown, r.says, parsed.error().message());
  }
}

}  // namespace
