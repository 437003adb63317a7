// Spool writes through the SQLite C API. Every statement is fixed text; the sender and the
// body travel as bound parameters. Handles live in unique_ptrs with their SQLite closers.
#include "kiv/spool.hpp"

#include <sqlite3.h>

namespace kiv {
namespace {

struct stmt_finalizer {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using statement = std::unique_ptr<sqlite3_stmt, stmt_finalizer>;

// `messages` is what listeners read: the oldest undelivered row first, by id.
constexpr const char* create_schema_sql =
    "CREATE TABLE IF NOT EXISTS messages ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " from_id TEXT NOT NULL,"
    " body TEXT NOT NULL,"
    " created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"
    ");"
    "PRAGMA user_version = 1;";

constexpr const char* insert_sql = "INSERT INTO messages (from_id, body) VALUES (?1, ?2)";

static_assert(spool_schema_version == 1, "create_schema_sql writes user_version 1");

}  // namespace

void spool::closer::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

result<spool, spool_error> spool::open(const std::filesystem::path& path,
                                       std::chrono::milliseconds busy_timeout) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(display_path(path).c_str(), &raw,  // UTF-8 on every system
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                     SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  std::unique_ptr<sqlite3, closer> db(raw);  // sqlite3_open_v2 may hand out a handle on error
  if (rc != SQLITE_OK) {
    return fail(spool_error{path, raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)});
  }
  sqlite3_busy_timeout(db.get(), static_cast<int>(busy_timeout.count()));
  sqlite3_extended_result_codes(db.get(), 1);
  return spool(std::move(db), path);
}

result<std::int64_t, spool_error> spool::enqueue(std::string_view from_id,
                                                 std::string_view body) {
  sqlite3* db = db_.get();
  const auto sql_error = [&](const char* step) {
    return fail(spool_error{path_, std::string(step) + ": " + sqlite3_errmsg(db)});
  };
  // IMMEDIATE takes the write lock up front, so the schema check and the insert see one
  // consistent database even with another writer waiting.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return sql_error("begin");
  }
  // Rolls back unless committed; a no-op after COMMIT.
  struct rollback_guard {
    sqlite3* db;
    bool armed = true;
    ~rollback_guard() {
      if (armed) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  } guard{db};

  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK) {
    return sql_error("read schema version");
  }
  statement version_stmt(raw);
  if (sqlite3_step(version_stmt.get()) != SQLITE_ROW) return sql_error("read schema version");
  const int version = sqlite3_column_int(version_stmt.get(), 0);
  version_stmt.reset();
  if (version > spool_schema_version) {
    return fail(spool_error{path_, "schema version " + std::to_string(version) +
                                       " is newer than this kiv understands (" +
                                       std::to_string(spool_schema_version) + ")"});
  }
  if (version < spool_schema_version &&
      sqlite3_exec(db, create_schema_sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return sql_error("create schema");
  }

  raw = nullptr;
  if (sqlite3_prepare_v2(db, insert_sql, -1, &raw, nullptr) != SQLITE_OK) {
    return sql_error("prepare insert");
  }
  statement insert(raw);
  if (sqlite3_bind_text(insert.get(), 1, from_id.data(), static_cast<int>(from_id.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_text(insert.get(), 2, body.data(), static_cast<int>(body.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    return sql_error("bind");
  }
  if (sqlite3_step(insert.get()) != SQLITE_DONE) return sql_error("insert");
  const std::int64_t id = sqlite3_last_insert_rowid(db);
  insert.reset();

  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return sql_error("commit");
  }
  guard.armed = false;
  return id;
}

}  // namespace kiv
