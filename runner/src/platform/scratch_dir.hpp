// Making a fresh private directory for a case's files, behind one header; the POSIX
// implementation (mkdtemp) is scratch_dir.posix.cpp, the Windows one scratch_dir.win32.cpp.
#pragma once

#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace tally::detail {

// Creates a new directory, readable and writable by the user alone, under TMPDIR (else /tmp;
// on Windows the user's temporary folder) named "tally-NAME-XXXXXX": NAME is
// scratch_name_part(case_name). Returns its path, or an error naming the directory that could
// not be made and why.
expected<std::string, std::string> make_scratch_dir(std::string_view case_name);

// The case name as a part of a file name: every character but letters, digits, '-', '_' and
// '.' (the `::` of generated names among them) becomes '_', the name is cut to 64 characters
// so that the whole path stays well within the system's limit, and one that would be empty or
// start with '.' gets "case" before it.
std::string scratch_name_part(std::string_view case_name);

}  // namespace tally::detail
