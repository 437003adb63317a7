// The report's output channel: standard output (or a file), with optional colour. Text is
// held until `flush` writes it all, or until the supervisor, which must never block, lets
// `write_some` write what the descriptor takes at once. Held text past a megabyte waits in a
// temporary file, so a reader that stops reading costs disk, not memory, whatever the form
// (a json line carries a case's whole output). Every write is checked; a failed write throws
// std::system_error, which the run turns into "error: io error when listing tests: ..." and
// status 101; or, for a console told to carry on, is kept until the run has put its report
// files in place.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "report/spill_file.hpp"

namespace tally::detail {

// The four colours the report uses, as terminal colour numbers.
enum class colour : int { red = 1, green = 2, yellow = 3, cyan = 6 };

class console {
 public:
  // Writes to `stream`, which the console does not own; text the stream itself holds is
  // flushed before the console's. `use_colour` adds ANSI colour codes.
  console(std::FILE* stream, bool use_colour) noexcept;

  void plain(std::string_view text);
  void coloured(std::string_view text, colour c);
  // Writes everything held, waiting for the destination as long as it takes.
  void flush();

  // The most held text kept in memory; what comes while more is held waits in a file.
  static constexpr std::size_t memory_most = std::size_t{1} << 20;

  // Bytes held and not yet written, in memory and in the file.
  [[nodiscard]] std::size_t pending() const noexcept {
    return held_.size() - written_ + (spill_.size() - spill_read_);
  }

  // The descriptor held text waits for, or -1 when nothing is held.
  [[nodiscard]] int waiting_descriptor() const noexcept;
  // The descriptor was found writable: writes as much as it takes without blocking (a pipe
  // takes PIPE_BUF bytes each time it polls writable; a regular file takes all).
  void write_some();

  // From now on, whenever more than `most` bytes are held, `drain` is called to write them
  // (for the closing sections, which may quote every failed case's output: they must not
  // gather in memory). `drain` must leave less held than it found.
  void drain_when_over(std::size_t most, std::function<void()> drain);

  // From now on a failed write throws nothing: the console keeps the error, drops what it
  // holds and every later text, so the rest of the run (and its report files) goes on.
  void carry_on_when_lost() noexcept { carry_on_ = true; }
  // The failed write of a console that carried on, as it would have been thrown.
  [[nodiscard]] std::optional<std::system_error> lost() const;

 private:
  // Writes up to `most` held bytes; returns errno of a failed write, else 0.
  int write_from_held(std::size_t most);
  // A write failed with `error`: throws, or with carry_on_, drops everything from now on.
  void write_failed(int error);
  void hold(std::string_view text);
  // Makes held_ hold unwritten text while any is left, reading the file's next piece back
  // once memory's is written; false when nothing is left.
  bool refill();

  std::FILE* stream_;
  bool colour_;
  bool regular_file_ = false;
  std::string held_;
  std::size_t written_ = 0;  // of held_
  // Text held past memory_most, after held_'s; read back from spill_read_ on.
  spill_file spill_;
  std::size_t spill_read_ = 0;
  bool spill_refused_ = false;  // the file could not take text: everything stays in memory
  std::size_t most_held_ = 0;
  std::function<void()> drain_;
  bool carry_on_ = false;
  int lost_error_ = 0;  // the failed write's errno, once the console carried on past it
};

}  // namespace tally::detail
