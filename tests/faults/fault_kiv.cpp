// fault_kiv: a small, self-contained stand-in for kiv that the suite's own tests run in its
// place. Without KIV_FAULT it keeps kiv's contract (hook-idle, version-remind); with
// KIV_FAULT naming a fault of the catalogue it misbehaves in exactly that one way, so that
// the fault table can show which case catches which misbehaviour, and with which text.
// With KIV_FAULT_STAMPS naming a file, every run appends "START END PID PPID" (monotonic ns;
// the parent is the suite process, or its worker process, that ran the tool).
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/block.hpp"
#include "src/fault.hpp"

namespace fs = std::filesystem;
using faults::fault;

namespace {

// Exit status for a broken test set-up (unknown fault, I/O error of the double itself), kept
// apart from every status a fault produces on purpose.
constexpr int internal_error_status = 70;

// The clock is shared by all processes of the machine, so stamps of different runs can be compared
// to see whether they overlapped. 2 s and 5 ns give 2000000005.
std::uint64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// The fallback stands in for an unset variable only; one that is set but empty yields the empty
// string.
std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::move(fallback);
}

void write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a reader that went away is the suite's business, not ours
    }
    // A write to a pipe may take only part of the bytes; the loop goes on with the rest until
    // nothing is left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Appends one stamp line when the run ends normally; a run killed by a signal leaves none.
class stamp_recorder {
 public:
  // The start time is taken when the object is built, so main builds it before anything else.
  stamp_recorder() : start_(monotonic_ns()), path_(env_or("KIV_FAULT_STAMPS", "")) {}
  stamp_recorder(const stamp_recorder&) = delete;
  stamp_recorder& operator=(const stamp_recorder&) = delete;
  ~stamp_recorder() {
    if (path_.empty()) return;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // A stamp file that cannot be opened is passed over in silence, so that stamping does not
    // change the exit status of the run.
    if (fd < 0) return;
    // One write of one short line: O_APPEND keeps concurrent writers from interleaving.
    write_fd(fd, std::to_string(start_) + " " + std::to_string(monotonic_ns()) + " " +
                     std::to_string(::getpid()) + " " + std::to_string(::getppid()) + "\n");
    ::close(fd);
  }

 private:
  std::uint64_t start_;
  std::string path_;
};

// Reads until the writer closes its end; a read error other than EINTR also ends the loop and
// returns what has arrived so far.
std::string read_stdin() {
  std::string bytes;
  std::array<char, 65536> buffer{};
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Nothing means the file could not be opened, while an empty file gives an empty string.
// read_sentinel relies on the difference: the first is an absent sentinel, the second one that is
// not JSON.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffered bytes, so the check that follows also sees a write that failed
  // only then. The exception ends in main as internal_error_status.
  out.close();
  if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
}

// No blanks anywhere: version 1.2.0 gives {"version":"1.2.0"}. The JSON library does the quoting
// and escaping, and throws on text that is not valid UTF-8.
std::string compact_sentinel(std::string_view version) {
  return "{\"version\":" + nlohmann::json(std::string(version)).dump() + "}";
}

// ---- spool -------------------------------------------------------------------------------

struct db_closer {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct stmt_finalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

// SQLite stores a blob as a blob even in a column declared TEXT, so the two kinds hold the same
// bytes but differ in the type a reader finds.
enum class body_storage : std::uint8_t { text, blob };

// Appends one row per entry of `bodies` to the spool at `path`, creating the table on demand.
void queue_rows(const fs::path& path, std::string_view from_id,
                const std::vector<std::string>& bodies, body_storage storage) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
  // SQLite usually hands out a handle even when opening fails, and it must be closed all the same,
  // so it gets its owner before the result is checked.
  std::unique_ptr<sqlite3, db_closer> db(raw);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot open spool " + path.string());
  if (sqlite3_exec(db.get(),
                   "CREATE TABLE IF NOT EXISTS messages("
                   "id INTEGER PRIMARY KEY, from_id TEXT, body TEXT)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot create table: ") + sqlite3_errmsg(db.get()));
  }
  sqlite3_stmt* raw_stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), "INSERT INTO messages(from_id, body) VALUES(?1, ?2)", -1,
                         &raw_stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot prepare insert: ") + sqlite3_errmsg(db.get()));
  }
  // Declared after the database owner, hence finalized before the connection is closed.
  std::unique_ptr<sqlite3_stmt, stmt_finalizer> stmt(raw_stmt);
  for (const auto& body : bodies) {
    // A statement that has been stepped must be reset before it can be bound again; on the first
    // pass this does nothing. No transaction is opened, so each row is committed by itself and
    // stays if a later one fails.
    sqlite3_reset(stmt.get());
    sqlite3_bind_text(stmt.get(), 1, from_id.data(), static_cast<int>(from_id.size()),
                      SQLITE_TRANSIENT);
    if (storage == body_storage::blob) {
      sqlite3_bind_blob(stmt.get(), 2, body.data(), static_cast<int>(body.size()),
                        SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_text(stmt.get(), 2, body.data(), static_cast<int>(body.size()),
                        SQLITE_TRANSIENT);
    }
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
      throw std::runtime_error(std::string("cannot insert: ") + sqlite3_errmsg(db.get()));
    }
  }
}

