// First file of a program that declares its cases in two files, with no table and no main
// (it links tally::main). Its case names collide with C library functions, one case takes
// attributes exactly as case.hpp's comment shows them, and one fails on a type that has ==
// but no way to print, so its failure shows the value's bytes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "tally/tally.hpp"

namespace {

struct opaque_size {
  std::int32_t width;
  std::int32_t height;
  bool operator==(const opaque_size&) const = default;
};

}  // namespace

TALLY_CASE(log) { TALLY_ASSERT_EQ(std::log(1.0), 0.0); }

TALLY_CASE(index) { TALLY_ASSERT(::index("tally", 'l') != nullptr); }

TALLY_CASE(gamma) { TALLY_ASSERT_EQ(std::tgamma(4.0), 6.0); }

TALLY_CASE(follows_the_header_example, .ignored = true, .kind = tally::case_kind::integration) {
  TALLY_FAIL("an ignored case must not run");
}

TALLY_CASE(prints_bytes_of_an_opaque_type) {
  TALLY_ASSERT_EQ((opaque_size{3, 5}), (opaque_size{3, 6}));
}
