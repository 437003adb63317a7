// A perch's spool: the SQLite database H/nestwick/<id>/spool.db in which kiv queues
// messages for the agent. kiv owns its schema and marks it with PRAGMA user_version.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kiv/io_error.hpp"
#include "kiv/result.hpp"

struct sqlite3;

namespace kiv {

inline constexpr std::string_view spool_file_name = "spool.db";

// The schema version this build writes and understands.
inline constexpr int spool_schema_version = 1;

// How long a write waits for another connection's lock before giving up.
inline constexpr std::chrono::milliseconds default_busy_timeout{5000};

struct spool_error {
  std::filesystem::path path;
  std::string what;  // SQLite's message or kiv's own

  [[nodiscard]] std::string message() const {
    return "spool " + display_path(path) + ": " + what;
  }
};

class spool {
 public:
  // Opens, creating if needed, the spool at `path`. No SQL runs yet.
  static result<spool, spool_error> open(const std::filesystem::path& path,
                                         std::chrono::milliseconds busy_timeout =
                                             default_busy_timeout);

  // Appends one message in a single transaction, creating the schema on first use; the
  // row is durable when this returns successfully. Refuses a spool whose schema version
  // is newer than this build's. Values are bound, never spliced into SQL.
  result<std::int64_t, spool_error> enqueue(std::string_view from_id, std::string_view body);

 private:
  struct closer {
    void operator()(sqlite3* db) const noexcept;
  };
  spool(std::unique_ptr<sqlite3, closer> db, std::filesystem::path path)
      : db_(std::move(db)), path_(std::move(path)) {}

  std::unique_ptr<sqlite3, closer> db_;
  std::filesystem::path path_;
};

}  // namespace kiv