// ---- perches -----------------------------------------------------------------------------

struct perch {
  fs::path dir;
  // The directory's name when info.json gives no string for it.
  std::string kiv_id;
  // Empty when info.json gives none; "live" is the one value the code acts on.
  std::string mode;
};

// The perch whose info.json names `session_id`; unreadable registrations are passed over.
std::optional<perch> find_perch(const fs::path& home, const std::string& session_id) {
  // With an error code in place of exceptions, a home without a nestwick directory simply skips
  // the loop, and the result is no perch.
  std::error_code ec;
  for (fs::directory_iterator it(home / "nestwick", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    const auto text = read_file(it->path() / "info.json");
    if (!text) continue;
    // Parsing without exceptions turns broken JSON into a discarded value, which is no object and
    // is skipped by the next check.
    const auto info = nlohmann::json::parse(*text, nullptr, false);
    if (!info.is_object()) continue;
    const auto sid = info.find("session_id");
    // The type is tested before the value is fetched, because fetching a string from a number or
    // null would throw.
    if (sid == info.end() || !sid->is_string() || sid->get<std::string>() != session_id) continue;
    perch found{it->path(), it->path().filename().string(), ""};
    if (auto id = info.find("kiv_id"); id != info.end() && id->is_string()) {
      found.kiv_id = id->get<std::string>();
    }
    if (auto mode = info.find("mode"); mode != info.end() && mode->is_string()) {
      found.mode = mode->get<std::string>();
    }
    return found;
  }
  return std::nullopt;
}

// The echo-commune step: a live perch hands the turn to its companion, marked by .more-done.
void echo_commune_step(const fs::path& home, const perch& p) {
  if (p.mode != "live") return;
  const fs::path companion = home / "nestwick" / (p.kiv_id + "-psyche");
  // The companion is not created here: for kiv_id "abc" the mark goes to
  // nestwick/abc-psyche/.more-done, and only if that directory exists.
  if (fs::is_directory(companion)) write_file(companion / ".more-done", "");
}

// ---- sentinel ----------------------------------------------------------------------------

enum class sentinel_kind : std::uint8_t { absent, not_json, bad_version, version };

struct sentinel_state {
  sentinel_kind kind = sentinel_kind::absent;
  std::string raw;      // the whole file
  std::string version;  // the "version" member when it is a string
};

// Sorts the file into one of four kinds. Text that does not parse is not_json; {"version":3} or a
// bare list is bad_version with an empty version; a string that parse_dotted refuses is
// bad_version too, but its text is kept for malformed_as_version.
sentinel_state read_sentinel(const fs::path& path) {
  sentinel_state state;
  const auto text = read_file(path);
  if (!text) return state;
  state.raw = *text;
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) {
    state.kind = sentinel_kind::not_json;
    return state;
  }
  state.kind = sentinel_kind::bad_version;
  if (doc.is_object()) {
    if (auto v = doc.find("version"); v != doc.end() && v->is_string()) {
      state.version = v->get<std::string>();
      // The kind version thus promises that parse_dotted accepts the stored text; work and
      // version_remind dereference its result on that promise.
      if (faults::parse_dotted(state.version)) state.kind = sentinel_kind::version;
    }
  }
  return state;
}

// ---- hook-idle ---------------------------------------------------------------------------

void print_stdout_fault(fault f) {
  switch (f) {
    case fault::stdout_whitespace:
      // The 25 characters with the White_Space property, in UTF-8.
      write_fd(STDOUT_FILENO,
               "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
               "\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000");
      break;
    case fault::stdout_zero_width_space: write_fd(STDOUT_FILENO, "\u200B"); break;
    // The byte FF occurs nowhere in valid UTF-8.
    case fault::stdout_invalid_utf8: write_fd(STDOUT_FILENO, "f\xFFo"); break;
    default: break;
  }
}

