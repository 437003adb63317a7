// Sandbox creation and removal. mkdir(2) either creates the directory or reports EEXIST, so
// two processes (or threads) can never end up sharing one sandbox.
#include "version_changelog/sandbox.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

namespace version_changelog {
namespace {

constexpr std::string_view name_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int name_length = 6;
// 62^6 names: collisions are rare, so running out of attempts means something else is wrong.
constexpr int max_attempts = 1024;

std::string random_name() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, name_alphabet.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < name_length; ++i) name.push_back(name_alphabet[pick(generator)]);
  return name;
}

}  // namespace

std::expected<Sandbox, io_error> Sandbox::create() {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::temp_directory_path(ec);
  if (ec) {
    // The library reports no path on failure; name the one the system's convention picks,
    // so the message says which directory is missing.
    const char* tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path wanted = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    return std::unexpected(io_error{"find the temporary directory", wanted, ec});
  }
  return create_in(parent);
}

std::expected<Sandbox, io_error> Sandbox::create_in(const std::filesystem::path& parent) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::absolute(parent, ec);
  if (ec) return std::unexpected(io_error{"make the temporary directory absolute", parent, ec});
  std::filesystem::path candidate;
  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    candidate = base / random_name();
    if (::mkdir(candidate.c_str(), 0700) == 0) return Sandbox(candidate);
    if (errno != EEXIST) return std::unexpected(io_error::from_errno("create directory", candidate, errno));
  }
  return std::unexpected(io_error::from_errno("create directory", candidate, EEXIST));
}

Sandbox::Sandbox(Sandbox&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

Sandbox& Sandbox::operator=(Sandbox&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

Sandbox::~Sandbox() { remove(); }

void Sandbox::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace version_changelog
