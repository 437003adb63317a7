// The marker that starts a re-executed worker and the line that places a spare: every field
// survives the round trip, anything tally does not write there is refused with the field
// named, and the digest of the cases tells another selection or order apart.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/environment.hpp"
#include "execute/worker_start.hpp"
#include "tally/case.hpp"

namespace {

using namespace tally::detail;

// The rows of WhatTallyDoesNotWriteIsRefusedByField search the encoded form of this ticket for
// texts such as "slot=3" and "supervisor=4242", so a value changed here must be changed there too.
worker_ticket full_ticket() {
  worker_ticket t;
  t.phase = 1;
  t.slot = 3;
  t.thread_number = 5;
  t.supervisor_pid = 4242;
  t.channel_fd = 7;
  t.supervisor_channel_fd = 6;
  t.capture_fd = 8;
  t.shared_fd = 5;
  t.shared_size = 64;
  t.assignment_fd = 9;
  t.warden = true;
  // This is 2^64 - 1, the largest value of an unsigned 64-bit integer: a reader that went through
  // a signed or narrower type would not bring it back.
  t.shuffle_seed = 18446744073709551615ULL;
  t.case_seed = 12345;
  t.case_count = 10000;
  t.case_digest = 987654321;
  // Two entries, so that the comma between them ("4,17") is written and read as well.
  t.first = {4, 17};
  return t;
}

// A field added to worker_ticket needs a line here, or the round trip passes without looking at
// it.
void expect_same(const worker_ticket& a, const worker_ticket& b) {
  EXPECT_EQ(a.phase, b.phase);
  EXPECT_EQ(a.slot, b.slot);
  EXPECT_EQ(a.thread_number, b.thread_number);
  EXPECT_EQ(a.supervisor_pid, b.supervisor_pid);
  EXPECT_EQ(a.channel_fd, b.channel_fd);
  EXPECT_EQ(a.supervisor_channel_fd, b.supervisor_channel_fd);
  EXPECT_EQ(a.capture_fd, b.capture_fd);
  EXPECT_EQ(a.shared_fd, b.shared_fd);
  EXPECT_EQ(a.shared_size, b.shared_size);
  EXPECT_EQ(a.assignment_fd, b.assignment_fd);
  EXPECT_EQ(a.warden, b.warden);
  EXPECT_EQ(a.shuffle_seed, b.shuffle_seed);
  EXPECT_EQ(a.case_seed, b.case_seed);
  EXPECT_EQ(a.case_count, b.case_count);
  EXPECT_EQ(a.case_digest, b.case_digest);
  EXPECT_EQ(a.first, b.first);
}

// Cuts at the first '=', because the value holds more of them: "TALLY_WORKER=phase=1;..." gives
// "phase=1;...".
std::string value_of(const std::string& assignment) {
  return assignment.substr(assignment.find('=') + 1);
}

TEST(WorkerTicket, EveryFieldSurvivesTheRoundTrip) {
  for (worker_ticket t : {full_ticket(), worker_ticket{}}) {
    // A negative pid picks out the default ticket, since full_ticket has 4242. It is given a pid
    // and a shared size of 1 because the reader refuses 0 for both, as the next test shows.
    if (t.supervisor_pid < 0) {  // the smallest ticket tally writes
      t.supervisor_pid = 1;
      t.channel_fd = 0;
      t.shared_fd = 0;
      t.shared_size = 1;
    }
    const std::string marker = marker_assignment(t);
    ASSERT_TRUE(marker.starts_with("TALLY_WORKER=")) << marker;
    const auto read = read_ticket(value_of(marker));
    ASSERT_TRUE(read.has_value()) << read.error();
    expect_same(*read, t);
  }
}

TEST(WorkerTicket, WhatTallyDoesNotWriteIsRefusedByField) {
  const std::string good = value_of(marker_assignment(full_ticket()));
  struct row {
    std::string from;
    std::string to;
    std::string field;  // named in the refusal
  };
  // Each row makes one change to a good marker: a value out of range, a character too many, a
  // field given twice, an unknown one, one without its '=', and one left out. The last row takes
  // the separator away with the field, so that what remains is well formed and the refusal can
  // only name "(missing)".
  const row rows[] = {
      {"phase=1", "phase=2", "phase=2"},
      {"slot=3", "slot=-3", "slot=-3"},
      {"supervisor=4242", "supervisor=0", "supervisor=0"},
      {"channel=7", "channel=x", "channel=x"},
      {"shared_size=64", "shared_size=0", "shared_size=0"},
      {"warden=1", "warden=2", "warden=2"},
      {"seed=12345", "seed=12345 ", "seed=12345 "},
      {"first=4,17", "first=4,,17", "first=4,,17"},
      {"phase=1;", "phase=1;phase=1;", "phase=1"},
      {"phase=1;", "colour=red;phase=1;", "colour=red"},
      {"digest=987654321;", "digest;", "digest"},
      {";first=4,17", "", "(missing)"},
  };
  for (const row& r : rows) {
    std::string tampered = good;
    const auto at = tampered.find(r.from);
    // Without this check, a row whose text no longer occurs in the marker would make replace throw
    // instead of naming the row.
    ASSERT_NE(at, std::string::npos) << r.from;
    tampered.replace(at, r.from.size(), r.to);
    const auto read = read_ticket(tampered);
    ASSERT_FALSE(read.has_value()) << tampered;
    EXPECT_EQ(read.error(), "TALLY_WORKER is `" + tampered + "`: its field `" + r.field +
                                "` is not what tally writes there");
  }
}

TEST(WorkerTicket, TheSparesPlaceComesInALineOfItsOwn) {
  worker_ticket place;
  place.slot = 2;
  place.thread_number = 4;
  place.first = {9};
  const std::string line = assignment_line(place);
  ASSERT_EQ(line, "slot=2;thread=4;first=9\n");
  // The spare starts with slot 3, thread 5 and first {4, 17}, all different from the place it is
  // given, so the checks below can tell a replaced field from one left alone.
  worker_ticket spare = full_ticket();
  // The line is written with its newline but read without it, so the last character is cut off.
  ASSERT_TRUE(read_assignment(line.substr(0, line.size() - 1), spare).has_value());
  EXPECT_EQ(spare.slot, 2U);
  EXPECT_EQ(spare.thread_number, 4U);
  EXPECT_EQ(spare.first, std::vector<std::size_t>{9});
  EXPECT_EQ(spare.case_count, 10000U);  // the rest is the spare's own
  // A phase is a proper field of the marker, yet the assignment line takes no field beyond slot,
  // thread and first.
  const auto refused = read_assignment("slot=2;thread=4;first=9;phase=0", spare);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "the spare worker's assignment is `slot=2;thread=4;first=9;phase=0`: its field "
            "`phase=0` is not what tally writes there");
}

