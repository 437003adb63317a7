// Everything a program built on tally needs: cases, fixtures, rows as cases, checks,
// benchmarks, output and the run entry.
#pragma once

#include "tally/bench.hpp"
#include "tally/case.hpp"
#include "tally/check.hpp"
#include "tally/check_that.hpp"
#include "tally/compare.hpp"
#include "tally/debug.hpp"
#include "tally/exits.hpp"
#include "tally/fixture.hpp"
#include "tally/info.hpp"
#include "tally/print.hpp"
#include "tally/rows.hpp"
#include "tally/run.hpp"
#include "tally/scratch.hpp"
#include "tally/seed.hpp"
#include "tally/skip.hpp"
#include "tally/throws.hpp"
