// Checked, held writes to the report's stream.
#include "report/console.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "platform/output_descriptor.hpp"

namespace tally::detail {
namespace {

[[noreturn]] void throw_write_error(int error) {
  throw std::system_error(error != 0 ? error : EIO, std::generic_category(),
                          "write to the report");
}

// Text below this is kept until a flush; past it, a flush-less writer (the supervisor) still
// gets it out in pieces through write_some.
constexpr std::size_t compact_after = std::size_t{1} << 16;

// The size of a piece read back from the file: a few pipe buffers' worth.
constexpr std::size_t refill_piece = std::size_t{1} << 16;

}  // namespace

console::console(std::FILE* stream, bool use_colour) noexcept
    : stream_(stream), colour_(use_colour), regular_file_(is_regular_file(::fileno(stream))) {}

void console::plain(std::string_view text) {
  if (lost_error_ != 0) return;
  hold(text);
  if (drain_ && pending() > most_held_) drain_();
}

// Keeps the order of the text: once some waits in the file, what follows goes there too.
void console::hold(std::string_view text) {
  const bool spilled = spill_read_ < spill_.size();
  if (!spilled && held_.size() - written_ + text.size() <= memory_most) {
    held_.append(text);
    return;
  }
  if (!spill_refused_) {
    if (spill_.append(text)) return;
    spill_refused_ = true;
  }
  // No file to wait in: the text waiting there comes back to memory, before this one.
  if (spilled) {
    spill_.read(spill_read_, spill_.size() - spill_read_, held_);
    spill_ = spill_file();
    spill_read_ = 0;
  }
  held_.append(text);
}

bool console::refill() {
  if (written_ < held_.size()) return true;
  held_.clear();
  written_ = 0;
  if (spill_read_ == spill_.size()) {
    if (spill_read_ != 0) {
      spill_ = spill_file();  // all of it written: the file goes, the next spill starts afresh
      spill_read_ = 0;
    }
    return false;
  }
  const std::size_t piece = std::min(refill_piece, spill_.size() - spill_read_);
  spill_.read(spill_read_, piece, held_);
  spill_read_ += piece;
  return true;
}

void console::drain_when_over(std::size_t most, std::function<void()> drain) {
  most_held_ = most;
  drain_ = std::move(drain);
}

void console::coloured(std::string_view text, colour c) {
  if (!colour_) return plain(text);
  plain(fmt::format("\x1b[3{}m{}\x1b[0m", static_cast<int>(c), text));
}

void console::flush() {
  if (lost_error_ != 0) return;
  if (std::fflush(stream_) != 0) return write_failed(errno);
  while (refill()) {
    if (const int error = write_from_held(held_.size() - written_); error != 0) {
      return write_failed(error);
    }
    if (written_ < held_.size()) {
      // A descriptor left non-blocking by whoever gave it to us: wait until it takes more.
      if (const auto waited = takes_more(::fileno(stream_), true); !waited) {
        return write_failed(waited.error());
      }
    }
  }
}

void console::write_failed(int error) {
  if (!carry_on_) throw_write_error(error);
  lost_error_ = error != 0 ? error : EIO;
  held_.clear();
  written_ = 0;
  spill_ = spill_file();
  spill_read_ = 0;
}

std::optional<std::system_error> console::lost() const {
  if (lost_error_ == 0) return std::nullopt;
  return std::system_error(lost_error_, std::generic_category(), "write to the report");
}

int console::waiting_descriptor() const noexcept {
  return pending() != 0 ? ::fileno(stream_) : -1;
}

void console::write_some() {
  if (lost_error_ != 0) return;
  if (std::fflush(stream_) != 0) return write_failed(errno);
  // A regular file takes all; a pipe a pipe's worth at a time, for as long as the
  // destination says it takes more at once.
  while (refill()) {
    const std::size_t before = written_;
    const std::size_t left = held_.size() - written_;
    const int error =
        write_from_held(regular_file_ ? left : std::min(left, pipe_piece()));
    if (error != 0) return write_failed(error);
    if (written_ == before) break;  // a non-blocking descriptor that takes nothing now
    if (regular_file_) continue;
    if (const auto more = takes_more(::fileno(stream_), false); !more || !*more) break;
  }
  if (written_ == held_.size()) {
    held_.clear();
    written_ = 0;
  } else if (written_ > compact_after && written_ * 2 > held_.size()) {
    held_.erase(0, written_);
    written_ = 0;
  }
}

int console::write_from_held(std::size_t most) {
  const int fd = ::fileno(stream_);
  const std::size_t end = written_ + most;
  while (written_ < end) {
    const auto n = write_once(fd, held_.data() + written_, end - written_);
    if (!n) return n.error();
    if (*n == 0) return 0;  // a non-blocking descriptor that takes nothing now
    written_ += *n;
  }
  return 0;
}

}  // namespace tally::detail
