// The perch registry scan: which perch a session resolves to, and what a broken
// registration does to the scan.
#include <filesystem>
#include <string>

#include "kiv_test.hpp"
#include "kiv/perch.hpp"
#include "sandbox.hpp"

namespace {

using kiv::testing::sandbox;
using kiv::testing::write_file;

TALLY_CASE(perch_found_by_session_id_and_nothing_else) {
  const sandbox box;
  box.add_perch("alpha", "session-a");
  box.add_perch("beta", "session-b", "live");
  box.add_perch("beta-psyche", "session-b-psyche", "psyche");
  struct row {
    std::string_view session;
    std::string_view perch;  // empty: no match
    std::string_view mode;
  };
  constexpr row rows[] = {
      {"session-a", "alpha", "listen"}, {"session-b", "beta", "live"},
      {"session-b-psyche", "beta-psyche", "psyche"}, {"Session-A", "", ""},
      {"session", "", ""}, {"alpha", "", ""}, {"../alpha", "", ""}, {"", "", ""}};
  for (const auto& r : rows) {
    const auto scan = kiv::find_perch(box.home(), r.session);
    TALLY_ASSERT_EQ(scan.match.has_value(), !r.perch.empty(), "session {:?}", r.session);
    if (scan.match) {
      TALLY_ASSERT_EQ(scan.match->id, std::string(r.perch), "session {:?}", r.session);
      TALLY_ASSERT_EQ(scan.match->mode, std::string(r.mode), "session {:?}", r.session);
      TALLY_ASSERT(scan.match->dir == box.perch_dir(r.perch));
    }
    TALLY_ASSERT(scan.problems.empty());
  }
  TALLY_ASSERT(kiv::companion_perch_dir(box.home(), *kiv::find_perch(box.home(), "session-b").match) ==
               box.perch_dir("beta-psyche"));
}

TALLY_CASE(perch_scan_skips_broken_registrations) {
  const sandbox box;
  // No registry at all: no match, no complaint.
  TALLY_ASSERT(!kiv::find_perch(box.home(), "s").match.has_value());
  TALLY_ASSERT(kiv::find_perch(box.home(), "s").problems.empty());

  const auto registry = box.home() / "nestwick";
  std::filesystem::create_directories(registry / "a-not-json");
  write_file(registry / "a-not-json" / "info.json", "{broken");
  std::filesystem::create_directories(registry / "b-array");
  write_file(registry / "b-array" / "info.json", R"(["session_id","s"])");
  std::filesystem::create_directories(registry / "c-dir-info" / "info.json");
  std::filesystem::create_directories(registry / "d-no-info");
  std::filesystem::create_directories(registry / "e-number");
  write_file(registry / "e-number" / "info.json", R"({"session_id":5})");
  write_file(registry / "f-plain-file", R"({"session_id":"s"})");
  box.add_perch("g-good", "s");
  box.add_perch("h-later-twin", "s");

  const auto scan = kiv::find_perch(box.home(), "s");
  TALLY_ASSERT(scan.match.has_value());
  TALLY_ASSERT_EQ(scan.match->id, std::string("g-good"), "first match in name order");
  // Unparseable JSON, a non-object and an info.json that is a directory are reported;
  // a perch still being set up (no info.json) and a mismatched type are not problems.
  TALLY_ASSERT_EQ(scan.problems.size(), std::size_t{3});
  for (const auto& p : scan.problems) {
    TALLY_ASSERT_MSG(p.message().find("info.json") != std::string::npos, "{}", p.message());
  }
}

}  // namespace
