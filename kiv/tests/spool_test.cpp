// The spool: schema creation and version, bound values, and refusal of a spool kiv must
// not write into (newer schema, not a database, locked by another writer).
#include <chrono>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "kiv_test.hpp"
#include "kiv/spool.hpp"
#include "sandbox.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::testing::sandbox;

// Messages go in through kiv::spool and are checked through separate SQLite connections, so the
// assertions see what reached the database file and not what the spool object remembers. Each case
// works in its own sandbox, declared first so that the connections close before the directory is
// removed. The refusal case prepares three bad databases in turn and checks the error or the
// untouched content.
struct db_closer {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using connection = std::unique_ptr<sqlite3, db_closer>;

// Creates the database when it is missing, which the newer-schema case relies on.
connection open_raw(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  return connection(raw);
}

// The statement is finalized before db closes at the end of the scope. A database that was never
// stamped reports 0.
int user_version(const std::filesystem::path& path) {
  const auto db = open_raw(path);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db.get(), "PRAGMA user_version", -1, &stmt, nullptr);
  sqlite3_step(stmt);
  const int v = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  return v;
}

TALLY_CASE(spool_enqueue_creates_schema_and_binds_values) {
  const sandbox box;
  const auto path = box.home() / "spool.db";
  auto db = tally::expect(kiv::spool::open(path), "open");
  // Quotes and SQL in the body are data, not statements.
  const std::string body = "it's <b>'); DROP TABLE messages; --\nline 2";
  const auto first = tally::expect(db.enqueue("version-change", body), "first enqueue");
  const auto second = tally::expect(db.enqueue("other", "x"), "second enqueue");
  TALLY_ASSERT(second > first);
  // Two messages were queued, but the one from "other" must not be counted.
  TALLY_ASSERT_EQ(kiv::testing::count_version_rows(path), std::int64_t{1});
  TALLY_ASSERT_EQ(kiv::testing::last_version_body(path), std::optional<std::string>(body));
  TALLY_ASSERT_EQ(user_version(path), kiv::spool_schema_version);
}

TALLY_CASE(spool_refuses_what_it_must_not_write) {
  const sandbox box;

  const auto newer = box.home() / "newer.db";
  // The temporary connection closes at the end of this statement, so the file is stamped and
  // released before the spool opens it.
  sqlite3_exec(open_raw(newer).get(), "PRAGMA user_version = 2", nullptr, nullptr, nullptr);
  // Opening a newer database succeeds; the refusal is expected from enqueue.
  auto newer_result = tally::expect(kiv::spool::open(newer), "open").enqueue("version-change", "x");
  TALLY_ASSERT(!newer_result.has_value());
  TALLY_ASSERT_MSG(newer_result.error().message().find("schema version 2") != std::string::npos,
                   "{}", newer_result.error().message());

  const auto garbage = box.home() / "garbage.db";
  kiv::testing::write_file(garbage, std::string(4096, 'g'));
  auto opened = kiv::spool::open(garbage);
  // SQLite may not look at the file's header until the first real access, so either step may be
  // the one that fails.
  TALLY_ASSERT(!opened.has_value() || !opened->enqueue("version-change", "x").has_value());
  TALLY_ASSERT_EQ(kiv::testing::read_file(garbage), std::optional<std::string>(std::string(4096, 'g')));

  // Another connection holds the write lock: the enqueue gives up after its busy timeout.
  const auto locked = box.home() / "locked.db";
  // The seed creates the schema and one row, so the later attempt has only the lock in its way and
  // the final count must still be 1.
  tally::expect(tally::expect(kiv::spool::open(locked), "open").enqueue("version-change", "a"), "seed");
  const auto holder = open_raw(locked);
  // A plain BEGIN would take no lock until its first access; EXCLUSIVE takes it at once.
  TALLY_ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto blocked = tally::expect(kiv::spool::open(locked, 50ms), "open").enqueue("version-change", "b");
  TALLY_ASSERT(!blocked.has_value());
  TALLY_ASSERT_MSG(blocked.error().message().find("locked") != std::string::npos, "{}",
                   blocked.error().message());
  // Release the lock before counting, since it can also keep readers out.
  sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  TALLY_ASSERT_EQ(kiv::testing::count_version_rows(locked), std::int64_t{1});
}

}  // namespace
