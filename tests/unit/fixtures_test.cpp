// The fixture writers' exact bytes and failure behaviour: perches, sentinel, changelog, and
// the read-back of the sentinel.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "tally/check.hpp"
#include "version_changelog/changelog.hpp"
#include "version_changelog/file_io.hpp"
#include "version_changelog/perch.hpp"
#include "version_changelog/sandbox.hpp"
#include "version_changelog/sentinel.hpp"

namespace version_changelog {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) { return read_file(path).value(); }

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

class Fixtures : public testing::Test {
 protected:
  Sandbox sandbox_ = Sandbox::create().value();
  const fs::path& home() const { return sandbox_.path(); }
};

TEST(PerchInfoJson, ListenerRecordIsCompactAndInRegistrationOrder) {
  EXPECT_EQ(perch_info_json("test-kiv", 4242, perch_variant::listener).value(),
            R"({"kiv_id":"test-kiv","started":"2026-05-17 00:00:00 PDT","pid":4242,)"
            R"("parent_pid":4242,"mode":"listen","session_id":"test-session",)"
            R"("state":"listener","project_history":[]})");
}

TEST(PerchInfoJson, EscapesQuoteBackslashAndControlsOnly) {
  const std::string id = "a\"b\\c\nd\x01" "e\x1F\x7F\xC3\xA9/\t";
  EXPECT_EQ(perch_info_json(id, 1, perch_variant::live).value(),
            R"({"kiv_id":"a\"b\\c\nd\u0001e\u001f)" "\x7F\xC3\xA9" R"(/\t","started":)"
            R"("2026-05-17 00:00:00 PDT","pid":1,"parent_pid":1,"mode":"live",)"
            R"("session_id":"test-session-live","state":"live","project_history":[]})");
}

TEST(PerchInfoJson, InvalidUtf8IdIsAnError) {
  const auto json = perch_info_json("bad\xFF", 1, perch_variant::listener);
  ASSERT_FALSE(json.has_value());
  EXPECT_EQ(json.error().code, std::errc::illegal_byte_sequence);
}

TEST_F(Fixtures, MakePerchLeavesEmptyReadyAndTheRegistration) {
  make_perch(home(), "test-kiv");
  const fs::path dir = home() / "nestwick" / "test-kiv";
  EXPECT_EQ(names_in(home() / "nestwick"), std::set<std::string>{"test-kiv"});
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"info.json", "ready"}));
  EXPECT_EQ(fs::file_size(dir / "ready"), 0U);
  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  EXPECT_EQ(read(dir / "info.json"),
            perch_info_json("test-kiv", own_pid, perch_variant::listener).value());
}

TEST_F(Fixtures, MakePerchAgainRewritesItsFilesAndKeepsTheSpool) {
  make_perch(home(), "test-kiv");
  const fs::path dir = home() / "nestwick" / "test-kiv";
  ASSERT_TRUE(write_file(dir / "spool.db", "left by the tool").has_value());
  ASSERT_TRUE(write_file(dir / "ready", "stale").has_value());
  const std::string first = read(dir / "info.json");
  make_perch(home(), "test-kiv");
  EXPECT_EQ(read(dir / "info.json"), first);
  EXPECT_EQ(fs::file_size(dir / "ready"), 0U);
  EXPECT_EQ(read(dir / "spool.db"), "left by the tool");
}

