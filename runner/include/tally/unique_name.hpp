// Names for the locals that macros declare. Each expansion takes a number of its own, so a
// check used inside another one's operand (in a lambda) declares names that differ from the
// outer check's, and a program built with -Wshadow gets no warning from them.
#pragma once

#define TALLY_DETAIL_JOIN_NAME(prefix, counter) prefix##counter
#define TALLY_DETAIL_UNIQUE_NAME(prefix, counter) TALLY_DETAIL_JOIN_NAME(prefix, counter)
