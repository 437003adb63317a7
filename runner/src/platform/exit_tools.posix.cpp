// Exit-time tools for workers that end with _exit. Every entry point of a tool is a weak
// reference: null when the program was built without the tool, so the program links and
// runs the same way with or without them.
#include "platform/exit_tools.hpp"

#include <string.h>

// gcc's gcov runtime (libgcov.a, linked by --coverage). __gcov_exit is always linked with it
// (every instrumented file's destructor calls it); the other two only when referenced.
extern "C" void __gcov_reset() __attribute__((weak));
extern "C" void __gcov_dump() __attribute__((weak));
extern "C" void __gcov_exit() __attribute__((weak));
// clang's profile runtime (-fprofile-instr-generate).
extern "C" void __llvm_profile_reset_counters() __attribute__((weak));
extern "C" int __llvm_profile_write_file() __attribute__((weak));
// LeakSanitizer, alone or within AddressSanitizer.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));
// The sanitizers' allocator statistics.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

// Read by LeakSanitizer when the process exits; see skip_leak_check_at_exit.
volatile int leak_check_at_exit_skipped = 0;

}  // namespace

// LeakSanitizer's documented hook: a non-zero answer skips its check at exit. Weak, so that a
// definition of the program's own takes its place.
extern "C" __attribute__((weak)) int __lsan_is_turned_off() { return leak_check_at_exit_skipped; }

namespace tally::detail {
namespace {

// Zeroes 32 KiB of stack below the caller's frame, where the frames of the case that just
// returned were and where the check's own frames will be (their unset slots are scanned as
// live). Not inlined, so the buffer lies below the caller; explicit_bzero, so the clearing
// of a buffer nobody reads is not optimised away.
__attribute__((noinline)) void clear_stack_below() noexcept {
  char buffer[32 * 1024];
  ::explicit_bzero(buffer, sizeof buffer);
}

__attribute__((noinline)) int check_for_leaks() noexcept {
  return __lsan_do_recoverable_leak_check();
}

}  // namespace

void skip_leak_check_at_exit() noexcept { leak_check_at_exit_skipped = 1; }

coverage_runtime linked_coverage_runtime() noexcept {
  if (__llvm_profile_write_file != nullptr) return coverage_runtime::llvm;
  if (__gcov_reset != nullptr && (__gcov_dump != nullptr || __gcov_exit != nullptr)) {
    return coverage_runtime::gcov;
  }
  if (__gcov_exit != nullptr) return coverage_runtime::gcov_without_reset;
  return coverage_runtime::none;
}

void reset_coverage_counters() noexcept {
  if (__llvm_profile_reset_counters != nullptr) __llvm_profile_reset_counters();
  if (__gcov_reset != nullptr) __gcov_reset();
}

void write_coverage_counters() noexcept {
  if (__llvm_profile_write_file != nullptr) __llvm_profile_write_file();
  // __gcov_dump when linked; __gcov_exit writes the same data (and marks it written).
  if (__gcov_dump != nullptr) {
    __gcov_dump();
  } else if (__gcov_exit != nullptr) {
    __gcov_exit();
  }
}

std::size_t allocated_bytes() noexcept {
  return __sanitizer_get_current_allocated_bytes != nullptr
             ? __sanitizer_get_current_allocated_bytes()
             : 0;
}

bool leak_checker_linked() noexcept { return __lsan_do_recoverable_leak_check != nullptr; }

leak_check recoverable_leak_check() noexcept {
  if (__lsan_do_recoverable_leak_check == nullptr) return leak_check::unavailable;
  clear_stack_below();
  return check_for_leaks() != 0 ? leak_check::leaked : leak_check::clean;
}

}  // namespace tally::detail
