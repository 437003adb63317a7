// Spool read-back over databases built here with SQLite directly: every kind of absence or
// damage reads as nothing / 0, and only exact "version-change" rows count.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "version_changelog/file_io.hpp"
#include "version_changelog/sandbox.hpp"
#include "version_changelog/spool.hpp"

namespace version_changelog {
namespace {

namespace fs = std::filesystem;

// Builds SQLite files by hand at the path spool_path gives for one perch, then reads them back
// through last_version_change_body and count_version_change_rows. Each test has its own sandbox
// and decides for itself how much exists there: the perch folder, the file, the table, the rows.
// exec writes over its own connection and closes it before the readers run, so the two sides meet
// through the file on disk.
constexpr const char* id = "test-kiv";

class Spool : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no rows carry over. If the sandbox cannot be
  // made, value() throws and the test body does not run.
  Sandbox sandbox_ = Sandbox::create().value();
  const fs::path& home() const { return sandbox_.path(); }
  fs::path spool() const { return spool_path(home(), id); }

  // Runs `sql` on the spool, creating the perch and the database as needed.
  void exec(const std::string& sql) {
    fs::create_directories(spool().parent_path());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(spool().c_str(), &raw), SQLITE_OK);
    // Closes the connection on the early return of a failed ASSERT as well as at the normal end.
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "");
  }
  void make_table() {
    // body has no declared type, so SQLite keeps each value in the storage class it was given.
    // With TEXT affinity, 42 would be stored as '42' and the INTEGER and REAL rows below would
    // test plain text.
    exec("CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT NOT NULL, body)");
  }
  void expect_nothing(std::int64_t rows = 0) {
    EXPECT_EQ(last_version_change_body(home(), id), std::nullopt);
    EXPECT_EQ(count_version_change_rows(home(), id), rows);
  }
};

TEST_F(Spool, WithoutAPerchNothingIsReadAndNothingCreated) {
  expect_nothing();
  EXPECT_FALSE(fs::exists(home() / "nestwick"));
  fs::create_directories(spool().parent_path());
  expect_nothing();
  // By default sqlite3_open creates a missing file once its folder exists, so this second half
  // would catch a reader that opens the spool that way.
  EXPECT_FALSE(fs::exists(spool()));
}

TEST_F(Spool, DamagedOrForeignFilesReadAsNothing) {
  // SQLite takes a zero-byte file for an empty database, so that row ends at the missing table,
  // while the text fails as a file format.
  const struct {
    const char* what;
    std::string content;
  } files[] = {
      {"zero-byte file", ""},
      {"not a database", "this is not a database, just text that is long enough to matter\n"},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.what);
    fs::create_directories(spool().parent_path());
    ASSERT_TRUE(write_file(spool(), file.content).has_value());
    expect_nothing();
  }
  fs::remove(spool());
  // The file has to go first, because create_directory does not replace one.
  fs::create_directory(spool());
  SCOPED_TRACE("a directory in place of the file");
  expect_nothing();
}

TEST_F(Spool, ADatabaseWithoutTheTableReadsAsNothing) {
  exec("CREATE TABLE other (id INTEGER PRIMARY KEY, body TEXT)");
  expect_nothing();
}

TEST_F(Spool, OnlyExactVersionChangeRowsCount) {
  make_table();
  // Near misses in case, blanks, punctuation, suffix and emptiness. A LIKE comparison, for
  // example, would let 'Version-change' through.
  exec(R"(INSERT INTO messages (from_id, body) VALUES
          ('Version-change', 'a'), (' version-change', 'b'), ('version-change ', 'c'),
          ('version_change', 'd'), ('version-changes', 'e'), ('', 'f'))");
  expect_nothing();
  exec("INSERT INTO messages (from_id, body) VALUES ('version-change', 'the one')");
  EXPECT_EQ(last_version_change_body(home(), id), "the one");
  EXPECT_EQ(count_version_change_rows(home(), id), 1);
}

TEST_F(Spool, TheNewestRowIsTheOneWithTheLargestId) {
  make_table();
  // Row 2 is inserted after row 9, and the largest id, 12, belongs to another sender. Neither
  // insertion order nor the plain maximum id gives "nine".
  exec(R"(INSERT INTO messages (id, from_id, body) VALUES
          (5, 'version-change', 'five'), (9, 'version-change', 'nine'),
          (2, 'version-change', 'two'), (12, 'other', 'not a version change'))");
  EXPECT_EQ(last_version_change_body(home(), id), "nine");
  EXPECT_EQ(count_version_change_rows(home(), id), 3);
}

TEST_F(Spool, ANewestBodyThatIsNotUtf8TextReadsAsNothingButStillCounts) {
  const struct {
    const char* what;
    const char* value;
  } bodies[] = {
      {"BLOB", "x'3c7172'"},
      {"NULL", "NULL"},
      {"INTEGER", "42"},
      {"REAL", "4.5"},
      {"invalid UTF-8 TEXT", "CAST(x'66ff6f' AS TEXT)"},
  };
  make_table();
  // Readable text in row 1 exposes a reader that steps back past an unreadable newest row.
  exec("INSERT INTO messages (id, from_id, body) VALUES (1, 'version-change', 'older text')");
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.what);
    // Row 2 is replaced in each round, so the count stays at two.
    exec(std::string("DELETE FROM messages WHERE id = 2; INSERT INTO messages (id, from_id, "
                     "body) VALUES (2, 'version-change', ") +
         body.value + ")");
    expect_nothing(2);
  }
}

TEST_F(Spool, AnEmptyTextBodyIsABody) {
  make_table();
  exec("INSERT INTO messages (from_id, body) VALUES ('version-change', '')");
  // An empty string is a value here, distinct from the nullopt that stands for no body.
  EXPECT_EQ(last_version_change_body(home(), id), "");
}

}  // namespace
}  // namespace version_changelog