// Runs the hook once: the constructor takes its settings from the environment, run reads the
// payload and settles the exit status, and work decides between three endings, namely guarded, a
// silent sentinel update with the echo-commune step, and emit.
class hook_idle {
 public:
  explicit hook_idle(fault f)
      : fault_(f),
        home_(env_or("QRN_HOME", env_or("HOME", "."))),
        plugin_root_(env_or("CLAUDE_PLUGIN_ROOT", home_.string())),
        version_(env_or("QRN_OVERRIDE_PKG_VERSION", "0.0.0")),
        sentinel_path_(home_ / "last-seen-version.json") {}

  int run() {
    // Leaves before the payload is read, so the suite is left writing to a pipe that nobody reads.
    if (is(fault::exit_without_reading)) {
      ::close(STDIN_FILENO);
      return 0;
    }
    // Input that is not JSON is no error here: work finds no object in it, keeps an empty session
    // id and so finds no perch.
    const auto payload = nlohmann::json::parse(read_stdin(), nullptr, false);
    // Printed before work looks at its guards, so these faults show on guarded runs as well.
    print_stdout_fault(fault_);
    work(payload);
    // Comes after work, so the files and rows of a normal run are there although the status is 3.
    if (is(fault::exit_nonzero)) {
      write_fd(STDERR_FILENO, "kiv: simulated failure\n");
      return 3;
    }
    return status_;
  }

 private:
  [[nodiscard]] bool is(fault f) const { return fault_ == f; }

  void work(const nlohmann::json& payload) {
    std::string session_id;
    bool stop_hook_active = false;
    if (payload.is_object()) {
      if (auto sid = payload.find("session_id"); sid != payload.end() && sid->is_string()) {
        session_id = sid->get<std::string>();
      }
      if (auto active = payload.find("stop_hook_active");
          active != payload.end() && active->is_boolean()) {
        stop_hook_active = active->get<bool>();
      }
    }

    // Guards: nothing is written, the sentinel least of all.
    if (env_or("KIV_ECHO_COMMUNE", "") == "1" && !is(fault::ignore_echo_commune_guard)) {
      return guarded();
    }
    if (stop_hook_active && !is(fault::ignore_stop_hook_active)) return guarded();
    std::optional<perch> target;
    // An empty id is not looked up, since it would match a registration whose session_id is an
    // empty string.
    if (!session_id.empty()) target = find_perch(home_, session_id);
    if (!target) {
      if (!is(fault::ignore_missing_perch) && !is(fault::missing_perch_name_not_utf8)) {
        if (is(fault::stray_entries_without_perch)) leave_stray_entries();
        return guarded();
      }
      const std::string name =
          is(fault::missing_perch_name_not_utf8) ? std::string("stray-\xFF") : "default";
      // These two faults make up a perch and go on as if it had been registered. Its mode is not
      // "live", so echo_commune_step does nothing for it.
      target = perch{home_ / "nestwick" / name, name, "listen"};
      fs::create_directories(target->dir);
    }

    const sentinel_state sentinel = read_sentinel(sentinel_path_);
    switch (sentinel.kind) {
      case sentinel_kind::absent:
        if (is(fault::first_install_emits)) return emit(*target, "0.0.0");
        // Records 0.0.0 whatever version is running, so a later run with a higher version takes
        // this install for an upgrade.
        if (is(fault::first_install_builtin_version)) {
          write_file(sentinel_path_, compact_sentinel("0.0.0"));
        } else if (!is(fault::first_install_no_sentinel)) {
          write_file(sentinel_path_, compact_sentinel(version_));
        }
        return echo_commune_step(home_, *target);
      case sentinel_kind::not_json:
        // The malformed faults act on both kinds of bad sentinel, the garbage faults only on text
        // that is not JSON; hence the pairs here and the single tests under bad_version.
        if (is(fault::malformed_kept) || is(fault::garbage_kept)) return echo_commune_step(home_, *target);
        if (is(fault::malformed_deleted) || is(fault::garbage_deleted)) {
          fs::remove(sentinel_path_);
          return echo_commune_step(home_, *target);
        }
        if (is(fault::garbage_emits)) return emit(*target, "0.0.0");
        // Only the status changes; the sentinel is still rewritten below, and run returns the 1 at
        // the end.
        if (is(fault::garbage_exit_nonzero)) status_ = 1;
        if (is(fault::garbage_warning_on_stdout)) {
          write_fd(STDOUT_FILENO, "warning: last-seen-version.json is not JSON; starting over\n");
        }
        rewrite_malformed(sentinel, is(fault::malformed_retained) || is(fault::garbage_retained));
        return echo_commune_step(home_, *target);
      case sentinel_kind::bad_version:
        if (is(fault::malformed_kept)) return echo_commune_step(home_, *target);
        if (is(fault::malformed_deleted)) {
          fs::remove(sentinel_path_);
          return echo_commune_step(home_, *target);
        }
        // The text may be empty here, when the member was absent or not a string.
        if (is(fault::malformed_as_version)) return emit(*target, sentinel.version);
        rewrite_malformed(sentinel, is(fault::malformed_retained));
        return echo_commune_step(home_, *target);
      case sentinel_kind::version: break;
    }

    const auto old_v = *faults::parse_dotted(sentinel.version);
    // Empty when the running version cannot be parsed. Both comparisons are then skipped, and the
    // version is written to the sentinel as it stands, without a block.
    const auto new_v = faults::parse_dotted(version_);
    if (new_v && old_v < *new_v) return emit(*target, sentinel.version);
    if (new_v && old_v == *new_v) {
      if (is(fault::equal_emits)) return emit(*target, sentinel.version);
      if (is(fault::equal_deletes_sentinel)) {
        fs::remove(sentinel_path_);
      } else if (is(fault::equal_rewritten_spaced)) {
        // The same JSON value as the compact form with one blank after the colon, so a comparison
        // of parsed values misses the change and one of bytes finds it.
        write_file(sentinel_path_, "{\"version\": " + nlohmann::json(version_).dump() + "}");
      } else if (is(fault::equal_rewritten_same)) {
        // When the sentinel was already compact, its bytes stay the same and only a look at the
        // file itself, such as its modification time, can tell that it was written.
        write_file(sentinel_path_, compact_sentinel(version_));
      }
      return echo_commune_step(home_, *target);
    }
    // A sentinel newer than the running version (a downgrade): record it silently.
    write_file(sentinel_path_, compact_sentinel(version_));
    echo_commune_step(home_, *target);
  }

