// Report files on Windows, written beside their target and moved into place with the system's
// replacing move, written through to the disk, after the file's own buffers were flushed: the
// same guarantees as the rename on POSIX systems. And the premature-exit marker.
#include "report/report_file.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/win32_text.hpp"

namespace tally::detail {
namespace {

// Writes a report to a temporary file beside its target, so the old report stays whole until the
// new one is complete. The constructor clears leftovers of ended processes and opens the
// temporary, the caller writes through the stream, and commit() flushes, closes and moves it over
// the target. A non-empty temp_ means a temporary still has to be moved or deleted, which is how
// the destructor discards an uncommitted report. A device is written directly, with temp_ left
// empty.
[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Keeps the trailing separator, so directory plus name gives the target back: "out\r.xml" gives
// "out\", and "r.xml" gives an empty string.
std::string directory_of(const std::string& target) {
  const auto slash = target.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

// ".NAME.tmp.PID.N" in the target's directory: the same volume, so the move is a rename.
std::string temp_name_for(const std::string& target) {
  // Shared by all reports of the process, so two open on one target get different names, such as
  // "out\.r.xml.tmp.4120.0" and "out\.r.xml.tmp.4120.1".
  static std::atomic<unsigned> counter{0};
  const std::string directory = directory_of(target);
  return fmt::format("{}.{}.tmp.{}.{}", directory, target.substr(directory.size()),
                     ::GetCurrentProcessId(), counter++);
}

bool parse_number(std::wstring_view text, DWORD& value) {
  // Nine digits reach at most 999999999, which fits a DWORD without overflow. Zero is accepted
  // because the counter in the names starts there.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<DWORD>(c - L'0');
  }
  return true;
}

bool process_gone(DWORD pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  // An invalid-parameter error means no process has this id. Any other failure, such as denied
  // access, counts as still running, so its file is kept.
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  // A process handle is signalled once the process has ended; the zero timeout asks without
  // waiting.
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// Removes the temporaries of `target` whose process is gone: runs killed before they could
// remove their own. Best effort.
void remove_stale_temporaries(const std::string& target) {
  const std::string directory = directory_of(target);
  const std::wstring prefix = wide(fmt::format(".{}.tmp.", target.substr(directory.size())));
  const std::wstring folder = wide(directory);
  WIN32_FIND_DATAW entry{};
  const HANDLE listing = ::FindFirstFileW((folder + prefix + L"*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view rest = std::wstring_view(entry.cFileName).substr(prefix.size());
    const auto dot = rest.find(L'.');
    DWORD pid = 0;
    DWORD number = 0;
    if (dot == std::wstring_view::npos || !parse_number(rest.substr(0, dot), pid) ||
        !parse_number(rest.substr(dot + 1), number)) {
      // In a do-while loop this still evaluates the condition, so the listing moves on to the next
      // entry.
      continue;
    }
    // This process's own temporaries may belong to another report that is still open.
    if (pid == ::GetCurrentProcessId() || !process_gone(pid)) continue;
    ::DeleteFileW((folder + entry.cFileName).c_str());
  } while (::FindNextFileW(listing, &entry) != 0);
  ::FindClose(listing);
}

}  // namespace

report_file::report_file(const std::string& target) : target_(target) {
  const std::wstring wide_target = wide(target_);
  const DWORD attributes = ::GetFileAttributesW(wide_target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  const bool device = target_ == "NUL" || target_.starts_with("\\\\.\\") ||
                      (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                       (attributes & FILE_ATTRIBUTE_DEVICE) != 0);
  if (device) {
    // A device: there is no previous report to keep, and nothing to move over.
    file_ = ::_wfopen(wide_target.c_str(), L"wbN");
    if (file_ == nullptr) throw_errno(errno, fmt::format("cannot open {}", target));
    return;
  }
  remove_stale_temporaries(target_);
  int fd = -1;
  constexpr int max_name_attempts = 16;
  for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
    temp_ = temp_name_for(target_);
    // _O_EXCL refuses an existing name with EEXIST, and the next attempt draws a new counter
    // value; any other error ends the loop.
    fd = ::_wopen(wide(temp_).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    temp_.clear();
    throw_errno(errno, fmt::format("cannot open {}", target));
  }
  file_ = ::_fdopen(fd, "wb");
  if (file_ == nullptr) {
    // Saved first, as the cleanup calls may change errno. The cleanup is done here because a
    // destructor does not run when its constructor throws.
    const int error = errno;
    ::_close(fd);
    ::DeleteFileW(wide(temp_).c_str());
    temp_.clear();
    throw_errno(error, fmt::format("cannot open {}", target));
  }
}

report_file::~report_file() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temp_.empty()) ::DeleteFileW(wide(temp_).c_str());
}

bool report_file::replaces() const noexcept { return !temp_.empty(); }

void report_file::commit() {
  const std::string what = fmt::format("write to {}", target_);
  // Moves the stream's buffer to the system first; FlushFileBuffers below can only force out what
  // the system already holds.
  if (std::fflush(file_) != 0) throw_errno(errno, what);
  if (replaces()) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file_)));
    if (::FlushFileBuffers(handle) == 0) throw_errno(errno_of(::GetLastError()), what);
  }
  std::FILE* file = file_;
  // Cleared before closing, so that the destructor does not close the stream again if fclose
  // fails. temp_ stays set until the move succeeds, so a failure leaves the temporary for the
  // destructor to delete.
  file_ = nullptr;
  if (std::fclose(file) != 0) throw_errno(errno, what);
  if (temp_.empty()) return;
  if (::MoveFileExW(wide(temp_).c_str(), wide(target_).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    throw_errno(errno_of(::GetLastError()), what);
  }
  temp_.clear();
}

premature_exit_marker::premature_exit_marker(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  // Without _O_EXCL or _O_TRUNC, a marker that already exists is accepted and its content kept.
  const int fd = ::_wopen(wide(path_).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
  if (fd < 0) throw_errno(errno, fmt::format("TEST_PREMATURE_EXIT_FILE: cannot create {}", path_));
  ::_close(fd);
}

void premature_exit_marker::run_completed() noexcept {
  if (!path_.empty()) ::DeleteFileW(wide(path_).c_str());
  // An empty path makes a second call do nothing.
  path_.clear();
}

}  // namespace tally::detail
