// The atomic write under fault injection: each system call of the write is failed, and
// then "crashed" (the process stops there), in turn, N = 1, 2, ... until the write gets
// through untouched. At every point the target must hold the old content or the new one.
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "kiv_test.hpp"
#include "kiv/atomic_file.hpp"
#include "sandbox.hpp"

namespace {

namespace fs = std::filesystem;

// The injected fault: call number `fault_at` (counting every call through the table)
// fails with EIO, or throws to stand for the process dying at that point.
enum class fault_mode { fail, crash };
int call_count = 0;
int fault_at = 0;
fault_mode mode = fault_mode::fail;
struct simulated_crash {};

bool fault_here() {
  if (++call_count != fault_at) return false;
  if (mode == fault_mode::crash) throw simulated_crash{};
  errno = EIO;
  return true;
}

const kiv::fs_ops& real = kiv::system_fs_ops();
const kiv::fs_ops faulty{
    [](const fs::path& p) { return fault_here() ? -1 : real.create(p); },
    [](int fd, const void* d, std::size_t n) -> std::ptrdiff_t {
      return fault_here() ? -1 : real.write(fd, d, n);
    },
    [](int fd) { return fault_here() ? -1 : real.flush(fd); },
    [](int fd) { return fault_here() ? -1 : real.close(fd); },
    [](const fs::path& a, const fs::path& b) { return fault_here() ? -1 : real.replace(a, b); },
    [](const fs::path& p) { return fault_here() ? -1 : real.remove(p); },
};

// Entries of `dir` other than the target: temporary files left behind.
int leftovers(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename() != "target" ? 1 : 0;
  return n;
}

TALLY_CASE(atomic_write_leaves_old_or_new_at_every_fault) {
  const std::string old_content = R"({"version":"1.10.9"})";
  const std::string new_content = R"({"version":"1.10.10"})";
  for (const fault_mode m : {fault_mode::fail, fault_mode::crash}) {
    const char* mode_name = m == fault_mode::fail ? "fail" : "crash";
    bool got_through = false;
    for (int n = 1; !got_through; ++n) {
      TALLY_ASSERT_MSG(n < 50, "the write never got through without a fault ({})", mode_name);
      const kiv::testing::sandbox box;
      const fs::path target = box.home() / "target";
      kiv::testing::write_file(target, old_content);
      call_count = 0;
      fault_at = n;
      mode = m;
      bool reported_failure = false;
      bool crashed = false;
      try {
        reported_failure = !kiv::write_file_atomically(target, new_content, faulty).has_value();
      } catch (const simulated_crash&) {
        crashed = true;
      }
      got_through = call_count < n;
      const auto now = kiv::testing::read_file(target);
      TALLY_ASSERT_MSG(now == old_content || now == new_content,
                       "{} at call {}: target holds {:?}", mode_name, n, now.value_or("<missing>"));
      if (reported_failure) {
        TALLY_ASSERT_MSG(now == old_content, "call {} failed but the target changed", n);
        TALLY_ASSERT_EQ(leftovers(box.home()), 0, "temporary file left after failing call {}", n);
      } else if (!crashed) {
        TALLY_ASSERT_MSG(now == new_content, "success reported at call {} without the new content", n);
      }
    }
  }
}

TALLY_CASE(atomic_write_completes_short_writes_and_creates_new_files) {
  const kiv::fs_ops one_byte_at_a_time{
      real.create, [](int fd, const void* d, std::size_t) { return real.write(fd, d, 1); },
      real.flush, real.close, real.replace, real.remove};
  const kiv::testing::sandbox box;
  const fs::path target = box.home() / "target";
  const std::string content(300, 'x');
  TALLY_ASSERT(kiv::write_file_atomically(target, content, one_byte_at_a_time).has_value());
  TALLY_ASSERT_EQ(kiv::testing::read_file(target), std::optional<std::string>(content));

  // A directory standing at the target is refused and left alone.
  fs::create_directory(box.home() / "dir");
  auto onto_dir = kiv::write_file_atomically(box.home() / "dir", "x");
  TALLY_ASSERT(!onto_dir.has_value());
  TALLY_ASSERT(fs::is_directory(box.home() / "dir"));
  TALLY_ASSERT_EQ(leftovers(box.home()), 1, "only dir and target may remain");
}

// The temporary name of the last create through `recording`.
std::string last_temp_name;

TALLY_CASE(atomic_write_skips_a_temporary_file_left_by_a_dead_writer) {
  const kiv::fs_ops recording{
      [](const fs::path& p) {
        last_temp_name = p.filename().string();
        return real.create(p);
      },
      real.write, real.flush, real.close, real.replace, real.remove};
  const kiv::testing::sandbox box;
  const fs::path target = box.home() / "target";
  TALLY_ASSERT(kiv::write_file_atomically(target, "first", recording).has_value());

  // The name the next write will try first (pid, then counter + 1), as a writer with this
  // pid that died before its rename would have left it.
  const auto dot = last_temp_name.rfind('.');
  const std::string next = last_temp_name.substr(0, dot + 1) +
                           std::to_string(std::stoul(last_temp_name.substr(dot + 1)) + 1);
  kiv::testing::write_file(box.home() / next, "torn");

  auto written = kiv::write_file_atomically(target, "second");
  TALLY_ASSERT_MSG(written.has_value(), "{}", written.error().message());
  TALLY_ASSERT_EQ(kiv::testing::read_file(target), std::optional<std::string>("second"));
  TALLY_ASSERT_EQ(kiv::testing::read_file(box.home() / next), std::optional<std::string>("torn"),
                  "another writer's file is not ours to change");
}

}  // namespace
