// Windows implementation of files.hpp: the C runtime's descriptors, opened with wide names,
// and the system's own calls where the runtime has nothing (the flush, the replacing move,
// the lock). The system's error codes are mapped onto the errno values they mean.
#include "platform/files.hpp"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace kiv::platform {
namespace {

// Gives the runtime's descriptor calls and the system's handle calls one error convention. Files
// are opened through open_wide, which yields a descriptor; flushing and locking turn it back into
// a handle with handle_of, and failures of the system calls pass through errno_of. Most functions
// leave the code in errno and return -1, while create_or_empty and try_lock_exclusive return the
// errno value directly.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_LOCK_VIOLATION:
    // A lock request that fails at once can report either of these two codes, and both mean that
    // someone else holds the range.
    case ERROR_IO_PENDING:
      return EWOULDBLOCK;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return EISDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      // An unlisted code becomes EIO, so a failure is not mistaken for 0, which means success to
      // callers of try_lock_exclusive.
      return EIO;
  }
}

// -1 with errno set from the system's last error.
int fail_with_last_error() {
  errno = errno_of(::GetLastError());
  return -1;
}

// A bad descriptor gives -1, which as a handle equals INVALID_HANDLE_VALUE; callers test for that
// before using it.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

bool names_a_directory(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // The invalid value has all bits set, the directory bit included, so it must be ruled out before
  // the bit is tested.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int open_wide(const std::filesystem::path& path, int flags) {
  // Without _O_BINARY the runtime would translate line ends, and the bytes and counts would differ
  // from those on disk. The permission bits matter only when the file is created.
  const int fd = ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  // The runtime opens no directory and says only EACCES.
  if (fd == -1 && errno == EACCES && names_a_directory(path)) errno = EISDIR;
  return fd;
}

}  // namespace

int create_new_file(const std::filesystem::path& path) {
  return open_wide(path, _O_WRONLY | _O_CREAT | _O_EXCL);
}

int open_for_reading(const std::filesystem::path& path) { return open_wide(path, _O_RDONLY); }

int open_lock_file(const std::filesystem::path& path) { return open_wide(path, _O_RDWR | _O_CREAT); }

int create_or_empty(const std::filesystem::path& path) {
  const int fd = open_wide(path, _O_WRONLY | _O_CREAT | _O_TRUNC);
  if (fd == -1) return errno;
  ::_close(fd);
  return 0;
}

std::ptrdiff_t read_some(int fd, void* data, std::size_t size) {
  // The runtime takes an unsigned count but returns an int, so one call is capped at 2147483647
  // bytes. A request for 3 GiB is cut to that, and the caller must loop for the rest.
  const unsigned chunk = size > 0x7fffffffU ? 0x7fffffffU : static_cast<unsigned>(size);
  return ::_read(fd, data, chunk);
}

std::ptrdiff_t write_some(int fd, const void* data, std::size_t size) {
  const unsigned chunk = size > 0x7fffffffU ? 0x7fffffffU : static_cast<unsigned>(size);
  return ::_write(fd, data, chunk);
}

int flush_to_disk(int fd) {
  const HANDLE file = handle_of(fd);
  if (file == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // The flush needs a handle with write access; a descriptor from open_for_reading fails here with
  // EACCES.
  return ::FlushFileBuffers(file) ? 0 : fail_with_last_error();
}

int close_file(int fd) { return ::_close(fd); }

int facts_of(int fd, file_facts& facts) {
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0) return -1;
  facts.kind = (st.st_mode & _S_IFMT) == _S_IFREG   ? file_kind::regular
               : (st.st_mode & _S_IFMT) == _S_IFDIR ? file_kind::directory
                                                    : file_kind::other;
  facts.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int try_lock_exclusive(int fd) {
  const HANDLE file = handle_of(fd);
  if (file == INVALID_HANDLE_VALUE) return EBADF;
  // The zeroed structure sets the start offset to 0, and the two MAXDWORD halves give the largest
  // length, so the range also covers an empty file and later growth.
  OVERLAPPED whole{};
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole)) {
    return 0;
  }
  return errno_of(::GetLastError());
}

int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without a flag that allows copying, a move to another volume fails instead of turning into a
  // copy and delete.
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  // Onto a directory the system says only "access denied".
  if (::GetLastError() == ERROR_ACCESS_DENIED && names_a_directory(to)) {
    errno = EISDIR;
    return -1;
  }
  return fail_with_last_error();
}

int remove_file(const std::filesystem::path& path) { return ::_wunlink(path.c_str()); }

}  // namespace kiv::platform
