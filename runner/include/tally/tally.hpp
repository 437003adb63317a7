// Everything a program built on tally needs: cases, checks, benchmarks, output and the run
// entry.
#pragma once

#include "tally/bench.hpp"
#include "tally/case.hpp"
#include "tally/check.hpp"
#include "tally/debug.hpp"
#include "tally/exits.hpp"
#include "tally/print.hpp"
#include "tally/run.hpp"
#include "tally/scratch.hpp"
#include "tally/seed.hpp"
#include "tally/skip.hpp"
