// A fixture case in a file compiled without exceptions: a failed check there ends the case's
// worker process where it stands, so the tear-down does not run; the fixture case after it
// runs in a fresh worker, set up and torn down as usual.
#include "tally/tally.hpp"

namespace {

struct logged {
  logged() { tally::print("set-up\n"); }
  ~logged() { tally::print("tear-down\n"); }
  logged(const logged&) = delete;
  logged& operator=(const logged&) = delete;
};

}  // namespace

TALLY_CASE_F(logged, fails) { TALLY_ASSERT_EQ(1 + 1, 3); }

TALLY_CASE_F(logged, passes) { TALLY_ASSERT_EQ(1 + 1, 2); }
