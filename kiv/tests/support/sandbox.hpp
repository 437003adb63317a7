// Fixtures for kiv's tests: a throw-away home with perches, sentinel and changelog, a
// read-back of a perch's spool, and a run of the built kiv against the home.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process.hpp"

namespace kiv::testing {

// The changelog the conformance suite writes: 1.10.10 down to 1.10.5, one entry each.
extern const std::string_view standard_changelog;

// A fresh directory under the system's temporary directory, removed with its content.
class sandbox {
 public:
  sandbox();
  sandbox(const sandbox&) = delete;
  sandbox& operator=(const sandbox&) = delete;
  ~sandbox();

  [[nodiscard]] const std::filesystem::path& home() const noexcept { return home_; }
  [[nodiscard]] std::filesystem::path sentinel() const { return home_ / "last-seen-version.json"; }
  [[nodiscard]] std::filesystem::path perch_dir(std::string_view id) const {
    return home_ / "nestwick" / id;
  }

  // Registers a perch: nestwick/<id>/ready and an info.json with this session and mode.
  void add_perch(std::string_view id, std::string_view session_id,
                 std::string_view mode = "listen") const;

 private:
  std::filesystem::path home_;
};

// Writes `bytes` to `path`, creating or truncating it; throws on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Rows of a spool with from_id "version-change" (0 when there is no spool), and the
// newest body. Read-only; never creates the database.
std::int64_t count_version_rows(const std::filesystem::path& spool);
std::optional<std::string> last_version_body(const std::filesystem::path& spool);

// Runs `sql` on the database at `path`, creating it; throws on failure.
void run_sql(const std::filesystem::path& path, const char* sql);

// The kiv built with these tests.
std::string kiv_binary();

// The environment a Stop hook run gets: home and plugin root = `home`, running version
// "1.10.10", the guard variables removed; `extra` is applied after.
std::vector<std::pair<std::string, std::optional<std::string>>> hook_env(
    const std::filesystem::path& home,
    std::vector<std::pair<std::string, std::optional<std::string>>> extra = {});

// Runs `kiv hook-idle` with `payload` on stdin.
child_result run_hook(const std::filesystem::path& home, std::string_view payload,
                      std::vector<std::pair<std::string, std::optional<std::string>>> extra = {});

}  // namespace kiv::testing
