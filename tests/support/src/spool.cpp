// Spool read-back through the SQLite C API, each handle owned by a unique_ptr whose deleter
// finalises or closes it, so a connection never outlives a call and the sandbox can go.
#include "version_changelog/spool.hpp"

#include <memory>
#include <system_error>

#include <sqlite3.h>

#include "version_changelog/text.hpp"

namespace version_changelog {
namespace {

// READWRITE | CREATE | URI | NOMUTEX (0x8046). The existence check before the open keeps
// CREATE from ever making a database: only a file that is already there gets opened.
constexpr int open_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(open_flags == 0x8046);
constexpr int busy_timeout_ms = 5000;

constexpr const char* last_body_sql =
    "SELECT body FROM messages WHERE from_id = 'version-change' ORDER BY id DESC LIMIT 1";
constexpr const char* count_sql =
    "SELECT COUNT(*) FROM messages WHERE from_id = 'version-change'";

struct close_connection {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct finalize_statement {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using connection = std::unique_ptr<sqlite3, close_connection>;
using statement = std::unique_ptr<sqlite3_stmt, finalize_statement>;

// A connection to an existing spool, or null.
connection open_existing(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec) return nullptr;  // nothing there (or not even its metadata is readable)
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, open_flags, nullptr);
  connection db(raw);  // a failed open may still hand out a handle that must be closed
  if (rc != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db.get(), busy_timeout_ms);
  return db;
}

statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return statement(raw);
}

}  // namespace

std::filesystem::path spool_path(const std::filesystem::path& home, std::string_view kiv_id) {
  return home / "nestwick" / std::string(kiv_id) / "spool.db";
}

std::optional<std::string> last_version_change_body(const std::filesystem::path& home,
                                                    std::string_view kiv_id) {
  const connection db = open_existing(spool_path(home, kiv_id));
  if (!db) return std::nullopt;
  const statement query = prepare(db.get(), last_body_sql);
  if (!query || sqlite3_step(query.get()) != SQLITE_ROW) return std::nullopt;
  if (sqlite3_column_type(query.get(), 0) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
  const int size = sqlite3_column_bytes(query.get(), 0);
  if (text == nullptr || size < 0) return std::nullopt;
  std::string body(text, static_cast<std::size_t>(size));
  if (!is_valid_utf8(body)) return std::nullopt;
  return body;
}

std::int64_t count_version_change_rows(const std::filesystem::path& home,
                                       std::string_view kiv_id) {
  const connection db = open_existing(spool_path(home, kiv_id));
  if (!db) return 0;
  const statement query = prepare(db.get(), count_sql);
  if (!query || sqlite3_step(query.get()) != SQLITE_ROW) return 0;
  if (sqlite3_column_type(query.get(), 0) != SQLITE_INTEGER) return 0;
  return sqlite3_column_int64(query.get(), 0);
}

}  // namespace version_changelog
