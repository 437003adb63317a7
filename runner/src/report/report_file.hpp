// The files that report a run besides standard output (--logfile, XML_OUTPUT_FILE) and the
// build farm's premature-exit marker. A report file is written beside its target, unnamed
// where the system allows (a run killed half-way then leaves nothing), else under a temporary
// name, and renamed into place once complete, so a reader, or a run that dies half-way, finds
// the previous report or the new one, never an empty or cut one.
#pragma once

#include <cstdio>
#include <string>

namespace tally::detail {

// A report file being written. Not copyable or movable: hold it in an optional.
class report_file {
 public:
  // Opens the temporary file beside `target` (beside the file a symbolic link names): an
  // unnamed one where the system has them, else one named ".NAME.tmp.PID.N". Names of that
  // form that processes no longer running left there (killed before they could remove them)
  // are removed first. A target that exists and is not a regular file (/dev/null, a pipe) is
  // written directly, since it cannot be replaced. Throws std::system_error naming the path.
  explicit report_file(const std::string& target);
  // Removes the temporary file unless the report was committed.
  ~report_file();
  report_file(const report_file&) = delete;
  report_file& operator=(const report_file&) = delete;

  // The stream to write the report to; owned by this object.
  [[nodiscard]] std::FILE* stream() const noexcept { return file_; }

  // Flushes and syncs the report and renames it over the target, which keeps the mode the
  // previous report had. Throws std::system_error naming the path; the target is then
  // untouched.
  void commit();

 private:
  // Whether the report goes through a temporary file, not straight to the target.
  [[nodiscard]] bool replaces() const noexcept;

  std::string target_;
  std::string temp_;  // empty when the target is written directly
  bool unnamed_ = false;  // temp_ is the name the unnamed file takes at commit
  std::FILE* file_ = nullptr;
};

// The build farm's TEST_PREMATURE_EXIT_FILE: created when the run starts, removed when it ends
// normally. A run that dies or is interrupted leaves it behind, which tells the farm that the
// report is not to be trusted.
class premature_exit_marker {
 public:
  // Creates the file at `path`; an empty path marks nothing. Throws std::system_error.
  explicit premature_exit_marker(std::string path);
  ~premature_exit_marker() = default;
  premature_exit_marker(const premature_exit_marker&) = delete;
  premature_exit_marker& operator=(const premature_exit_marker&) = delete;

  // The run ended normally: removes the file.
  void run_completed() noexcept;

 private:
  std::string path_;
};

}  // namespace tally::detail
