// The frame pieces: Sandbox naming and removal, and EnvGuard's save, set and exact restore.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "version_changelog/env_guard.hpp"
#include "version_changelog/file_io.hpp"
#include "version_changelog/sandbox.hpp"

namespace version_changelog {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> get(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void put(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(SandboxTest, IsAFreshDirectoryDirectlyInTheTemporaryDirectory) {
  const Sandbox sandbox = Sandbox::create().value();
  EXPECT_TRUE(sandbox.path().is_absolute());
  EXPECT_TRUE(fs::equivalent(sandbox.path().parent_path(), fs::temp_directory_path()));
  EXPECT_TRUE(std::regex_match(sandbox.path().filename().string(),
                               std::regex(R"(\.tmp[A-Za-z0-9]{6})")));
  EXPECT_TRUE(fs::is_directory(sandbox.path()));
  EXPECT_TRUE(fs::is_empty(sandbox.path()));
  EXPECT_NE(Sandbox::create().value().path(), sandbox.path());
}

TEST(SandboxTest, IsRemovedWithEverythingInItExactlyOnce) {
  fs::path where;
  {
    Sandbox first = Sandbox::create().value();
    where = first.path();
    fs::create_directories(where / "nestwick" / "test-kiv");
    ASSERT_TRUE(write_file(where / "nestwick" / "test-kiv" / "spool.db", "x").has_value());
    fs::create_symlink("/", where / "link-out");  // removal must not follow it
    const Sandbox moved = std::move(first);       // one owner: no double removal
    EXPECT_EQ(moved.path(), where);
    EXPECT_TRUE(fs::exists(where));
  }
  EXPECT_FALSE(fs::exists(where));
  EXPECT_TRUE(fs::exists("/"));
}

TEST(SandboxTest, AnUnusableParentIsAnErrorNamingThePath) {
  const auto sandbox = Sandbox::create_in("/nonexistent-parent");
  ASSERT_FALSE(sandbox.has_value());
  EXPECT_TRUE(sandbox.error().path.native().starts_with("/nonexistent-parent/.tmp"));
  EXPECT_EQ(sandbox.error().code, std::errc::no_such_file_or_directory);
}

// Each variable before the guard: unset, plain text, or bytes that are not valid UTF-8.
TEST(EnvGuardTest, SetsTheSandboxAndRestoresTheExactPriorValues) {
  const std::array<std::optional<std::string>, 3> priors{std::nullopt, std::string("/old/home"),
                                                         std::string("bad-\xFF-bytes")};
  const std::array<std::optional<std::string_view>, 2> versions{"1.10.10", std::nullopt};
  std::array<std::optional<std::string>, 3> outside;
  for (std::size_t i = 0; i < 3; ++i) outside[i] = get(EnvGuard::names[i]);

  for (const auto& prior : priors) {
    for (const auto& version : versions) {
      SCOPED_TRACE(testing::PrintToString(prior) + " / " + testing::PrintToString(version));
      for (const char* name : EnvGuard::names) put(name, prior);
      {
        const EnvGuard guard("/sandbox/home", "/sandbox/home", version);
        EXPECT_EQ(get("QRN_HOME"), "/sandbox/home");
        EXPECT_EQ(get("CLAUDE_PLUGIN_ROOT"), "/sandbox/home");
        EXPECT_EQ(get("QRN_OVERRIDE_PKG_VERSION"),
                  version ? std::optional<std::string>(*version) : std::nullopt);
      }
      for (const char* name : EnvGuard::names) EXPECT_EQ(get(name), prior) << name;
    }
  }
  for (std::size_t i = 0; i < 3; ++i) put(EnvGuard::names[i], outside[i]);
}

}  // namespace
}  // namespace version_changelog
