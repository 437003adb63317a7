/* The floor of kiv's version-change path: the work no implementation of it can skip, in
 * plain C, linked like kiv. It inserts one row into the perch's spool (SQLite's defaults:
 * rollback journal, full syncs on commit) and replaces the sentinel atomically (a temporary
 * file, written, fsync'd, renamed over the old one), and nothing else: no payload, no perch
 * lookup, no changelog, no version comparison. kiv_bench runs it beside kiv on the same
 * sandbox: QRN_HOME names the home, the perch is bench-perch. */
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* About the size of the block kiv queues for a single step. */
static char body[1600];

static int insert_row(const char *home) {
  char path[4096];
  if (snprintf(path, sizeof path, "%s/nestwick/bench-perch/spool.db", home) >= (int)sizeof path) return 1;
  sqlite3 *db = NULL;
  int failed = sqlite3_open(path, &db) != SQLITE_OK;
  failed = failed || sqlite3_exec(db,
                                  "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY "
                                  "AUTOINCREMENT, from_id TEXT NOT NULL, body TEXT NOT NULL)",
                                  NULL, NULL, NULL) != SQLITE_OK;
  sqlite3_stmt *insert = NULL;
  failed = failed || sqlite3_prepare_v2(db, "INSERT INTO messages (from_id, body) VALUES (?1, ?2)",
                                        -1, &insert, NULL) != SQLITE_OK;
  failed = failed || sqlite3_bind_text(insert, 1, "version-change", -1, SQLITE_STATIC) != SQLITE_OK;
  failed = failed || sqlite3_bind_text(insert, 2, body, -1, SQLITE_STATIC) != SQLITE_OK;
  failed = failed || sqlite3_step(insert) != SQLITE_DONE;
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return failed;
}

static int replace_sentinel(const char *home) {
  static const char content[] = "{\"version\":\"1.10.10\"}";
  char target[4096];
  char temp[4200];
  if (snprintf(target, sizeof target, "%s/last-seen-version.json", home) >= (int)sizeof target) return 1;
  snprintf(temp, sizeof temp, "%s.%ld.tmp", target, (long)getpid());
  const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  const ssize_t size = (ssize_t)(sizeof content - 1);
  int failed = write(fd, content, (size_t)size) != size;
  failed = fsync(fd) != 0 || failed;
  failed = close(fd) != 0 || failed;
  return failed || rename(temp, target) != 0;
}

int main(void) {
  const char *home = getenv("QRN_HOME");
  if (home == NULL) return 2;
  memset(body, 'b', sizeof body - 1);
  if (insert_row(home) != 0) return 1;
  return replace_sentinel(home);
}