TEST_F(Fixtures, MakeLivePerchWritesTheLivePerchAndItsCompanion) {
  make_live_perch(home(), "test-live");
  EXPECT_EQ(names_in(home() / "nestwick"),
            (std::set<std::string>{"test-live", "test-live-psyche"}));
  const struct {
    const char* id;
    const char* mode;
    const char* session;
  } expected[] = {{"test-live", "live", "test-session-live"},
                  {"test-live-psyche", "psyche", "test-session-psyche"}};
  for (const auto& perch : expected) {
    SCOPED_TRACE(perch.id);
    const auto record = nlohmann::json::parse(read(home() / "nestwick" / perch.id / "info.json"));
    EXPECT_EQ(record["kiv_id"], perch.id);
    EXPECT_EQ(record["mode"], perch.mode);
    EXPECT_EQ(record["state"], perch.mode);
    EXPECT_EQ(record["session_id"], perch.session);
    EXPECT_TRUE(record["pid"].is_number_unsigned());
    EXPECT_EQ(record["pid"], record["parent_pid"]);
  }
}

TEST_F(Fixtures, AFileThatCannotBeWrittenFailsTheCaseNamingIt) {
  const fs::path blocked = home() / "nestwick" / "test-kiv" / "info.json";
  fs::create_directories(blocked);  // a directory stands where the file must go
  try {
    make_perch(home(), "test-kiv");
    FAIL() << "make_perch went on past an unwritable info.json";
  } catch (const tally::case_failure& failure) {
    EXPECT_TRUE(failure.message().starts_with(std::string(tally::unexpected_error_text) +
                                              ": IoError { operation: "));
    EXPECT_TRUE(failure.message().contains(blocked.native())) << failure.message();
    EXPECT_TRUE(failure.message().contains("Is a directory")) << failure.message();
  }
}

TEST_F(Fixtures, SentinelWritersWriteExactlyTheirBytes) {
  write_sentinel(home(), "1.10.10");
  EXPECT_EQ(read(sentinel_path(home())), R"({"version":"1.10.10"})");
  EXPECT_EQ(fs::file_size(sentinel_path(home())), 21U);

  write_raw_sentinel(home(), std::string(100, 'x'));
  write_sentinel(home(), "1.10.9");  // over a longer file: nothing of it may remain
  EXPECT_EQ(read(sentinel_path(home())), R"({"version":"1.10.9"})");

  write_raw_sentinel(home(), "not-json-at-all-just-garbage");
  EXPECT_EQ(read(sentinel_path(home())), "not-json-at-all-just-garbage");
}

TEST_F(Fixtures, ReadSentinelYieldsTextOrNothing) {
  EXPECT_EQ(read_sentinel(home()), std::nullopt);
  write_sentinel(home(), "1.10.9");
  EXPECT_EQ(read_sentinel(home()), R"({"version":"1.10.9"})");
  write_raw_sentinel(home(), "\xFF");
  EXPECT_EQ(read_sentinel(home()), std::nullopt);
  write_raw_sentinel(home(), "");
  EXPECT_EQ(read_sentinel(home()), "");
  fs::remove(sentinel_path(home()));
  fs::create_directory(sentinel_path(home()));  // unreadable as a file
  EXPECT_EQ(read_sentinel(home()), std::nullopt);
}

TEST_F(Fixtures, WriteSentinelIntoAMissingHomeFailsTheCase) {
  EXPECT_THROW(write_sentinel(home() / "gone", "1.10.9"), tally::case_failure);
}

TEST_F(Fixtures, StandardChangelogHasSixSectionsNewestFirst) {
  write_changelog(home());
  const std::string text = read(home() / "CHANGELOG.md");
  EXPECT_EQ(text.size(), 312U);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_FALSE(text.contains('\r'));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  std::vector<std::string> headings;
  std::size_t at = 0;
  while ((at = text.find("## [", at)) != std::string::npos) {
    headings.push_back(text.substr(at, text.find('\n', at) - at));
    ++at;
  }
  EXPECT_EQ(headings, (std::vector<std::string>{
                          "## [1.10.10] - 2026-05-16", "## [1.10.9] - 2026-05-15",
                          "## [1.10.8] - 2026-05-14", "## [1.10.7] - 2026-05-13",
                          "## [1.10.6] - 2026-05-12", "## [1.10.5] - 2026-05-11"}));
}

}  // namespace
}  // namespace version_changelog