  void guarded() {
    if (is(fault::guard_writes_sentinel)) write_file(sentinel_path_, compact_sentinel(version_));
    if (is(fault::guard_deletes_sentinel)) fs::remove(sentinel_path_);
  }

  void leave_stray_entries() {
    const fs::path nestwick = home_ / "nestwick";
    fs::create_directories(nestwick / "empty-perch");
    write_file(nestwick / "notes.txt", "not a perch\n");
    fs::create_directories(nestwick / "near-miss");
    // The blank at the end of the sender is meant: it differs from the "version-change" that emit
    // queues by that one character, and the row lies in a directory without an info.json.
    queue_rows(nestwick / "near-miss" / "spool.db", "version-change ", {"near miss"},
               body_storage::text);
  }

  void rewrite_malformed(const sentinel_state& sentinel, bool retain_old) {
    if (!retain_old) return write_file(sentinel_path_, compact_sentinel(version_));
    // The old file goes in whole as a JSON string: "oops" under version 1.2.0 becomes
    // {"version":"1.2.0","previous":"oops"}.
    write_file(sentinel_path_, "{\"version\":" + nlohmann::json(version_).dump() +
                                   ",\"previous\":" + nlohmann::json(sentinel.raw).dump() + "}");
  }

  // Builds the block from the changelog, delivers it, then updates the sentinel. A missing
  // changelog counts as an empty one, and a version that cannot be parsed counts as a default
  // dotted_version for the steps, while the block still gets its original text.
  void emit(const perch& target, const std::string& old_version) {
    const auto changelog = read_file(fs::path(plugin_root_) / "CHANGELOG.md").value_or("");
    const auto entries = faults::parse_changelog(changelog);
    const auto old_v = faults::parse_dotted(old_version).value_or(faults::dotted_version{});
    const auto new_v = faults::parse_dotted(version_).value_or(faults::dotted_version{});
    const faults::transition t{
        .old_version = old_version,
        .new_version = version_,
        .raw_steps = faults::count_steps(entries, old_v, new_v, faults::step_bounds_for(fault_)),
        .old_date = faults::date_of(entries, old_version),
        .new_date = faults::date_of(entries, version_),
        .plugin_root = plugin_root_,
    };
    const std::string body = faults::render_block(t, faults::block_options_for(fault_));

    if (is(fault::block_on_stdout)) {
      write_fd(STDOUT_FILENO, body);
    } else {
      const fs::path spool = is(fault::spool_in_home) ? home_ / "spool.db" : target.dir / "spool.db";
      std::vector<std::string> bodies{body};
      if (is(fault::two_rows)) bodies.push_back(body);
      queue_rows(spool, "version-change", bodies,
                 is(fault::body_blob) ? body_storage::blob : body_storage::text);
    }

    // The sentinel changes only after the rows are queued: if queue_rows throws, the old version
    // stays recorded and the next run emits the block again.
    if (is(fault::sentinel_deleted_after_emit)) {
      fs::remove(sentinel_path_);
    } else if (!is(fault::sentinel_not_rewritten)) {
      write_file(sentinel_path_, compact_sentinel(version_));
    }

    // A fired block ends the hook: the echo-commune step must not follow.
    if (is(fault::more_done_in_companion)) echo_commune_step(home_, target);
    if (is(fault::more_done_in_live_perch)) write_file(target.dir / ".more-done", "");
    if (is(fault::more_done_directory)) {
      // Unlike echo_commune_step, this creates the companion too if it is absent, and whatever the
      // perch's mode.
      fs::create_directories(home_ / "nestwick" / (target.kiv_id + "-psyche") / ".more-done");
    }
  }

