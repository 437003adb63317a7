// Whether the file being compiled has exceptions. A failed check leaves its case in one of two
// ways: by raising an exception that unwinds the case's frames, running their destructors, or,
// in a file compiled without exceptions (whose frames have no cleanups to run), by handing the
// case's end to the runner (check.hpp). The public headers that depend on the difference ask
// here, so the answer is always the including file's own.
#pragma once

// Preset only by tally's own sources, to declare the variant a file of the other kind calls.
#if !defined(TALLY_DETAIL_EXCEPTIONS)
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#define TALLY_DETAIL_EXCEPTIONS 1
#else
#define TALLY_DETAIL_EXCEPTIONS 0
#endif
#endif

// The inline namespace of whatever ends a case, one per way of leaving it: files compiled with
// and without exceptions can share a program, each calling the variant that suits its frames
// under symbols of its own, templates included, so the linker never merges the two.
#if TALLY_DETAIL_EXCEPTIONS
#define TALLY_DETAIL_CASE_EXIT unwinding
#else
#define TALLY_DETAIL_CASE_EXIT no_unwinding
#endif
