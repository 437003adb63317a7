// The stand-in shell of a terminal session; see terminal_session.hpp.
#include "terminal_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace tally_tests {

using namespace std::chrono_literals;

// The argument and environment arrays are built before the fork, so the child only has system
// calls left to make before it becomes the program.
void shell::start(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> environment = program_environment(env);
  // These pointers point into the strings of `words`, which must not change or go away before
  // execve; the null entry marks the end.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  job_ = ::fork();
  // Parent and child both set the process group and the foreground, so both hold whichever of the
  // two runs first.
  if (job_ == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(slave_, ::getpid());  // SIGTTOU is ignored here, as in the shell
    // Ignored signals stay ignored across execve, so without this the job would be deaf to Ctrl-Z.
    // It comes after tcsetpgrp, which would stop a background process whose SIGTTOU is at its
    // default.
    for (const int s : {SIGTTOU, SIGTTIN, SIGTSTP, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) {
      ::signal(s, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The copies made by dup2 do not inherit close-on-exec, so they stay open in the program.
    for (int fd = 0; fd <= 2; ++fd) ::dup2(slave_, fd);
    ::close(master_);
    if (slave_ > 2) ::close(slave_);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(job_, job_);
  ::tcsetpgrp(slave_, job_);
}

bool shell::pump_until(const std::function<bool()>& done, clock_type::duration limit) {
  const auto give_up = clock_type::now() + limit;
  for (;;) {
    // Tested before the job's end and the limit, so a condition met by the last pump still counts.
    if (done()) return true;
    if (status_ || clock_type::now() > give_up) return false;
    pump_once();
  }
}

void shell::pump_for(clock_type::duration time) {
  pump_until([] { return false; }, time);
}

void shell::take_terminal() { ::tcsetpgrp(slave_, ::getpgrp()); }

void shell::resume_in_foreground() {
  ::tcsetpgrp(slave_, job_);
  // Forgets the old stop, so that waiting on stopped_by() afterwards sees only a new one.
  stopped_by_.reset();
  ::kill(-job_, SIGCONT);
}

void shell::type(char c) { [[maybe_unused]] const auto n = ::write(master_, &c, 1); }

// Leaves master_ at -1, which pump_once takes as no terminal to read: it then only follows the
// job's state.
void shell::hang_up() {
  ::close(std::exchange(master_, -1));
  ::kill(-job_, SIGHUP);
}

void shell::pump_once() {
  pollfd fd{master_, POLLIN, 0};
  if (master_ < 0) {
    std::this_thread::sleep_for(10ms);
  } else if (::poll(&fd, 1, 10) > 0) {
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) transcript_.append(buffer, static_cast<std::size_t>(n));
    // Without the pause, a hung-up terminal would make poll return at once and the loop spin.
    if (n <= 0) std::this_thread::sleep_for(10ms);  // EIO: no slave open for now
  }
  int raw = 0;
  const pid_t got = ::waitpid(job_, &raw, WNOHANG | WUNTRACED);
  if (got != job_) return;
  if (WIFSTOPPED(raw)) {
    stopped_by_ = WSTOPSIG(raw);
  } else {
    status_ = exit_code(raw);
  }
}

session_record run_in_terminal(const run_directory& where, const std::string& program,
                               const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const scenario& play,
                               const std::function<void(shell&)>& set_up) {
  const pid_t leader = ::fork();
  if (leader == 0) {
    // Exit codes of the leader: 0 played through, 2 an exception, 3 no pseudo-terminal, 4 no
    // controlling terminal.
    int code = 0;
    try {
      ::setsid();
      int master = -1;
      int slave = -1;
      if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) ::_exit(3);
      ::fcntl(master, F_SETFD, FD_CLOEXEC);
      ::fcntl(slave, F_SETFD, FD_CLOEXEC);
      if (::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(4);
      // As an interactive shell: its own job-control signals and the hang-up are not for it.
      for (const int s : {SIGTTOU, SIGTTIN, SIGTSTP, SIGHUP}) ::signal(s, SIG_IGN);
      shell sh(master, slave);
      // Closed, and so flushed, on leaving the try block; _exit would not do it.
      std::ofstream notes(where.dir() / "notes");
      if (set_up) set_up(sh);
      sh.start(program, args, env);
      play(sh, notes);
      // A job killed here is not pumped again, so no status is written and the record's stays
      // empty.
      if (!sh.pump_until([&] { return sh.status().has_value(); }, 40s)) {
        notes << "the job did not end\n";
        ::kill(-sh.job(), SIGKILL);
      }
      std::ofstream(where.dir() / "terminal") << sh.transcript();
      if (sh.status()) std::ofstream(where.dir() / "status") << *sh.status();
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  session_record record;
  // The files are read only after the leader has ended, when they are complete.
  const auto leader_status = wait_and_require_no_survivors(leader, 60s);
  EXPECT_EQ(leader_status, 0) << "the session leader failed";
  record.terminal = read_file(where.dir() / "terminal");
  record.notes = read_file(where.dir() / "notes");
  if (const std::string status = read_file(where.dir() / "status"); !status.empty()) {
    record.status = std::stoi(status);
  }
  return record;
}


}  // namespace tally_tests