  fault fault_;
  int status_ = 0;
  // Members are initialised in the order of their declaration, and both plugin_root_ and
  // sentinel_path_ are computed from home_, so it has to stay above them.
  fs::path home_;
  std::string plugin_root_;
  std::string version_;
  fs::path sentinel_path_;
};

// ---- version-remind ----------------------------------------------------------------------

bool is_semver(const std::string& text) {
  // Semantic Versioning 2.0.0: core, optional pre-release, optional build metadata.
  static const std::regex grammar(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  // The whole text must match: 1.2.3-rc.1+build5 passes, while 1.2, 01.2.3 and 1.0.0-01 fail, the
  // last two for a number with a leading zero.
  return std::regex_match(text, grammar);
}

// Checks the argument, then writes it to the sentinel. Only the first argument counts; further
// ones are ignored.
int version_remind(fault f, const std::vector<std::string>& args) {
  // The same lookup as in hook_idle, so that the version written here is the one the hook reads
  // next.
  const fs::path home = env_or("QRN_HOME", env_or("HOME", "."));
  const fs::path sentinel_path = home / "last-seen-version.json";
  constexpr std::string_view usage = "usage: kiv version-remind VERSION\n";

  if (args.empty()) {
    switch (f) {
      case fault::remind_missing_arg_exit_0: write_fd(STDERR_FILENO, usage); return 0;
      case fault::remind_missing_arg_silent: return 2;
      case fault::remind_missing_arg_exit_1_blank: write_fd(STDERR_FILENO, " "); return 1;
      default:
        write_fd(STDERR_FILENO, std::string(usage) + "error: the VERSION argument is missing\n");
        return 2;
    }
  }

  const std::string& version = args.front();
  if (!is_semver(version)) {
    // Quoted as JSON, so a line break or quote in the argument appears escaped and the message
    // stays on one line.
    const std::string quoted = nlohmann::json(version).dump();
    switch (f) {
      case fault::remind_no_semver_word:
        write_fd(STDERR_FILENO, "error: " + quoted + " is not a valid version\n");
        return 1;
      case fault::remind_semver_mixed_case:
        write_fd(STDERR_FILENO, "error: " + quoted + " is not a valid SemVer version\n");
        return 1;
      // Breaks out instead of returning: after the forbidden write, the refusal itself is the
      // normal one, with its usual text and status 1.
      case fault::remind_writes_on_refusal:
        write_file(sentinel_path, compact_sentinel(version));
        break;
      default: break;
    }
    write_fd(STDERR_FILENO, "error: " + quoted + " is not a valid semver version\n");
    if (f == fault::remind_malformed_exit_2) return 2;
    if (f == fault::remind_malformed_exit_0) return 0;
    return 1;
  }

  if (f == fault::remind_not_written) return 0;
  if (f == fault::remind_sentinel_deleted) {
    fs::remove(sentinel_path);
    return 0;
  }
  if (f == fault::remind_rollback_refused) {
    const auto stored = read_sentinel(sentinel_path);
    const auto wanted = faults::parse_dotted(version);
    // Refuses only when both versions can be compared; with an absent or malformed sentinel the
    // new version is written as usual.
    if (stored.kind == sentinel_kind::version && wanted &&
        *wanted < *faults::parse_dotted(stored.version)) {
      write_fd(STDERR_FILENO, "error: refusing to roll back from " + stored.version + "\n");
      return 1;
    }
  }
  if (f == fault::remind_blank_after_colon) {
    write_file(sentinel_path, "{\"version\": " + nlohmann::json(version).dump() + "}");
  } else {
    write_file(sentinel_path, compact_sentinel(version));
  }
  return 0;
}

// Starts a process that outlives the tool with its stdout and stderr, and records its pid in
// "<stamp file>.grandchildren" so that the test can end it.
void leave_grandchild() {
  // The child inherits the tool's stdout and stderr, so a suite that reads them to their end waits
  // for the child, up to 20 seconds, although the tool has exited. The child leaves by _exit,
  // which runs no destructors and so adds no stamp line.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::sleep(20);
    ::_exit(0);
  }
  const std::string stamps = env_or("KIV_FAULT_STAMPS", "");
  // A failed fork returns -1, which must not be recorded as a pid to end.
  if (pid > 0 && !stamps.empty()) {
    const int fd = ::open((stamps + ".grandchildren").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      write_fd(fd, std::to_string(pid) + "\n");
      ::close(fd);
    }
  }
}

