// The file built with exceptions beside runtime_no_exceptions.cpp: a case of its own whose
// helper, built without exceptions, skips it.
#include "tally/tally.hpp"

void skip_without_unwinding();

TALLY_CASE(f_skips_through_a_helper) { skip_without_unwinding(); }
