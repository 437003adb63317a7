// The messages of TALLY_INFO in force on each thread, and how a failure's text takes them in.
#include "tally/info.hpp"

#include <vector>

namespace tally::detail {
namespace {

// The innermost message in force on the calling thread; each points to the one outside it.
thread_local const info_scope* innermost = nullptr;

}  // namespace

info_scope::info_scope(std::string message) noexcept
    : message_(std::move(message)), outer_(innermost) {
  innermost = this;
}

info_scope::~info_scope() { innermost = outer_; }

std::string with_info(std::string text) {
  if (innermost == nullptr) return text;
  std::vector<const info_scope*> in_force;
  for (const info_scope* scope = innermost; scope != nullptr; scope = scope->outer()) {
    in_force.push_back(scope);
  }
  for (auto at = in_force.rbegin(); at != in_force.rend(); ++at) {
    text += "\n  info: ";
    text += (*at)->message();
  }
  return text;
}

}  // namespace tally::detail
