// Making a fresh private directory for a case's files, behind one header; the POSIX
// implementation (mkdtemp) is scratch_dir.posix.cpp.
#pragma once

#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace tally::detail {

// Creates a new directory, readable and writable by the user alone, under TMPDIR (else /tmp)
// named "tally-NAME-XXXXXX": NAME is `case_name` with every character but letters, digits,
// '-', '_' and '.' replaced by '_', cut to 64 characters. Returns its path, or an
// error naming the directory that could not be made and why.
expected<std::string, std::string> make_scratch_dir(std::string_view case_name);

}  // namespace tally::detail
