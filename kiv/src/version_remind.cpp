// The reminder command: validate, lock, write. A malformed version is refused before
// anything on disk is touched.
#include "kiv/version_remind.hpp"

#include <chrono>
#include <string>

#include "kiv/atomic_file.hpp"
#include "kiv/diagnostics.hpp"
#include "kiv/file_lock.hpp"
#include "kiv/hook_idle.hpp"
#include "kiv/semver.hpp"
#include "kiv/sentinel.hpp"

namespace kiv {
namespace {
// Stores a given version as the last one seen. The checks run from cheapest to costliest: argument
// count, version syntax, home directory, then the lock, and only under the lock is the sentinel
// replaced. Each failure writes a diagnostic to err and returns at once, with wrong usage kept
// apart from other failures by its own return value.
constexpr std::string_view command = "version-remind";
constexpr std::chrono::milliseconds lock_patience{10000};
}  // namespace

const std::string_view version_remind_usage =
    "usage: kiv version-remind VERSION\n"
    "  Record VERSION (a semantic version, semver 2.0.0) as the last-seen version in\n"
    "  $QRN_HOME/last-seen-version.json. An older VERSION makes the next stop remind the\n"
    "  agent of the update again.\n";

int run_version_remind(const environment& env, std::span<const std::string_view> args,
                       std::FILE* out, std::FILE* err) {
  // Help is recognised only as the sole argument; "--help 1.2.3" falls through to the count error.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fwrite(version_remind_usage.data(), 1, version_remind_usage.size(), out);
    return remind_ok;
  }
  if (args.size() != 1) {
    report(err, command, args.empty() ? "missing the VERSION argument"
                                      : "expected one VERSION argument, got " +
                                            std::to_string(args.size()));
    std::fwrite(version_remind_usage.data(), 1, version_remind_usage.size(), err);
    return remind_usage;
  }
  const std::string_view version = args[0];
  // Parsing serves only as a check. The text written later is the argument itself, build metadata
  // included.
  if (auto parsed = parse_semver(version); !parsed) {
    report(err, command, parsed.error().message());
    return remind_failed;
  }
  if (!env.home) {
    report(err, command, "neither QRN_HOME nor HOME is set");
    return remind_failed;
  }
  // Held in a named local so that it outlives the write below; a temporary would be gone before
  // the write began.
  auto lock = file_lock::acquire(*env.home / hook_lock_file_name, lock_patience);
  if (!lock) {
    report(err, command, lock.error().message());
    return remind_failed;
  }
  if (auto written = write_file_atomically(*env.home / sentinel_file_name, render_sentinel(version));
      !written) {
    report(err, command, written.error().message());
    return remind_failed;
  }
  return remind_ok;
}

}  // namespace kiv
