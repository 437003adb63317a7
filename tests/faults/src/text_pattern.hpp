// Expected failure texts with holes. A pattern is literal text in which "{sandbox}" stands
// for the path of one of the run's sandboxes (TMP/.tmp plus six letters or digits) and
// "{any}" for any text; every other brace is literal, so texts such as "{old_date}" or a
// JSON sentinel are written as they stand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace faults {

class text_pattern {
 public:
  // `temp_dir` is the run's temporary directory, the parent of every sandbox.
  text_pattern(std::string_view pattern, std::string temp_dir);

  [[nodiscard]] bool matches(std::string_view text) const;

 private:
  enum class kind { literal, sandbox, any };
  struct piece {
    kind what;
    std::string text;
  };
  [[nodiscard]] bool match_from(std::size_t piece_index, std::string_view text) const;

  std::vector<piece> pieces_;
  std::string temp_dir_;
};

}  // namespace faults