TEST(WorkerTicket, TheDigestTellsOtherCasesApart) {
  tally::CaseDescriptor a{};
  a.name = "a";
  tally::CaseDescriptor b{};
  b.name = "b";
  const std::vector<selected_case> ab{{&a, false}, {&b, false}};
  const std::vector<selected_case> ba{{&b, false}, {&a, false}};
  // Same cases in the same order as ab; only the flag of b differs, and that alone must change the
  // digest.
  const std::vector<selected_case> ab_ignored{{&a, false}, {&b, true}};
  const std::vector<selected_case> just_a{{&a, false}};
  EXPECT_EQ(digest_of(ab), digest_of(std::vector<selected_case>(ab)));
  EXPECT_NE(digest_of(ab), digest_of(ba));
  EXPECT_NE(digest_of(ab), digest_of(ab_ignored));
  EXPECT_NE(digest_of(ab), digest_of(just_a));
}

// Null leaves the variable out of the environment altogether, which is not the same as setting it
// to an empty value.
environment with_start(const char* value) {
  std::map<std::string, std::string, std::less<>> values;
  if (value != nullptr) values.emplace("TALLY_WORKER_START", value);
  return environment(std::move(values));
}

TEST(WorkerTicket, TheStartMethodIsChosenOrRefused) {
  using choice = std::optional<worker_start_method>;
  struct row {
    const char* value;
    choice chosen;
  };
  // Unset and "auto" both read as an empty choice, which is a success and not a refusal.
  const row rows[] = {{nullptr, choice()},
                      {"auto", choice()},
                      {"fork", worker_start_method::fork},
                      {"exec", worker_start_method::reexecute}};
  for (const row& r : rows) {
    const auto read = read_start_choice(with_start(r.value));
    ASSERT_TRUE(read.has_value()) << (r.value ? r.value : "(unset)");
    EXPECT_EQ(*read, r.chosen) << (r.value ? r.value : "(unset)");
  }
  // Only the capital letter differs from a good value: the match is case-sensitive.
  const auto refused = read_start_choice(with_start("Exec"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "TALLY_WORKER_START is `Exec`, should be auto, fork or exec.");
  EXPECT_EQ(automatic_start(1), worker_start_method::fork);
  EXPECT_EQ(automatic_start(2), worker_start_method::reexecute);
  // An unknown number is treated like 2, not like 1: forking is chosen only when the number is
  // known to be 1.
  EXPECT_EQ(automatic_start(std::nullopt), worker_start_method::reexecute);
}

}  // namespace
