// The re-executed worker's marker, written by the supervisor and read back by the worker,
// and the choice between forking and re-executing.
#include "execute/worker_start.hpp"

#include <charconv>

#include <fmt/format.h>

namespace tally::detail {
namespace {

// The marker is a list of `key=value` fields separated by `;`, every value a decimal number
// (`first` a comma-separated list, `shuffle` empty for none): nothing in it comes from a
// user, and a worker that reads anything else refuses it.
template <class Number>
bool read_number(std::string_view text, Number& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string marker_assignment(const worker_ticket& t) {
  std::string first;
  for (const std::size_t index : t.first) {
    if (!first.empty()) first += ',';
    first += std::to_string(index);
  }
  return fmt::format(
      "{}=phase={};slot={};thread={};supervisor={};channel={};supervisor_channel={};"
      "capture={};shared={};shared_size={};shuffle={};seed={};cases={};digest={};first={}",
      worker_marker, t.phase, t.slot, t.thread_number, t.supervisor_pid, t.channel_fd,
      t.supervisor_channel_fd, t.capture_fd, t.shared_fd, t.shared_size,
      t.shuffle_seed ? std::to_string(*t.shuffle_seed) : std::string(), t.case_seed,
      t.case_count, t.case_digest, first);
}

expected<worker_ticket, std::string> read_ticket(std::string_view value) {
  worker_ticket t;
  unsigned seen = 0;
  const auto bad = [&](std::string_view field) {
    return unexpected(fmt::format("{} is `{}`: its field `{}` is not what tally writes there",
                                  worker_marker, value, field));
  };
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) return bad(field);
    const std::string_view key = field.substr(0, equals);
    const std::string_view text = field.substr(equals + 1);
    bool ok = true;
    if (key == "phase") {
      ok = read_number(text, t.phase) && t.phase <= 1;
    } else if (key == "slot") {
      ok = read_number(text, t.slot);
    } else if (key == "thread") {
      ok = read_number(text, t.thread_number);
    } else if (key == "supervisor") {
      ok = read_number(text, t.supervisor_pid) && t.supervisor_pid > 0;
    } else if (key == "channel") {
      ok = read_number(text, t.channel_fd) && t.channel_fd >= 0;
    } else if (key == "supervisor_channel") {
      ok = read_number(text, t.supervisor_channel_fd);
    } else if (key == "capture") {
      ok = read_number(text, t.capture_fd);
    } else if (key == "shared") {
      ok = read_number(text, t.shared_fd) && t.shared_fd >= 0;
    } else if (key == "shared_size") {
      ok = read_number(text, t.shared_size) && t.shared_size > 0;
    } else if (key == "shuffle") {
      std::uint64_t seed = 0;
      if (!text.empty()) {
        ok = read_number(text, seed);
        t.shuffle_seed = seed;
      }
    } else if (key == "seed") {
      ok = read_number(text, t.case_seed);
    } else if (key == "cases") {
      ok = read_number(text, t.case_count);
    } else if (key == "digest") {
      ok = read_number(text, t.case_digest);
    } else if (key == "first") {
      for (std::string_view list = text; ok && !list.empty();) {
        const std::size_t comma = list.find(',');
        std::size_t index = 0;
        ok = read_number(list.substr(0, comma), index);
        t.first.push_back(index);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    } else {
      ok = false;
    }
    if (!ok) return bad(field);
    ++seen;
  }
  if (seen != 14) return bad("(missing)");
  return t;
}

std::uint64_t digest_of(std::span<const selected_case> cases) noexcept {
  // FNV-1a over each name, a separator and the ignored flag.
  std::uint64_t hash = 14695981039346656037ULL;
  const auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  };
  for (const selected_case& c : cases) {
    for (const char ch : c.descriptor->name) mix(static_cast<unsigned char>(ch));
    mix(0);
    mix(c.ignored ? 1 : 0);
  }
  return hash;
}

expected<std::optional<worker_start_method>, std::string> read_start_choice(
    const environment& env) {
  const auto value = env.get("TALLY_WORKER_START");
  if (!value || *value == "auto") return std::optional<worker_start_method>();
  if (*value == "fork") return std::optional(worker_start_method::fork);
  if (*value == "exec") return std::optional(worker_start_method::reexecute);
  return unexpected(
      fmt::format("TALLY_WORKER_START is `{}`, should be auto, fork or exec.", *value));
}

worker_start_method automatic_start(std::optional<std::size_t> threads) noexcept {
  return threads && *threads == 1 ? worker_start_method::fork : worker_start_method::reexecute;
}

}  // namespace tally::detail
