// A case's throw-away home: a fresh, empty directory directly in the system's temporary
// directory, named ".tmp" and six random letters or digits, removed with everything in it
// when the case ends. It serves as the tool's home and as its plugin root at once.
#pragma once

#include <expected>
#include <filesystem>

#include "version_changelog/io_error.hpp"

namespace version_changelog {

class Sandbox {
 public:
  // Creates the directory in the system's temporary directory ($TMPDIR, else /tmp). A name
  // that is already taken is replaced by another random one. Thread-safe.
  [[nodiscard]] static std::expected<Sandbox, io_error> create();
  // The same in `parent`, which must exist.
  [[nodiscard]] static std::expected<Sandbox, io_error> create_in(
      const std::filesystem::path& parent);

  Sandbox(Sandbox&& other) noexcept;
  Sandbox& operator=(Sandbox&& other) noexcept;
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  // Removes the directory and its content. Errors are ignored: a directory that cannot be
  // removed is left behind and the case goes on as if it were gone.
  ~Sandbox();

  // The directory's absolute path, valid while the Sandbox lives.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  explicit Sandbox(std::filesystem::path path) noexcept : path_(std::move(path)) {}
  void remove() noexcept;

  std::filesystem::path path_;  // empty once moved from
};

}  // namespace version_changelog
