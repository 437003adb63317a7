// Output dispatch: the stream buffers installed on the standard C++ streams during a run, and
// the runner's own print functions. The buffers keep no put area, so every write reaches
// xsputn/overflow, where the calling thread's case decides where it goes.
#include "case/capture.hpp"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include "case/bounded_output.hpp"
#include "tally/print.hpp"

namespace tally::detail {
namespace {

// Null on each new thread, so output from a thread that a case starts itself goes to the fallback,
// not to the case's sink.
thread_local case_context* current = nullptr;

class dispatch_buffer final : public std::streambuf {
 public:
  explicit dispatch_buffer(std::streambuf* fallback) : fallback_(fallback) {}

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (case_context* context = current; context != nullptr && context->sink != nullptr) {
      context->sink->append(std::string_view(text, static_cast<std::size_t>(count)));
      return count;
    }
    // With no buffer behind the stream, the bytes are dropped but counted as written, so the
    // stream does not go into a failed state.
    return fallback_ != nullptr ? fallback_->sputn(text, count) : count;
  }

  int_type overflow(int_type ch) override {
    // An eof argument carries no character to write; any value other than eof reports success.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

  int sync() override {
    if (case_context* context = current; context != nullptr && context->sink != nullptr) {
      // The sink already holds every byte, so a flush such as std::endl's has nothing to push and
      // leaves the real stream alone.
      return 0;
    }
    return fallback_ != nullptr ? fallback_->pubsync() : 0;
  }

 private:
  std::streambuf* fallback_;
};

bool write_through(std::FILE* stream, std::string_view text) {
  if (case_context* context = current; context != nullptr && context->sink != nullptr) {
    context->sink->append(text);
    return true;
  }
  const bool whole = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // The flush comes first in the condition so that it runs even after a short write.
  return std::fflush(stream) == 0 && whole;
}

}  // namespace

bool write_stderr_whole(std::string_view text) { return write_through(stderr, text); }

case_context* current_case() noexcept { return current; }

// Keeping the previous context lets scopes nest; they must end in reverse order, on the thread
// that opened them.
case_scope::case_scope(case_context& context) noexcept : previous_(current) {
  current = &context;
}

case_scope::~case_scope() { current = previous_; }

// Members initialise in declaration order, so the old buffers are read before the dispatchers that
// fall back to them are built.
struct stream_redirect::buffers {
  std::streambuf* old_out = std::cout.rdbuf();
  std::streambuf* old_err = std::cerr.rdbuf();
  std::streambuf* old_log = std::clog.rdbuf();
  dispatch_buffer out{old_out};
  dispatch_buffer err{old_err};
  dispatch_buffer log{old_log};
};

stream_redirect::stream_redirect() : buffers_(std::make_unique<buffers>()) {
  std::cout.rdbuf(&buffers_->out);
  std::cerr.rdbuf(&buffers_->err);
  std::clog.rdbuf(&buffers_->log);
}

// The streams get their old buffers back before buffers_ is freed, so they never point at
// destroyed dispatchers.
stream_redirect::~stream_redirect() {
  std::cout.rdbuf(buffers_->old_out);
  std::cerr.rdbuf(buffers_->old_err);
  std::clog.rdbuf(buffers_->old_log);
}

namespace {
std::atomic<unsigned> next_thread_number{1};
// 0 means no number has been assigned yet.
thread_local unsigned my_thread_number = 0;
}  // namespace

unsigned thread_number() noexcept {
  if (my_thread_number == 0) {
    my_thread_number = next_thread_number.fetch_add(1, std::memory_order_relaxed);
  }
  return my_thread_number;
}

void set_thread_number(unsigned number) noexcept {
  my_thread_number = number;
  // This replaces the counter even when it is already higher: after set_thread_number(3) the next
  // new thread gets 4, so call it before other threads take numbers.
  next_thread_number.store(number + 1, std::memory_order_relaxed);
}

}  // namespace tally::detail

namespace tally {

void write_stdout(std::string_view text) { detail::write_through(stdout, text); }
void write_stderr(std::string_view text) { detail::write_through(stderr, text); }

}  // namespace tally
