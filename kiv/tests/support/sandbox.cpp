// Test fixtures: temporary homes, files, spool read-back and kiv runs. The spool is read
// with the same two queries the conformance suite uses, read-only, so a test sees the rows
// exactly as a listener would.
#include "sandbox.hpp"

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <system_error>

#include <sqlite3.h>

#ifndef KIV_TEST_BINARY
#error "KIV_TEST_BINARY must name the kiv program under test"
#endif

namespace kiv::testing {

// Builds the world a kiv run sees and reads back what the run left behind. A test creates a
// sandbox, fills it with perches and files, starts kiv through run_hook or run_child with the
// environment from hook_env, then inspects files and spool rows. Helpers that set things up throw
// on failure, while those that read back return zero or nothing, so a missing spool looks the same
// as an empty one. The version tests search for dates in this changelog, so changes here must be
// matched there.
const std::string_view standard_changelog =
    "# Changelog\n\n"
    "## [1.10.10] - 2026-05-16\n\n- Multi-step test entry for 1.10.10.\n\n"
    "## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n\n"
    "## [1.10.8] - 2026-05-14\n\n- Entry for 1.10.8.\n\n"
    "## [1.10.7] - 2026-05-13\n\n- Entry for 1.10.7.\n\n"
    "## [1.10.6] - 2026-05-12\n\n- Entry for 1.10.6.\n\n"
    "## [1.10.5] - 2026-05-11\n\n- Entry for 1.10.5.\n";

sandbox::sandbox() {
  // mkdtemp replaces the six X characters in place, so it needs a writable string; afterwards
  // pattern holds the real directory name.
  std::string pattern = (std::filesystem::temp_directory_path() / "kiv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  home_ = pattern;
}

// Uses the error_code overloads because a destructor must not throw; a failed cleanup is ignored.
// Permissions are restored on the top directory alone, so a test that locks a subdirectory has to
// unlock it itself.
sandbox::~sandbox() {
  std::error_code ec;
  // Tests make files read-only or unwritable; give the owner access back before removal.
  std::filesystem::permissions(home_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(home_, ec);
}

// The three arguments are pasted into the JSON without escaping, so a quote or backslash in one of
// them would change or break info.json. Calling it again with the same id overwrites the earlier
// registration.
void sandbox::add_perch(std::string_view id, std::string_view session_id,
                        std::string_view mode) const {
  const auto dir = perch_dir(id);
  std::filesystem::create_directories(dir);
  write_file(dir / "ready", "");
  std::string info = R"({"kiv_id":")";
  info += id;
  info += R"(","started":"2026-05-17 00:00:00 PDT","pid":1,"parent_pid":1,"mode":")";
  info += mode;
  info += R"(","session_id":")";
  info += session_id;
  info += R"(","state":"listener","project_history":[]})";
  write_file(dir / "info.json", info);
}

// The parent directory must already exist.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error, such as a full disk, shows up in the check
  // below instead of being lost in the destructor. A failed open ends in the same throw.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// An empty file gives an empty string, which callers can tell apart from the nullopt of a file
// that does not open.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

namespace {

struct db_closer {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct stmt_finalizer {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};

// Runs `sql` read-only on the spool and hands its first row to `read`.
template <class Read>
auto query_first_row(const std::filesystem::path& spool, const char* sql, Read read)
    -> decltype(read(static_cast<sqlite3_stmt*>(nullptr))) {
  using result_type = decltype(read(static_cast<sqlite3_stmt*>(nullptr)));
  std::error_code ec;
  // Each early return gives the empty value of the reader's type: 0 for a count, nullopt for a
  // body.
  if (!std::filesystem::exists(spool, ec)) return result_type{};
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(spool.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // SQLite usually hands out a handle even when opening fails, and it must still be closed, so
  // ownership is taken before rc is checked.
  std::unique_ptr<sqlite3, db_closer> db(raw);
  if (rc != SQLITE_OK) return result_type{};
  // Waits up to five seconds if a writer still holds the lock, rather than reporting an empty
  // result at once.
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_stmt* stmt_raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql, -1, &stmt_raw, nullptr) != SQLITE_OK) return result_type{};
  // Declared after db, so the statement is finalized before the connection closes.
  std::unique_ptr<sqlite3_stmt, stmt_finalizer> stmt(stmt_raw);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return result_type{};
  // The column data belongs to the statement, so read must copy what it returns.
  return read(stmt.get());
}

}  // namespace

std::int64_t count_version_rows(const std::filesystem::path& spool) {
  return query_first_row(spool, "SELECT COUNT(*) FROM messages WHERE from_id = 'version-change'",
                         [](sqlite3_stmt* s) { return std::int64_t{sqlite3_column_int64(s, 0)}; });
}

std::optional<std::string> last_version_body(const std::filesystem::path& spool) {
  return query_first_row(
      spool,
      "SELECT body FROM messages WHERE from_id = 'version-change' ORDER BY id DESC LIMIT 1",
      [](sqlite3_stmt* s) -> std::optional<std::string> {
        if (sqlite3_column_type(s, 0) != SQLITE_TEXT) return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // The length comes from SQLite and not from a terminator, so a body with an embedded zero
        // byte is kept whole. It is asked for after the text, because fetching the text may
        // convert the value.
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
      });
}

void run_sql(const std::filesystem::path& path, const char* sql) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::unique_ptr<sqlite3, db_closer> db(raw);
  if (rc != SQLITE_OK || sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    // The message belongs to the connection, so it is copied into the exception while db is still
    // open.
    throw std::runtime_error("sql on " + path.string() + ": " + sqlite3_errmsg(db.get()));
  }
}

// Must be a path, since posix_spawn does not search PATH.
std::string kiv_binary() { return KIV_TEST_BINARY; }

std::vector<std::pair<std::string, std::optional<std::string>>> hook_env(
    const std::filesystem::path& home,
    std::vector<std::pair<std::string, std::optional<std::string>>> extra) {
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"QRN_HOME", home.string()},
      {"CLAUDE_PLUGIN_ROOT", home.string()},
      {"HOME", home.string()},
      {"QRN_OVERRIDE_PKG_VERSION", "1.10.10"},
      {"QRN_TRAMPOLINE_GUARD", "1"},
      {"KIV_ECHO_COMMUNE", std::nullopt},
      {"KIV_SESSION_ID", std::nullopt},
      {"KIV_HANDOFF_CHILD", std::nullopt},
      {"KIV_SKIP_RESUME", std::nullopt},
  };
  // Later entries win, because the child's environment is built in order and each entry first
  // removes earlier ones of the same name. An extra QRN_OVERRIDE_PKG_VERSION of 1.10.9 therefore
  // replaces the 1.10.10 above, and a nullopt removes it.
  for (auto& change : extra) env.push_back(std::move(change));
  return env;
}

child_result run_hook(const std::filesystem::path& home, std::string_view payload,
                      std::vector<std::pair<std::string, std::optional<std::string>>> extra) {
  return run_child({.argv = {kiv_binary(), "hook-idle"},
                    .env = hook_env(home, std::move(extra)),
                    .stdin_bytes = std::string(payload)});
}

}  // namespace kiv::testing
