// Scratch directories: a fresh directory per case for the files it writes, removed when the
// case passes, kept (and named in its failure output) when it fails, so the files can be
// looked at.
#pragma once

#include <source_location>
#include <string>

#include "tally/check.hpp"
#include "tally/unwinding.hpp"

namespace tally {
namespace detail {

// The running case's scratch directory, or why there is none; `error` is empty on success.
struct scratch_dir_result {
  std::string path;
  std::string error;
};

scratch_dir_result case_scratch_dir();

}  // namespace detail

inline namespace TALLY_DETAIL_CASE_EXIT {

// The running case's scratch directory: created on the first call within the case (under
// TMPDIR, else /tmp, its name holding the case's name), the same path on later calls. Any
// thread of a case running in a worker process gets the case's directory; in-process, only
// the case's own thread has one. Called outside a case, or when the directory cannot be made,
// the check fails with the reason.
//
// A text, not a std::filesystem::path: <filesystem> would cost every file that includes
// tally.hpp a large part of its compile time. A path is made from it implicitly:
//   const std::filesystem::path dir = tally::scratch_dir();
inline std::string scratch_dir(std::source_location where = std::source_location::current()) {
  detail::scratch_dir_result result = detail::case_scratch_dir();
  if (!result.error.empty()) fail(std::move(result.error), where);
  return std::move(result.path);
}

}  // inline namespace TALLY_DETAIL_CASE_EXIT
}  // namespace tally
