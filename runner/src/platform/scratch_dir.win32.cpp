// Scratch directories on Windows: a new directory under the user's temporary folder (TMP,
// TEMP, else the profile's), made by its own name so that an existing one is never taken.
#include "platform/scratch_dir.hpp"

#include <atomic>
#include <random>

#include <fmt/format.h>

#include "platform/win32_text.hpp"

namespace tally::detail {
namespace {

std::string random_suffix() {
  static constexpr char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<unsigned> counter{0};
  std::minstd_rand pick(static_cast<unsigned>(::GetTickCount64()) ^
                        (::GetCurrentProcessId() << 16) ^ counter++);
  std::string suffix(6, 'x');
  for (char& c : suffix) c = letters[pick() % (sizeof letters - 1)];
  return suffix;
}

}  // namespace

expected<std::string, std::string> make_scratch_dir(std::string_view case_name) {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  std::string parent = n == 0 || n > MAX_PATH ? std::string(".") : narrow({buffer, n});
  while (parent.size() > 3 && (parent.back() == '\\' || parent.back() == '/')) parent.pop_back();
  constexpr int attempts = 32;
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < attempts && error == ERROR_ALREADY_EXISTS; ++attempt) {
    std::string path =
        fmt::format("{}\\tally-{}-{}", parent, scratch_name_part(case_name), random_suffix());
    if (::CreateDirectoryW(wide(path).c_str(), nullptr) != 0) return path;
    error = ::GetLastError();
  }
  return unexpected(fmt::format("cannot create a scratch directory in {}: {}", parent,
                                std::generic_category().message(errno_of(error))));
}

}  // namespace tally::detail
