// Encoding and decoding of the worker frames. Layout: one kind byte, the case index (u32);
// a finished frame adds the verdict byte, the ending's kind byte and code (i32), the elapsed
// nanoseconds (i64), the benchmark figures (two f64, one u64), then the ending's text and
// the output, each as u64 length and bytes; a scratch frame adds the path, the same way.
#include "execute/worker_protocol.hpp"

#include <cstring>

namespace tally::detail {
namespace {

enum class frame_kind : std::uint8_t { started = 1, finished = 2, done = 3, scratch = 4 };

// No text of a frame is longer: a length past it can only be bytes that are no frame.
constexpr std::uint64_t longest_text = std::uint64_t{1} << 36;

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

void put_text(std::string& out, std::string_view text) {
  put<std::uint64_t>(out, text.size());
  out.append(text);
}

// Reads from a buffer that may end before the frame does.
class cursor {
 public:
  cursor(std::string_view bytes) : bytes_(bytes) {}

  template <class T>
  bool get(T& value) {
    if (bytes_.size() - at_ < sizeof(T)) return false;
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }

  // False until the text is complete; sets `bad` on a length no frame has.
  bool get_text(std::string& text, bool& bad) {
    std::uint64_t size = 0;
    if (!get(size)) return false;
    if (size > longest_text) {
      bad = true;
      return false;
    }
    if (bytes_.size() - at_ < size) return false;
    text.assign(bytes_.data() + at_, static_cast<std::size_t>(size));
    at_ += static_cast<std::size_t>(size);
    return true;
  }

  [[nodiscard]] std::size_t position() const { return at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace

void encode(const started_frame& frame, std::string& out) {
  put(out, frame_kind::started);
  put(out, frame.index);
}

void encode(const finished_frame& frame, std::string& out) {
  const completed_case& c = frame.result;
  put(out, frame_kind::finished);
  put(out, frame.index);
  put(out, c.result);
  put(out, c.end.kind);
  put<std::int32_t>(out, c.end.code);
  put<std::int64_t>(out, c.elapsed.count());
  put(out, c.bench.median_ns);
  put(out, c.bench.deviation_ns);
  put(out, c.bench.mib_per_second);
  put_text(out, c.end.text);
  put_text(out, c.output);
}

void encode(const scratch_frame& frame, std::string& out) {
  put(out, frame_kind::scratch);
  put(out, frame.index);
  put_text(out, frame.path);
}

void encode(const done_frame&, std::string& out) {
  put(out, frame_kind::done);
  put<std::uint32_t>(out, 0);
}

std::optional<worker_frame> frame_reader::next() {
  if (corrupt_) return std::nullopt;
  cursor in(std::string_view(buffer_).substr(consumed_));
  frame_kind kind{};
  std::uint32_t index = 0;
  if (!in.get(kind) || !in.get(index)) return std::nullopt;
  const auto bad = [this] {
    corrupt_ = true;
    buffer_.clear();
    consumed_ = 0;
    return std::nullopt;
  };
  if (kind != frame_kind::done && index >= case_count_) return bad();
  worker_frame frame;
  switch (kind) {
    case frame_kind::started: frame = started_frame{index}; break;
    case frame_kind::done: frame = done_frame{}; break;
    case frame_kind::scratch: {
      scratch_frame f;
      f.index = index;
      bool bad_text = false;
      if (!in.get_text(f.path, bad_text)) {
        if (bad_text) return bad();
        return std::nullopt;
      }
      frame = std::move(f);
      break;
    }
    case frame_kind::finished: {
      finished_frame f;
      f.index = index;
      completed_case& c = f.result;
      std::int32_t code = 0;
      std::int64_t elapsed = 0;
      bool bad_text = false;
      if (!in.get(c.result) || !in.get(c.end.kind) || !in.get(code)) return std::nullopt;
      if (c.result > verdict::measured || c.end.kind > case_end::how::skipped) return bad();
      if (!in.get(elapsed) || !in.get(c.bench.median_ns) || !in.get(c.bench.deviation_ns) ||
          !in.get(c.bench.mib_per_second) || !in.get_text(c.end.text, bad_text) ||
          !in.get_text(c.output, bad_text)) {
        if (bad_text) return bad();
        return std::nullopt;
      }
      c.end.code = code;
      c.elapsed = std::chrono::nanoseconds(elapsed);
      frame = std::move(f);
      break;
    }
    default: return bad();
  }
  consumed_ += in.position();
  // Drop what was read once it is most of the buffer, so the buffer does not grow forever.
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  } else if (consumed_ > 65536 && consumed_ * 2 > buffer_.size()) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  return frame;
}

}  // namespace tally::detail