// Misbehaviour shared by every command, acted out before the command starts.
void before_command(fault f) {
  if (f == fault::stderr_chatter) write_fd(STDERR_FILENO, "kiv: chatter on stderr\n");
  if (f == fault::flood_before_reading) {
    // Far more than a pipe holds: the suite must drain both streams while it writes stdin.
    const std::string blanks(1 << 16, ' ');
    const std::string noise(1 << 16, 'e');
    // 48 times 65536 bytes are 3145728 on each stream. The writes alternate, so a suite that
    // drains only one of them blocks the tool on the other.
    for (int i = 0; i < 48; ++i) {  // 3 MiB each
      write_fd(STDOUT_FILENO, blanks);
      write_fd(STDERR_FILENO, noise);
    }
    write_fd(STDERR_FILENO, "\n");
  }
  if (f == fault::flood_endless_stdout || f == fault::flood_endless_stderr) {
    // Stuck in a print loop: only the suite ending the process stops it.
    const std::string line(1 << 16, 'y');
    const int fd = f == fault::flood_endless_stdout ? STDOUT_FILENO : STDERR_FILENO;
    for (;;) write_fd(fd, line);
  }
  if (f == fault::flood_50mb_blanks) {
    const std::string blanks(1'000'000, ' ');
    // 50 writes of 1000000 bytes each. It is all blanks, so the output is huge yet holds no
    // visible text.
    for (int i = 0; i < 50; ++i) write_fd(STDOUT_FILENO, blanks);
  }
  if (f == fault::killed_by_signal) {
    // write_fd goes straight to the descriptor, so the text is out before the signal, which cannot
    // be caught, ends the process.
    write_fd(STDERR_FILENO, "kiv: about to be killed\n");
    ::kill(::getpid(), SIGKILL);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Needs its name and its place as the first object: it lives until main returns, so every return
  // below leaves a stamp that spans the run.
  const stamp_recorder stamp;
  const std::string fault_name = env_or("KIV_FAULT", "");
  const auto f = faults::parse_fault(fault_name);
  if (!f) {
    // An unknown name ends the run before the command is looked at, so a misspelt fault cannot
    // pass for a tool that behaves.
    write_fd(STDERR_FILENO, "fault_kiv: unknown fault '" + fault_name + "'\n");
    return internal_error_status;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (!args.empty() && (args[0] == "hook-idle" || args[0] == "version-remind")) {
      // Called only for the two known commands; anything else gets the usage text and status 2,
      // whatever fault is set.
      before_command(*f);
      if (args[0] == "hook-idle") return hook_idle(*f).run();
      // Acted out for version-remind only; hook-idle has already returned on the line above.
      if (*f == fault::grandchild_holds_pipes) leave_grandchild();
      return version_remind(*f, std::vector<std::string>(args.begin() + 1, args.end()));
    }
    write_fd(STDERR_FILENO, "usage: kiv hook-idle | kiv version-remind VERSION\n");
    return 2;
  } catch (const std::exception& error) {
    // Failures of the double itself, such as a file that cannot be written, end up here and not in
    // one of the statuses that a command returns.
    write_fd(STDERR_FILENO, std::string("fault_kiv: internal error: ") + error.what() + "\n");
    return internal_error_status;
  }
}
