// Runs of test programs with deadlines and the survivor check, and reading their reports
// back; see supervised_run.hpp.
#include "supervised_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace tally_tests {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// The pids of the live processes whose parent is this one, from /proc (zombies are left to
// waitpid).
std::vector<pid_t> children_of_this_process() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  // With an error code, a /proc that cannot be opened gives an empty loop instead of an exception.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so read after the
    // last ')'.
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    // A process may end between the listing and this read; text without a ')' is skipped.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == self && state != 'Z') children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

// "pid state name" for each live child of this process, to say what outlived a run.
std::string describe_children() {
  std::string described;
  for (const pid_t child : children_of_this_process()) {
    const char state = process_state(child);
    std::string name = read_file("/proc/" + std::to_string(child) + "/comm");
    if (name.ends_with('\n')) name.pop_back();
    described += (described.empty() ? "" : ", ") + std::to_string(child) + " " + state + " " + name;
  }
  return described;
}

}  // namespace

// Orphaned descendants are then handed to this process instead of init, which lets
// wait_and_require_no_survivors find and reap what a run leaves behind. Call it before starting a
// run.
void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

char process_state(pid_t pid) {
  // "pid (comm) state ...": comm may hold spaces and parentheses, so read after the last ')'.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  // The state stands two characters after the parenthesis: in "12 (a) S" that is index 7, with ')'
  // at 5. '?' means that no state could be read, as for a pid with no entry in /proc.
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// Returns without waiting, so the caller has to reap the pid. The output goes to files in the
// run's directory, where a program can write any amount without blocking on a reader.
pid_t start_run(const std::string& program, const run_directory& where,
                const std::vector<std::string>& args, const std::vector<std::string>& env,
                bool own_group) {
  std::vector<std::string> environment{"TALLY_MISBEHAVE_DIR=" + where.dir().string()};
  environment.insert(environment.end(), env.begin(), env.end());
  const std::string out = (where.dir() / "stdout").string();
  const std::string err = (where.dir() / "stderr").string();
  return start_program(program, args, environment, [&](posix_spawn_file_actions_t& actions) {
    // Standard input is at its end from the start, so a program that reads it does not wait for a
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }, own_group);
}

int exit_code(int wait_status) {
  // A death by signal becomes 128 plus its number, as shells report it: SIGKILL, 9, gives 137. The
  // status must be that of a process that has ended.
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Returns the number of kills that succeeded, not of processes: one still alive at the next pass
// is killed and counted again. It gives up after five seconds.
int end_remaining_children() {
  int ended = 0;
  const auto give_up = clock_type::now() + std::chrono::seconds(5);
  while (clock_type::now() < give_up) {
    // Reap what has died; kill what has not. Killing a process may hand its own children to
    // this one, so repeat until there is nothing left to wait for.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    const std::vector<pid_t> children = children_of_this_process();
    if (children.empty()) {
      // The list leaves out zombies, so an empty one does not prove that all are reaped. Only
      // ECHILD does, and it ends the loop.
      if (::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) break;
    }
    for (const pid_t child : children) {
      if (::kill(child, SIGKILL) == 0) ++ended;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ended;
}

bool process_gone(pid_t pid) {
  // Reaps the process if it is a child of this one, so its exit status is lost to later waits. For
  // any other process waitpid fails and the state in /proc decides.
  const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
  if (got == pid) return true;
  const char state = process_state(pid);
  return state == '?' || state == 'Z';
}

// Works in two phases: it polls for the run itself up to the deadline, then reaps its leftovers
// for up to two seconds. The second phase waits for any child, so no other child of the test
// process may be running. The result is empty if the run overran its deadline or could not be
// waited for.
std::optional<int> wait_and_require_no_survivors(pid_t pid, std::chrono::seconds deadline) {
  std::optional<int> status;
  const auto give_up = clock_type::now() + deadline;
  for (;;) {
    int raw = 0;
    const pid_t got = ::waitpid(pid, &raw, WNOHANG);
    if (got == pid) {
      status = exit_code(raw);
      break;
    }
    if (got < 0 && errno != EINTR) break;
    if (clock_type::now() > give_up) {
      ADD_FAILURE() << "the run did not end within " << deadline.count() << " s; ended it";
      ::kill(pid, SIGKILL);
      // Waits until the killed run is reaped, or the survivor check below could meet it. Its
      // status is not returned, so a timeout does not look like an exit with 137.
      while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Everything the run started is this process's child by now (it is the subreaper), or a
  // grandchild on its way here.
  const auto survivors_give_up = clock_type::now() + std::chrono::seconds(2);
  for (;;) {
    // A positive result is one more process reaped, and the loop goes on at once. Zero means that
    // some child still lives, which is tolerated until the two seconds are over.
    const pid_t got = ::waitpid(-1, nullptr, WNOHANG);
    if (got < 0) break;  // ECHILD: nothing left
    if (got == 0) {
      if (clock_type::now() > survivors_give_up) {
        // Taken before end_remaining_children runs, since the names are gone from /proc once the
        // processes are killed and reaped.
        const std::string survivors = describe_children();
        ADD_FAILURE() << "a process of the run outlived it (" << survivors << "; "
                      << end_remaining_children() << " kills by the test)";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return status;
}

finished_run run_to_end(const std::string& program, const run_directory& where,
                        const std::vector<std::string>& args, const std::vector<std::string>& env,
                        std::chrono::seconds deadline) {
  finished_run result;
  // Waiting comes before reading, so the files are complete. After a timeout they hold what was
  // written up to the kill.
  result.status = wait_and_require_no_survivors(start_run(program, where, args, env), deadline);
  result.out = read_file(where.dir() / "stdout");
  result.err = read_file(where.dir() / "stderr");
  return result;
}

std::map<std::string, std::vector<std::string>> pretty_verdicts(const std::string& out) {
  std::map<std::string, std::vector<std::string>> verdicts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto dots = line.find(" ... ");
    if (!line.starts_with("test ") || dots == std::string::npos) continue;
    // Both "test " and " ... " are five characters long. In "test squares::0 ... ok" dots is 15,
    // so the name is the 10 characters from 5 and the verdict starts at 20.
    const std::string verdict = line.substr(dots + 5);
    if (verdict.empty()) continue;
    // A list for each name, so a case reported twice shows as two verdicts instead of one
    // replacing the other.
    verdicts[line.substr(5, dots - 5)].push_back(verdict);
  }
  return verdicts;
}

std::optional<std::string> failure_section(const std::string& out, const std::string& name) {
  const std::string head = "---- " + name + " stdout ----\n";
  const auto from = out.find(head);
  if (from == std::string::npos) return std::nullopt;
  const auto body = from + head.size();
  // The section ends at the next heading or at the list of failures, whichever comes first. npos
  // is the largest value, so std::min prefers a marker that was found; with neither, the section
  // runs to the end of the output.
  const auto to = std::min(out.find("\n---- ", body), out.find("\nfailures:\n", body));
  return out.substr(body, to == std::string::npos ? std::string::npos : to - body);
}

json_report read_json_report(const std::string& out) {
  json_report report;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json event;
    try {
      event = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception&) {
      // A line that is not JSON, even an empty one, is kept up to 300 characters and the reading
      // goes on, so a test can report stray output.
      report.bad_lines.push_back(line.substr(0, 300));
      continue;
    }
    if (event.value("type", "") == "suite" && event.value("event", "") != "started") {
      // Any suite event but "started" lands here, and a later one replaces an earlier one.
      report.summary = event;
    } else if (event.value("type", "") == "test") {
      const std::string what = event.value("event", "");
      const std::string name = event.value("name", "");
      if (what == "started") {
        // Starts are counted and verdicts listed, so a test can tell a case that started twice or
        // never got a verdict.
        ++report.started[name];
      } else if (what != "timeout") {  // "timeout" is the notice of a long case, no verdict
        report.verdicts[name].push_back(event);
      }
    }
  }
  return report;
}

bool junit_validates(const fs::path& file, std::string& complaint) {
  // The quotes keep paths with spaces whole, and 2>&1 brings the validator's error messages into
  // the pipe, from where they reach complaint.
  const std::string command = std::string("\"") + TALLY_XMLLINT + "\" --noout --schema \"" +
                              TALLY_JUNIT_SCHEMA + "\" \"" + file.string() + "\" 2>&1";
  complaint.clear();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    complaint = "cannot run xmllint";
    return false;
  }
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) complaint.append(buffer, n);
  const int status = ::pclose(pipe);
  // True only for a normal exit with 0; a validator ended by a signal counts as a failed
  // validation. The complaint may hold text even on success.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tally_tests
