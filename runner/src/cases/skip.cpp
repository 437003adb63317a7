// Skips in files built with exceptions: the case_skip that carries the reason out of the
// case to its frame (case/case_frame.cpp), which reports the case ignored.
#include "tally/skip.hpp"

namespace tally::inline unwinding {

void skip(std::string reason) { throw case_skip(std::move(reason)); }

}  // namespace tally::inline unwinding
