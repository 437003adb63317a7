// The re-executed worker's marker, written by the supervisor and read back by the worker,
// and the choice between forking and re-executing.
#include "execute/worker_start.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

namespace tally::detail {
namespace {

// The marker is a list of `key=value` fields separated by `;`, every value a decimal number
// (`first` a comma-separated list, `shuffle` empty for none): nothing in it comes from a
// user, and a worker that reads anything else refuses it.
template <class Number>
bool read_number(std::string_view text, Number& out) {
  // `from_chars` skips no leading spaces and reports a value too large for the type as an error.
  // Comparing `end` with the end of the text also refuses trailing bytes, so "12x" fails although
  // 12 was read.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Sets the field `key` of `t` from `text`; false for an unknown key or a bad value.
bool apply_field(std::string_view key, std::string_view text, worker_ticket& t) {
  if (key == "phase") return read_number(text, t.phase) && t.phase <= 1;
  if (key == "slot") return read_number(text, t.slot);
  if (key == "thread") return read_number(text, t.thread_number);
  if (key == "supervisor") return read_number(text, t.supervisor_pid) && t.supervisor_pid > 0;
  if (key == "channel") return read_number(text, t.channel_fd) && t.channel_fd >= 0;
  // This field, `capture` and `assignment` have no lower bound because -1 is a meaningful value in
  // the ticket, unlike the descriptors checked against 0.
  if (key == "supervisor_channel") return read_number(text, t.supervisor_channel_fd);
  if (key == "capture") return read_number(text, t.capture_fd);
  if (key == "shared") return read_number(text, t.shared_fd) && t.shared_fd >= 0;
  if (key == "shared_size") return read_number(text, t.shared_size) && t.shared_size > 0;
  if (key == "assignment") return read_number(text, t.assignment_fd);
  if (key == "warden") {
    // Read through an unsigned number, since `from_chars` has no overload for bool; only 0 and 1
    // are accepted.
    unsigned flag = 0;
    if (!read_number(text, flag) || flag > 1) return false;
    t.warden = flag == 1;
    return true;
  }
  if (key == "seed") return read_number(text, t.case_seed);
  if (key == "cases") return read_number(text, t.case_count);
  if (key == "digest") return read_number(text, t.case_digest);
  if (key == "shuffle") {
    // An empty value leaves the seed unset, which differs from "0", a seed of zero.
    if (text.empty()) return true;
    return read_number(text, t.shuffle_seed.emplace());
  }
  if (key == "first") {
    // The list replaces an earlier one instead of adding to it, which matters when read_assignment
    // fills a ticket that already holds cases.
    t.first.clear();
    // Takes one index per round: "4,7" yields 4 and leaves "7", then yields 7 and leaves nothing.
    // An empty text skips the loop and gives an empty list.
    for (std::string_view list = text; !list.empty();) {
      const std::size_t comma = list.find(',');
      std::size_t index = 0;
      if (!read_number(list.substr(0, comma), index)) return false;
      t.first.push_back(index);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return true;
  }
  return false;
}

// Reads `fields` into `t`, accepting only the keys `allowed` holds, each once and all of
// them. The error names the first field that is not what tally writes.
expected<void, std::string> read_fields(std::string_view what, std::string_view fields,
                                        std::span<const std::string_view> allowed,
                                        worker_ticket& t) {
  const auto bad = [&](std::string_view field) {
    return unexpected(fmt::format("{} is `{}`: its field `{}` is not what tally writes there",
                                  what, fields, field));
  };
  // Runs parallel to `allowed`: entry i records whether key i has been read.
  std::vector<bool> seen(allowed.size(), false);
  for (std::string_view rest = fields; !rest.empty();) {
    const std::size_t end = rest.find(';');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) return bad(field);
    const std::string_view key = field.substr(0, equals);
    // The key is looked up in `allowed` before apply_field sees it. apply_field knows every ticket
    // key, so this lookup is what stops an assignment line from changing a descriptor or a seed.
    const auto known = std::find(allowed.begin(), allowed.end(), key);
    if (known == allowed.end()) return bad(field);
    const auto index = static_cast<std::size_t>(known - allowed.begin());
    // The duplicate test comes first, so a repeated key is refused before it can overwrite the
    // value already read. Fields applied before a bad one stay in `t`.
    if (seen[index] || !apply_field(key, field.substr(equals + 1), t)) return bad(field);
    seen[index] = true;
  }
  // A key with nothing to say must still be present, as in `shuffle=` or `first=`.
  if (std::find(seen.begin(), seen.end(), false) != seen.end()) return bad("(missing)");
  return {};
}

// These keys must match those written by marker_assignment and handled by apply_field; their order
// is free. The array size must match too: a surplus element would be an empty key that is never
// seen, so every marker would be refused.
constexpr std::array<std::string_view, 16> marker_fields{
    "phase",  "slot",        "thread",     "supervisor", "channel",
    "supervisor_channel", "capture", "shared", "shared_size", "assignment", "warden",
    "shuffle", "seed",       "cases",      "digest",     "first"};
constexpr std::array<std::string_view, 3> assignment_fields{"slot", "thread", "first"};

// Indices 4 and 7 become "4,7", and no indices become an empty string, the two forms apply_field
// reads back for `first`.
std::string index_list(const std::vector<std::size_t>& indices) {
  std::string list;
  for (const std::size_t index : indices) {
    if (!list.empty()) list += ',';
    list += std::to_string(index);
  }
  return list;
}

}  // namespace

// The ticket's fields are written under the keys in `marker_fields`; a key added on one side alone
// makes read_ticket fail.
std::string marker_assignment(const worker_ticket& t) {
  return fmt::format(
      "{}=phase={};slot={};thread={};supervisor={};channel={};supervisor_channel={};"
      "capture={};shared={};shared_size={};assignment={};warden={};shuffle={};seed={};"
      "cases={};digest={};first={}",
      worker_marker, t.phase, t.slot, t.thread_number, t.supervisor_pid, t.channel_fd,
      t.supervisor_channel_fd, t.capture_fd, t.shared_fd, t.shared_size, t.assignment_fd,
      t.warden ? 1 : 0,
      t.shuffle_seed ? std::to_string(*t.shuffle_seed) : std::string(), t.case_seed,
      t.case_count, t.case_digest, index_list(t.first));
}

// Fills a fresh ticket and drops it on error, so a caller never gets a half-read one.
expected<worker_ticket, std::string> read_ticket(std::string_view value) {
  worker_ticket t;
  if (auto read = read_fields(worker_marker, value, marker_fields, t); !read) {
    return unexpected(std::move(read.error()));
  }
  return t;
}

// The newline must be stripped before read_assignment: `first` comes last, and its number parser
// would refuse the extra byte.
std::string assignment_line(const worker_ticket& t) {
  return fmt::format("slot={};thread={};first={}\n", t.slot, t.thread_number,
                     index_list(t.first));
}

// Changes only the slot, thread number and first cases, leaving the rest of the ticket as it was.
// After an error some of the three may already be changed.
expected<void, std::string> read_assignment(std::string_view line, worker_ticket& t) {
  return read_fields("the spare worker's assignment", line, assignment_fields, t);
}

std::uint64_t digest_of(std::span<const selected_case> cases) noexcept {
  // FNV-1a over each name, a separator and the ignored flag.
  std::uint64_t hash = 14695981039346656037ULL;
  // The unsigned multiplication wraps modulo 2^64, as the hash intends. Each step depends on the
  // previous hash, so the order of the cases counts as well as their names.
  const auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  };
  for (const selected_case& c : cases) {
    for (const char ch : c.descriptor->name) mix(static_cast<unsigned char>(ch));
    // Marks where the name ends, so that its last bytes and the flag do not run together.
    mix(0);
    mix(c.ignored ? 1 : 0);
  }
  return hash;
}

expected<std::optional<worker_start_method>, std::string> read_start_choice(
    const environment& env) {
  const auto value = env.get("TALLY_WORKER_START");
  // Success with an empty optional means `auto`: the choice is left open, for automatic_start to
  // make from the thread count. A refused value takes the error side instead.
  if (!value || *value == "auto") return std::optional<worker_start_method>();
  if (*value == "fork") return std::optional(worker_start_method::fork);
  if (*value == "exec") return std::optional(worker_start_method::reexecute);
  return unexpected(
      fmt::format("TALLY_WORKER_START is `{}`, should be auto, fork or exec.", *value));
}

worker_start_method automatic_start(std::optional<std::size_t> threads) noexcept {
  // An unknown count is treated like several threads. A forked child has only the thread that
  // called fork, so a lock another thread held at that moment would stay locked in it for good.
  return threads && *threads == 1 ? worker_start_method::fork : worker_start_method::reexecute;
}

}  // namespace tally::detail
