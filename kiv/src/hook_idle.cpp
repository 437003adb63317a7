// The Stop hook's steps. The common path (versions equal) opens no database and reads no
// changelog: it scans the perch registry, reads the small sentinel and returns. Only when
// the sentinel must change is the home's lock taken and the sentinel read again under it.
#include "kiv/hook_idle.hpp"

#include <cerrno>
#include <string>

#include "kiv/atomic_file.hpp"
#include "kiv/changelog.hpp"
#include "kiv/diagnostics.hpp"
#include "kiv/file_lock.hpp"
#include "kiv/file_read.hpp"
#include "kiv/payload.hpp"
#include "kiv/perch.hpp"
#include "kiv/semver.hpp"
#include "kiv/sentinel.hpp"
#include "kiv/spool.hpp"
#include "platform/files.hpp"
#include "kiv/version_changelog.hpp"

namespace kiv {
namespace {

constexpr std::string_view command = "hook-idle";

// What the sentinel holds right now.
struct seen_version {
  enum class state { absent, unusable, valid } kind = state::absent;
  semver version;
  std::string problem;  // why it is unusable
  bool is_directory = false;
};

seen_version read_seen_version(const std::filesystem::path& path) {
  seen_version seen;
  auto text = read_file_capped(path, max_sentinel_bytes);
  if (!text) {
    if (text.error().code == read_errc::not_found) return seen;
    seen.kind = seen_version::state::unusable;
    seen.problem = text.error().message();
    seen.is_directory = text.error().code == read_errc::is_directory;
    return seen;
  }
  auto parsed = parse_sentinel(*text);
  if (!parsed) {
    seen.kind = seen_version::state::unusable;
    seen.problem = parsed.error().message();
    return seen;
  }
  seen.kind = seen_version::state::valid;
  seen.version = std::move(*parsed);
  return seen;
}

// The echo-commune step: hands the turn to a live perch's companion by leaving the
// `.more-done` marker in it. Only for a live perch whose companion is registered.
void echo_commune_if_live(const std::filesystem::path& home, const perch& found, std::FILE* err) {
  if (found.mode != "live") return;
  const std::filesystem::path companion = companion_perch_dir(home, found);
  std::error_code ec;
  if (!std::filesystem::is_directory(companion, ec)) return;
  const std::filesystem::path marker = companion / echo_marker_name;
  if (const int failed = platform::create_or_empty(marker); failed != 0) {
    report(err, command, io_error{"create", marker, failed, {}}.message());
  }
}

// Reads the changelog for the step count and the dates; the block is still sent without
// it, counting one step.
changelog load_changelog(const environment& env, std::FILE* err) {
  if (!env.plugin_root) {
    report(err, command, "CLAUDE_PLUGIN_ROOT is not set; counting the update as one step");
    return {};
  }
  auto text = read_file_capped(*env.plugin_root / changelog_file_name, max_changelog_bytes);
  if (!text) {
    report(err, command, text.error().message() + "; counting the update as one step");
    return {};
  }
  return parse_changelog(*text);
}

// Queues the block and then records the new version. The order matters: a failure
// between the two repeats the reminder at the next stop instead of losing it.
hook_outcome emit(const environment& env, const std::filesystem::path& sentinel_path,
                  const perch& found, const seen_version& seen, const semver& running,
                  std::FILE* err, const hook_options& options) {
  const std::string body = version_change_block(load_changelog(env, err), seen.version, running);

  auto db = spool::open(found.dir / spool_file_name, options.busy_timeout);
  if (!db) {
    report(err, command, db.error().message() + "; will retry at the next stop");
    return hook_outcome::failed;
  }
  if (auto queued = db->enqueue(version_change_sender, body); !queued) {
    report(err, command, queued.error().message() + "; will retry at the next stop");
    return hook_outcome::failed;
  }
  if (auto written = write_file_atomically(sentinel_path, render_sentinel(env.running_version));
      !written) {
    report(err, command,
           written.error().message() + "; the reminder was queued and may be queued again");
    return hook_outcome::failed;
  }
  return hook_outcome::emitted;
}

hook_outcome record_running_version(const std::filesystem::path& sentinel_path,
                                    const environment& env, hook_outcome on_success,
                                    std::FILE* err) {
  if (auto written = write_file_atomically(sentinel_path, render_sentinel(env.running_version));
      !written) {
    report(err, command, written.error().message());
    return hook_outcome::failed;
  }
  return on_success;
}

}  // namespace

hook_outcome run_hook_idle(const environment& env, int payload_fd, std::FILE* err,
                           const hook_options& options) {
  if (env.echo_commune_child) return hook_outcome::guarded;

  auto text = read_fd_capped(payload_fd, max_payload_bytes, "standard input");
  if (!text) {
    report(err, command,
           text.error().code == read_errc::too_large
               ? payload_error{payload_errc::too_large, {}}.message()
               : text.error().message());
    return hook_outcome::bad_input;
  }
  auto payload = parse_payload(*text);
  if (!payload) {
    report(err, command, payload.error().message());
    return hook_outcome::bad_input;
  }
  if (payload->stop_hook_active) return hook_outcome::guarded;
  if (!payload->session_id || payload->session_id->empty()) return hook_outcome::no_perch;

  if (!env.home) {
    report(err, command, "neither QRN_HOME nor HOME is set; nothing to do");
    return hook_outcome::bad_input;
  }
  const std::filesystem::path& home = *env.home;
  perch_scan scan = find_perch(home, *payload->session_id);
  for (const auto& problem : scan.problems) report(err, command, problem.message());
  if (!scan.match) return hook_outcome::no_perch;
  const perch& found = *scan.match;

  auto running = parse_semver(env.running_version);
  if (!running) {
    report(err, command, "running version: " + running.error().message());
    return hook_outcome::bad_input;
  }

  const std::filesystem::path sentinel_path = home / sentinel_file_name;
  seen_version seen = read_seen_version(sentinel_path);
  if (seen.kind == seen_version::state::valid && compare(seen.version, *running) == 0) {
    echo_commune_if_live(home, found, err);
    return hook_outcome::unchanged;
  }

  // Check-and-emit under the lock: of several hooks that saw the old version, the first
  // queues the message and the others find the sentinel already rewritten.
  auto lock = file_lock::acquire(home / hook_lock_file_name, options.lock_patience);
  if (!lock) {
    report(err, command, lock.error().message());
    return hook_outcome::failed;
  }
  seen = read_seen_version(sentinel_path);

  hook_outcome outcome = hook_outcome::unchanged;
  switch (seen.kind) {
    case seen_version::state::absent:
      outcome = record_running_version(sentinel_path, env, hook_outcome::first_install, err);
      break;
    case seen_version::state::unusable:
      if (seen.is_directory) {
        report(err, command, display_path(sentinel_path) + " is a directory; leaving it alone");
        return hook_outcome::failed;
      }
      report(err, command, seen.problem + "; recording " + env.running_version + " instead");
      outcome = record_running_version(sentinel_path, env, hook_outcome::first_install, err);
      break;
    case seen_version::state::valid: {
      const auto order = compare(seen.version, *running);
      if (order < 0) return emit(env, sentinel_path, found, seen, *running, err, options);
      if (order > 0) {
        outcome = record_running_version(sentinel_path, env, hook_outcome::downgraded, err);
      }
      break;
    }
  }
  if (outcome != hook_outcome::failed) echo_commune_if_live(home, found, err);
  return outcome;
}

}  // namespace kiv
