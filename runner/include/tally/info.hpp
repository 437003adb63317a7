// Context for failures: TALLY_INFO gives a message that holds until the end of its enclosing
// block, and every check that fails on the same thread meanwhile (fatal or go-on, any check,
// TALLY_FAIL, expect and unwrap included) adds it to its text, one line "\n  info: MESSAGE"
// per message in force, the outermost first and the innermost last.
#pragma once

#include <string>

#include <fmt/core.h>

#include "tally/unique_name.hpp"

namespace tally::detail {

// One message in force on the calling thread for as long as it lives. Scopes nest: each is
// destroyed before the one it was made inside, on the thread that made it.
class info_scope {
 public:
  explicit info_scope(std::string message) noexcept;
  ~info_scope();
  info_scope(const info_scope&) = delete;
  info_scope& operator=(const info_scope&) = delete;

  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] const info_scope* outer() const noexcept { return outer_; }

 private:
  std::string message_;
  const info_scope* outer_;
};

// `text` with the lines of the messages in force on the calling thread added.
std::string with_info(std::string text);

}  // namespace tally::detail

// TALLY_INFO(format, args...): a message (fmt syntax), formatted at once, in force until the
// end of the enclosing block. Several may stand in one block.
#define TALLY_INFO(...)                                                                     \
  const ::tally::detail::info_scope TALLY_DETAIL_UNIQUE_NAME(tally_info_, __COUNTER__)( \
      ::fmt::format(__VA_ARGS__))
