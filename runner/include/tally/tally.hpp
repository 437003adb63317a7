// Everything a program built on tally needs: cases, checks, benchmarks, output and the run
// entry.
#pragma once

#include "tally/bench.hpp"
#include "tally/case.hpp"
#include "tally/check.hpp"
#include "tally/debug.hpp"
#include "tally/print.hpp"
#include "tally/run.hpp"
