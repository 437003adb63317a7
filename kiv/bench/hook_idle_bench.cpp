// Whole-process latency of `kiv hook-idle` on each of its paths, against /bin/true spawned
// the same way (same payload pipe, same environment, output to /dev/null). Runs alternate
// between the programs so that machine noise hits all alike; the medians and their ratio
// are printed per path. The version-change path is also held against its floor,
// version_change_floor: a static C program that only inserts the row and replaces the
// sentinel, run on the same sandbox in the same alternation.
//
// usage: kiv_bench [KIV_BINARY] [ROUNDS]   (defaults: the kiv built beside it, 300; the
// floor is always the one built beside the benchmark)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_process.hpp"

namespace fs = std::filesystem;
using kiv::testing::child_spec;

namespace {

constexpr const char* payload = R"({"session_id":"bench-session"})";
constexpr const char* changelog =
    "# Changelog\n\n## [1.10.10] - 2026-05-16\n\n- Multi-step test entry for 1.10.10.\n\n"
    "## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n";

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A home with one registered perch and the changelog, removed at the end.
struct sandbox {
  fs::path home;
  sandbox() {
    std::string pattern = (fs::temp_directory_path() / "kiv-bench-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    fs::create_directories(home / "nestwick" / "bench-perch");
    write_file(home / "nestwick" / "bench-perch" / "ready", "");
    write_file(home / "nestwick" / "bench-perch" / "info.json",
               R"({"kiv_id":"bench-perch","mode":"listen","session_id":"bench-session"})");
    write_file(home / "CHANGELOG.md", changelog);
  }
  sandbox(const sandbox&) = delete;
  sandbox& operator=(const sandbox&) = delete;
  ~sandbox() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

double run_once(const child_spec& spec) {
  const auto start = std::chrono::steady_clock::now();
  const auto result = kiv::testing::run_child(spec);
  const auto stop = std::chrono::steady_clock::now();
  if (result.exit_code != 0) {
    std::fprintf(stderr, "kiv_bench: %s exited with %d\n", spec.argv[0].c_str(), result.exit_code);
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(stop - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct path_case {
  const char* name;
  double goal;                                  // highest acceptable ratio to /bin/true
  std::function<void(const fs::path&)> reset;   // puts the home back before each kiv run
  bool guard = false;                           // run with KIV_ECHO_COMMUNE=1
  double floor_goal = 0;                        // > 0: also held against the static C floor
};

}  // namespace

int main(int argc, char** argv) {
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const fs::path kiv = argc > 1 ? fs::path(argv[1]) : bin / "kiv";
  const fs::path floor = bin / "version_change_floor";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;

  const auto sentinel = [](const fs::path& home, const char* version) {
    write_file(home / "last-seen-version.json", std::string(R"({"version":")") + version + "\"}");
  };
  const std::vector<path_case> cases = {
      {"equal sentinel", 1.5, [&](const fs::path& h) { sentinel(h, "1.10.10"); }},
      {"guard (KIV_ECHO_COMMUNE=1)", 1.5, [&](const fs::path& h) { sentinel(h, "1.10.9"); }, true},
      {"first install", 3.0, [](const fs::path& h) { fs::remove(h / "last-seen-version.json"); }},
      {"version change (row written)", 3.0, [&](const fs::path& h) { sentinel(h, "1.10.9"); },
       false, 1.3},
  };

  std::printf("kiv_bench: %s, %d rounds per path, medians of whole-process wall time\n",
              kiv.c_str(), rounds);
  std::printf("peer: /bin/true; on the \"against the static C floor\" line, version_change_floor\n");
  std::printf("%-30s %12s %12s %8s %6s\n", "path", "kiv (us)", "peer (us)", "ratio", "goal");
  for (const auto& c : cases) {
    const sandbox box;
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"QRN_HOME", box.home.string()},
        {"CLAUDE_PLUGIN_ROOT", box.home.string()},
        {"QRN_OVERRIDE_PKG_VERSION", "1.10.10"},
        {"KIV_ECHO_COMMUNE", c.guard ? std::optional<std::string>("1") : std::nullopt},
    };
    const child_spec kiv_spec{{kiv.string(), "hook-idle"}, env, payload, true};
    const child_spec true_spec{{"/bin/true"}, env, payload, true};
    const child_spec floor_spec{{floor.string()}, env, payload, true};
    std::vector<double> kiv_times;
    std::vector<double> true_times;
    std::vector<double> floor_times;
    for (int i = 0; i < rounds + 5; ++i) {
      c.reset(box.home);
      const double k = run_once(kiv_spec);
      const double t = run_once(true_spec);
      double f = 0;
      if (c.floor_goal > 0) {
        c.reset(box.home);
        f = run_once(floor_spec);
      }
      if (i >= 5) {  // the first rounds warm the page cache
        kiv_times.push_back(k);
        true_times.push_back(t);
        floor_times.push_back(f);
      }
    }
    const double km = median(kiv_times);
    const double tm = median(true_times);
    const double ratio = km / tm;
    std::printf("%-30s %12.0f %12.0f %7.2fx %5.1fx%s\n", c.name, km, tm, ratio, c.goal,
                ratio <= c.goal ? "" : "  (missed)");
    if (c.floor_goal > 0) {
      const double fm = median(floor_times);
      const double floor_ratio = km / fm;
      std::printf("%-30s %12.0f %12.0f %7.2fx %5.1fx%s\n", "  against the static C floor", km,
                  fm, floor_ratio, c.floor_goal, floor_ratio <= c.floor_goal ? "" : "  (missed)");
    }
  }
  // A report, not a test: a missed goal is shown above, never turned into a failure.
  return 0;
}
