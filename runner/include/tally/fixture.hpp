// Fixtures: cases that share a set-up and a tear-down. TALLY_CASE_F(fixture, name) declares a
// case whose body is a member function of a class derived from `fixture`, so the body sees the
// fixture's members as its own; the fixture's constructor is the set-up and its destructor the
// tear-down, and every case of the fixture gets a fresh object.
#pragma once

#include "tally/case.hpp"
#include "tally/skip.hpp"

namespace tally::detail {

// Marks the thread as tearing the fixture down while the case's object is destroyed: made
// after the object, so destroyed just before it; and unmarks it once the object is gone.
struct teardown_start {
  teardown_start() noexcept = default;
  teardown_start(const teardown_start&) = delete;
  teardown_start& operator=(const teardown_start&) = delete;
  ~teardown_start() { set_tearing_down(true); }
};
struct teardown_end {
  teardown_end() noexcept = default;
  teardown_end(const teardown_end&) = delete;
  teardown_end& operator=(const teardown_end&) = delete;
  ~teardown_end() { set_tearing_down(false); }
};

// A fixture case's test: constructs the case's object (the set-up), calls its body, and
// destroys the object (the tear-down) however the body ended: by returning, by a failed check
// or by an exception, which then goes on to the case's frame. A set-up that fails ends the
// case before the body, and the tear-down does not run, as the object was never made. In a
// file compiled without exceptions a failed check ends the case where it stands, so neither
// does the tear-down run there (check.hpp).
// A skip in the tear-down is recorded and the tear-down goes on (skip.hpp): the markers
// around the object's destruction say when the thread is in it.
template <class Case>
void run_fixture_case() {
  const teardown_end after_teardown;
  Case self;
  const teardown_start before_teardown;
  self.tally_case_body();
}

}  // namespace tally::detail

// Declares the case `fixture::name`, its descriptor `fixture##_##name##_case` and its link in
// the program's list of cases, then opens the case's body:
//
//   struct database {
//     database() : dir(make_scratch()) { ... }  // set-up
//     ~database() { ... }                       // tear-down
//     std::string dir;
//   };
//   TALLY_CASE_F(database, opens_an_empty_file) { TALLY_ASSERT(open(dir)); }
//
// `fixture` is an identifier: a class of another namespace needs a using-alias
// (`using database = store::database;`). It must be default-constructible by a derived class
// and not final; the body sees its public and protected members. Attributes are those of
// TALLY_CASE. Named `fixture::name`, the cases of one fixture sort together, a filter of
// `fixture::` selects them all, and the junit report groups them under the fixture's name.
// The descriptor's span points at `name` in the macro call, which must be written as
// `TALLY_CASE_F(fixture, name` with one blank after the comma.
#define TALLY_CASE_F(fixture, name, ...)                                                     \
  namespace {                                                                               \
  struct tally_fixture_case_##fixture##_##name final : fixture {                            \
    void tally_case_body();                                                                 \
  };                                                                                        \
  }                                                                                         \
  [[maybe_unused]] static constexpr ::tally::CaseDescriptor fixture##_##name##_case =      \
      ::tally::detail::make_spanned_descriptor(                                             \
          #fixture "::" #name,                                                              \
          ::tally::detail::span_in_call(::std::source_location::current(),                  \
                                        sizeof("TALLY_CASE_F(" #fixture ", ") - 1,          \
                                        sizeof(#name) - 1),                                 \
          TALLY_DETAIL_ATTRS("TALLY_CASE_F", __VA_ARGS__),                                  \
          &::tally::detail::entry_of<                                                       \
              &::tally::detail::run_fixture_case<tally_fixture_case_##fixture##_##name>>,   \
          nullptr, TALLY_DETAIL_EXCEPTIONS == 1);                                           \
  static ::tally::detail::registration tally_case_link_##fixture##_##name{                  \
      fixture##_##name##_case};                                                             \
  void tally_fixture_case_##fixture##_##name::tally_case_body()
