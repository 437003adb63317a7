// A file with no name until it is complete, so that a process killed while writing it (even
// by SIGKILL, which leaves no chance to clean up) leaves nothing behind. Linux has it
// (O_TMPFILE, then linkat), in unnamed_file.linux.cpp; elsewhere unnamed_file.posix.cpp says
// it is not there, and callers write under a temporary name instead.
#pragma once

#include <string>

#include "platform/expected.hpp"
#include "platform/process.hpp"

namespace tally::detail {

// Opens a new file without a name in `directory` ("" for the current one), for writing, with
// access rights `mode` (before the umask). The error is an errno value; ENOTSUP (or whatever
// the file system answers) when such files cannot be made there.
expected<unique_fd, int> open_unnamed_file(const std::string& directory, unsigned mode);

// Gives the unnamed file `fd` the name `path`, which must not exist, in the directory it was
// opened in. The error is an errno value.
expected<void, int> name_unnamed_file(int fd, const std::string& path);

}  // namespace tally::detail
