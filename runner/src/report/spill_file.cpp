// The report's temporary file: appends with whole writes, reads back by offset. A failed
// append is cut back off, so offsets handed out earlier stay right.
#include "report/spill_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tally::detail {

std::optional<std::size_t> spill_file::append(std::string_view text) noexcept {
  if (refused_) return std::nullopt;
  if (!fd_) {
    try {
      fd_ = make_capture_file();
    } catch (const std::exception&) {
      refused_ = true;
      return std::nullopt;
    }
  }
  if (!write_all(fd_.get(), text.data(), text.size())) {
    // A part of the text may have landed; the file is opened for appending, so without the
    // cut a later write would not start at size_.
    [[maybe_unused]] const int cut = ::ftruncate(fd_.get(), static_cast<off_t>(size_));
    refused_ = true;
    return std::nullopt;
  }
  const std::size_t offset = size_;
  size_ += text.size();
  return offset;
}

void spill_file::read(std::size_t offset, std::size_t length, std::string& out) const {
  const std::size_t before = out.size();
  if (length != 0) read_at(fd_.get(), offset, length, out);
  if (out.size() - before != length) {
    throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                            "read back the report's temporary file");
  }
}

}  // namespace tally::detail
