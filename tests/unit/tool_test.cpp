// Locating the tool and building its command: program-path variable, the fallback beside the
// executable, the unset-variable message, the run wrapper, and the environment a hook run gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tally/check.hpp"
#include "version_changelog/file_io.hpp"
#include "version_changelog/run_captured.hpp"
#include "version_changelog/sandbox.hpp"
#include "version_changelog/tool_command.hpp"

// Checks how locate_tool turns the TALLY_BIN_EXE_ and TALLY_RUNNER variables into a ToolCommand,
// and what a script started through run_captured then sees. The tests change the environment of
// their own process, which is state shared with the code under test, and scoped_env puts it back
// when the fixture is destroyed. POSIX leaves the declaration of environ to the program, and the
// scan for variable names needs it.
extern char** environ;

namespace version_changelog {
namespace {

namespace fs = std::filesystem;

// Sets or removes variables for one test and puts the old values back afterwards.
class scoped_env {
 public:
  scoped_env() = default;
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;
  // Undoes the changes newest first, so a name set twice ends at its oldest value. If A was unset
  // and then became "x" and "y", the saved values are nothing and "x"; going backwards restores
  // "x" and then removes A.
  ~scoped_env() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  // An empty optional removes the variable, while an empty string leaves it set with no text.
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer getenv returned.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // Removes every TALLY_BIN_EXE_ variable.
  void clear_program_paths() {
    // The names are collected first, since set calls unsetenv, which alters the array this loop is
    // walking.
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (text.starts_with("TALLY_BIN_EXE_")) names.emplace_back(text.substr(0, text.find('=')));
    }
    for (const auto& name : names) set(name, std::nullopt);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class Tool : public testing::Test {
 protected:
  Sandbox sandbox_ = Sandbox::create().value();
  // Declared after the sandbox and so destroyed before it: the variables are restored while the
  // paths they held still exist.
  scoped_env env_;

  // An executable shell script in the sandbox.
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = sandbox_.path() / name;
    EXPECT_TRUE(write_file(path, "#!/bin/sh\n" + body).has_value());
    // Without an execute bit the script could be located but not started.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // A wrapper set for the suite's own run would take the place of program() and push the tool's
  // path into args().
  void SetUp() override { env_.set("TALLY_RUNNER", std::nullopt); }
};

// Catches tally::case_failure alone, so another exception still reaches GoogleTest and fails the
// test. The fallback text matches none of the expected beginnings or endings, so a step that does
// not fail shows up in the check that follows.
std::string failure_of(const auto& step) {
  try {
    step();
  } catch (const tally::case_failure& failure) {
    return failure.message();
  }
  return "(no failure)";
}

TEST_F(Tool, TheProgramPathVariableNamesTheTool) {
  const fs::path kiv = script("kiv", "exit 0\n");
  env_.set("TALLY_BIN_EXE_kiv", kiv.native());
  const ToolCommand command = locate_tool("kiv").value();
  EXPECT_EQ(command.program(), kiv.native());
  EXPECT_TRUE(command.args().empty());
  EXPECT_TRUE(command.env_changes().empty());
  EXPECT_FALSE(command.stdin_payload().has_value());
}

TEST_F(Tool, AMissingToolOrADirectoryIsAnErrorNamingItsPath) {
  const struct {
    std::string path;
    std::errc code;
  } rows[] = {
      {"/nonexistent", std::errc::no_such_file_or_directory},
      {sandbox_.path().native(), std::errc::is_a_directory},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    env_.set("TALLY_BIN_EXE_kiv", row.path);
    const auto located = locate_tool("kiv");
    ASSERT_FALSE(located.has_value());
    EXPECT_EQ(located.error().path, row.path);
    EXPECT_EQ(located.error().code, row.code);
    // hook_idle_command ends the case where locate_tool returns an error, so the same fault is
    // checked once as a value and once as the text of a failure.
    const std::string message = failure_of([&] { (void)hook_idle_command(sandbox_.path(), "1.10.10"); });
    EXPECT_TRUE(message.starts_with("kiv binary must be built: IoError {")) << message;
    EXPECT_TRUE(message.contains("\"" + row.path + "\"")) << message;
  }
}

TEST_F(Tool, AFileThatCannotBeExecutedIsFoundAndRefusedWhenStarted) {
  const fs::path not_executable = sandbox_.path() / "plain";
  ASSERT_TRUE(write_file(not_executable, "data").has_value());
  env_.set("TALLY_BIN_EXE_kiv", not_executable.native());
  const auto located = locate_tool("kiv");
  ASSERT_TRUE(located.has_value());
  // Locating accepts the file although it has no execute permission; the refusal comes from the
  // attempt to start it and is reported as a spawn error.
  const auto run = run_captured(*located);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().what, run_error::kind::spawn);
  EXPECT_EQ(run.error().code, std::errc::permission_denied);
}

TEST_F(Tool, WithoutTheVariableTheToolIsFoundBesideTheExecutable) {
  // The running test is the one program sure to lie beside the executable, so it looks itself up
  // by its own file name.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  env_.set("TALLY_BIN_EXE_" + self.filename().native(), std::nullopt);
  EXPECT_EQ(locate_tool(self.filename().native()).value().program(), self.native());
}

TEST_F(Tool, AnUnsetVariableFailsTheCaseListingTheVariablesThatAreSet) {
  // Clears paths exported for the real run, which would otherwise turn up in the list checked at
  // the end.
  env_.clear_program_paths();
  const std::string hint = failure_of([] { (void)locate_tool("no-such-program"); });
  EXPECT_TRUE(hint.starts_with("environment variable `TALLY_BIN_EXE_no-such-program` is not set"))
      << hint;
  EXPECT_TRUE(hint.contains("hint: ")) << hint;

  env_.set("TALLY_BIN_EXE_beta", "/b");
  // Set after beta but expected before it, so the message has to list the names in sorted order.
  env_.set("TALLY_BIN_EXE_alpha", "/a");
  const std::string listed = failure_of([] { (void)locate_tool("no-such-program"); });
  EXPECT_TRUE(listed.ends_with("program paths are set for: \"alpha\", \"beta\"")) << listed;
}

TEST_F(Tool, TheRunWrapperGoesFirstSplitAtSingleBlanks) {
  // The script prints the variable and its arguments, which proves that the wrapper really ran and
  // passed both on.
  const fs::path kiv = script("kiv", "echo \"wrapped:$FROM_WRAPPER:$*\"\n");
  env_.set("TALLY_BIN_EXE_kiv", kiv.native());
  env_.set("TALLY_RUNNER", "env FROM_WRAPPER=yes");
  ToolCommand command = locate_tool("kiv").value();
  EXPECT_EQ(command.program(), "env");
  EXPECT_EQ(command.args(), (std::vector<std::string>{"FROM_WRAPPER=yes", kiv.native()}));
  command.arg("hook-idle");
  EXPECT_EQ(run_captured(command).value().stdout_bytes, "wrapped:yes:hook-idle\n");

  // Each blank separates, so two in a row leave an empty piece between them: "a", "", "b". The
  // first becomes the program and the rest go ahead of the tool's path.
  env_.set("TALLY_RUNNER", "a  b");
  EXPECT_EQ(locate_tool("kiv").value().args(), (std::vector<std::string>{"", "b", kiv.native()}));
}

TEST_F(Tool, AHookRunSeesTheSandboxAndNoneOfTheSessionVariables) {
  env_.set("TALLY_BIN_EXE_kiv", script("kiv", "env\n").native());
  // One marker value for all six names lets a single search of the child's output find a leak from
  // any of them.
  for (const char* name : {"KIV_ECHO_COMMUNE", "KIV_SESSION_ID", "KIV_HANDOFF_CHILD",
                           "KIV_SKIP_RESUME", "HOME", "QRN_OVERRIDE_PKG_VERSION"}) {
    env_.set(name, "from-the-suite");
  }
  const std::string home = sandbox_.path().native();
  const auto plain = run_captured(hook_idle_command(sandbox_.path(), "1.10.10")).value();
  const auto guarded =
      run_captured(hook_idle_command(sandbox_.path(), "1.10.10").env("KIV_ECHO_COMMUNE", "1"))
          .value();
  for (const std::string& expected :
       {"QRN_HOME=" + home, "CLAUDE_PLUGIN_ROOT=" + home, "HOME=" + home, "USERPROFILE=" + home,
        std::string("QRN_OVERRIDE_PKG_VERSION=1.10.10"), std::string("QRN_TRAMPOLINE_GUARD=1")}) {
    // The added newline pins the end of the value, so a longer path or version that merely begins
    // the same way does not pass.
    EXPECT_TRUE(plain.stdout_bytes.contains(expected + "\n")) << expected;
  }
  EXPECT_FALSE(plain.stdout_bytes.contains("from-the-suite")) << plain.stdout_bytes;
  EXPECT_TRUE(guarded.stdout_bytes.contains("KIV_ECHO_COMMUNE=1\n"));
  // Setting one variable on the finished command must not bring back the others that the builder
  // removed.
  EXPECT_FALSE(guarded.stdout_bytes.contains("KIV_SESSION_ID"));
}

TEST(ToolCommandTest, TheLastChangeOfANameHolds) {
  ToolCommand command("tool");
  command.env("A", "1").env_remove("B").env("A", "2").env("B", "3").env_remove("C");
  // A ends at "2", B is set again after its removal, and C stays removed. D and AA pass through,
  // so A must be compared as a whole name and not as a prefix. Untouched entries come first, then
  // the set ones.
  EXPECT_EQ(command.child_environment({"A=0", "B=0", "C=0", "D=0", "AA=0"}),
            (std::vector<std::string>{"D=0", "AA=0", "A=2", "B=3"}));
}

}  // namespace
}  // namespace version_changelog
