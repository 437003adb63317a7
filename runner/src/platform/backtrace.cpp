// Stack capture for failed checks. Where the compiler ships its DWARF-reading backtrace
// library we use it, for file and line of every frame, inlined ones included; elsewhere
// glibc's backtrace_symbols gives the binary and offset of each frame.
#include "platform/backtrace.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <cxxabi.h>
#include <fmt/format.h>

#if defined(TALLY_HAVE_LIBBACKTRACE)
#include <backtrace.h>
#else
#include <execinfo.h>
#endif

namespace tally::detail {
namespace {

#if defined(TALLY_HAVE_LIBBACKTRACE)

std::string demangle(const char* name) {
  if (name == nullptr) return "<unknown>";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

struct trace_sink {
  std::string text;
  int frame = 0;
};

void on_error(void* data, const char* message, int /*errnum*/) {
  auto* sink = static_cast<trace_sink*>(data);
  if (sink != nullptr) sink->text += fmt::format("  (backtrace incomplete: {})\n", message);
}

int on_frame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  auto* sink = static_cast<trace_sink*>(data);
  if (function == nullptr && file == nullptr) {
    sink->text += fmt::format("{:>4}: {:#x}\n", sink->frame++, pc);
  } else {
    sink->text += fmt::format("{:>4}: {}\n", sink->frame++, demangle(function));
    if (file != nullptr) sink->text += fmt::format("             at {}:{}\n", file, line);
  }
  return 0;
}

// One state for the process, created on first use; the library allows no other lifetime.
backtrace_state* shared_state() {
  static backtrace_state* state = backtrace_create_state(nullptr, 1, on_error, nullptr);
  return state;
}

#endif

}  // namespace

std::string capture_backtrace(int skip) noexcept {
  try {
#if defined(TALLY_HAVE_LIBBACKTRACE)
    trace_sink sink;
    backtrace_state* state = shared_state();
    if (state == nullptr) return "  (no backtrace available)\n";
    backtrace_full(state, skip + 1, on_frame, on_error, &sink);
    return sink.text;
#else
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                          &std::free);
    if (!symbols) return "  (no backtrace available)\n";
    std::string text;
    for (int i = skip + 1; i < count; ++i) {
      text += fmt::format("{:>4}: {}\n", i - skip - 1, symbols.get()[i]);
    }
    return text;
#endif
  } catch (...) {
    return "  (no backtrace available)\n";
  }
}

}  // namespace tally::detail
