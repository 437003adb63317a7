// suite_bench: how much the version_changelog suite costs beyond the work it cannot avoid.
// It times whole runs of the suite against a do-nothing tool and, alternating with them, runs
// of a plain program (this one, with --floor) that does the same unavoidable work the same
// number of times: per tool run a temporary directory with the same fixture files, the tool
// spawned on three pipes with the payload, the directory removed. It prints both medians, their
// ratio (goal: at most 1.3) and, beside them, the suite's time against our real kiv.
//
// Usage, from the project root: suite_bench [ROUNDS]   (default 15)
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/block.hpp"
#include "src/child_run.hpp"
#include "src/suite_run.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path suite_exe = FAULTS_SUITE_EXE;
const fs::path null_tool_exe = FAULTS_NULL_TOOL_EXE;
const fs::path kiv_exe = FAULTS_KIV_EXE;
const fs::path project_root = FAULTS_PROJECT_ROOT;

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The floor: the suite's unavoidable work, done plainly, `runs` times.
int run_floor(const fs::path& tool, int runs) {
  const std::string info = "{\"kiv_id\":\"test-kiv\",\"started\":\"2026-05-17 00:00:00 PDT\",\"pid\":" +
                           std::to_string(::getpid()) + ",\"parent_pid\":" + std::to_string(::getpid()) +
                           ",\"mode\":\"listen\",\"session_id\":\"test-session\",\"state\":\"listener\","
                           "\"project_history\":[]}";
  const auto env = faults::environment_without({}, {}, {});
  for (int i = 0; i < runs; ++i) {
    std::string pattern = (fs::temp_directory_path() / ".tmpXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path home = pattern;
    fs::create_directories(home / "nestwick" / "test-kiv");
    write(home / "nestwick" / "test-kiv" / "ready", "");
    write(home / "nestwick" / "test-kiv" / "info.json", info);
    write(home / "CHANGELOG.md", faults::standard_changelog);
    write(home / "last-seen-version.json", "{\"version\":\"1.10.9\"}");
    faults::child_request request;
    request.argv = {tool.string(), "hook-idle"};
    request.env = env;
    request.env.push_back("QRN_HOME=" + home.string());
    request.env.push_back("CLAUDE_PLUGIN_ROOT=" + home.string());
    request.env.push_back("QRN_OVERRIDE_PKG_VERSION=1.10.10");
    request.stdin_bytes = R"({"session_id":"test-session"})";
    faults::run_child(request);
    fs::remove_all(home);
  }
  return 0;
}

struct cost {
  double wall_ms = 0;
  double cpu_ms = 0;  // user + system time of the run's whole process tree
};

double children_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Wall time, and CPU time from the children's rusage: the suite and the floor wait for their
// own children, so a run's whole tree is counted. CPU time is the steadier figure on a loaded
// machine; wall time is what a user waits.
cost run_cost(const faults::child_request& request) {
  const double cpu_before = children_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = faults::run_child(request);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (outcome.timed_out) std::fprintf(stderr, "warning: %s timed out\n", request.argv[0].c_str());
  return {std::chrono::duration<double, std::milli>(elapsed).count(), children_cpu_ms() - cpu_before};
}

faults::child_request suite_request(const fs::path& tool, const fs::path& temp) {
  faults::child_request request;
  request.argv = {suite_exe.string()};
  request.env = faults::environment_without({"TALLY_", "KIV_", "QRN_"}, {"CLAUDE_PLUGIN_ROOT", "TMPDIR"},
                                            {"TALLY_BIN_EXE_kiv=" + tool.string(), "TMPDIR=" + temp.string()});
  request.cwd = project_root.string();
  return request;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--floor") return run_floor(args[1], std::stoi(args[2]));
    const int rounds = args.empty() ? 15 : std::stoi(args[0]);
    if (rounds < 1) throw std::invalid_argument("ROUNDS must be at least 1");

    const faults::scratch_dir scratch("suite-bench");
    const fs::path temp = scratch.path() / "tmp";
    fs::create_directory(temp);

    // Calibration: how many times the suite starts the do-nothing tool (a case that fails
    // early skips its later runs), so that the floor does exactly as many.
    auto calibration = suite_request(null_tool_exe, temp);
    const fs::path stamps = scratch.path() / "stamps";
    calibration.env.push_back("KIV_FAULT_STAMPS=" + stamps.string());
    faults::run_child(calibration);
    int tool_runs_per_suite = 0;
    {
      std::ifstream in(stamps);
      for (std::string line; std::getline(in, line);) ++tool_runs_per_suite;
    }
    if (tool_runs_per_suite == 0) throw std::runtime_error("the suite never started the tool");

    faults::child_request floor;
    floor.argv = {fs::canonical("/proc/self/exe").string(), "--floor", null_tool_exe.string(),
                  std::to_string(tool_runs_per_suite)};
    floor.env = faults::environment_without({"TMPDIR"}, {}, {"TMPDIR=" + temp.string()});
    const bool have_kiv = fs::exists(kiv_exe);

    struct series {
      std::vector<double> wall;
      std::vector<double> cpu;
      void add(const cost& c) {
        wall.push_back(c.wall_ms);
        cpu.push_back(c.cpu_ms);
      }
    };
    series suite;
    series plain;
    series real_kiv;
    // One warm-up of each, then alternate so that drifts of the machine hit both sides alike.
    run_cost(suite_request(null_tool_exe, temp));
    run_cost(floor);
    for (int i = 0; i < rounds; ++i) {
      suite.add(run_cost(suite_request(null_tool_exe, temp)));
      plain.add(run_cost(floor));
      if (have_kiv) real_kiv.add(run_cost(suite_request(kiv_exe, temp)));
    }

    const double suite_wall = median(suite.wall);
    const double floor_wall = median(plain.wall);
    const double suite_cpu = median(suite.cpu);
    const double floor_cpu = median(plain.cpu);
    std::printf("suite_bench: %d rounds, %d tool runs per suite run; medians per run\n", rounds,
                tool_runs_per_suite);
    std::printf("                                  wall ms    cpu ms\n");
    std::printf("  suite, do-nothing tool        %8.1f  %8.1f\n", suite_wall, suite_cpu);
    std::printf("  floor, same work plainly      %8.1f  %8.1f\n", floor_wall, floor_cpu);
    std::printf("  overhead ratio suite/floor    %8.2f  %8.2f   (goal <= 1.30 wall: %s)\n",
                suite_wall / floor_wall, suite_cpu / floor_cpu,
                suite_wall / floor_wall <= 1.30 ? "met" : "MISSED");
    if (have_kiv) {
      const double kiv_wall = median(real_kiv.wall);
      const double kiv_cpu = median(real_kiv.cpu);
      std::printf("  suite, build/bin/kiv          %8.1f  %8.1f   (%.2f x floor wall)\n", kiv_wall,
                  kiv_cpu, kiv_wall / floor_wall);
    } else {
      std::printf("  suite, build/bin/kiv        not built (%s)\n", kiv_exe.c_str());
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "suite_bench: %s\n", error.what());
    return 1;
  }
}
