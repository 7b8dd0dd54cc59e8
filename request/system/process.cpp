// Outside programs of the receiver, run by argument vector with their
// output kept away from the response.
#include "system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/cloexec.h"
#include "request_limits.h"
#include "system/alarms.h"

extern char **environ;

namespace {

// The paths at which argv[0] is tried, in order, as execvp would try them:
// the name itself when it holds a '/', else each directory of PATH (or the
// C library's default path when it is unset; an empty element is the
// current directory) with the name.
std::vector<std::string> candidates(const char *file) {
  if (strchr(file, '/')) return {file};
  const char *path = getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    out.emplace_back(dir.empty() ? std::string_view(".") : dir);
    out.back().append("/").append(file);
    if (colon == std::string_view::npos) return out;
    dirs.remove_prefix(colon + 1);
  }
}

// In the child: the request ignores SIGPIPE and may hold its alarms back;
// neither belongs to the programs it starts (a "ps" whose reader is gone
// must just end). Async-signal-safe.
void reset_child_signals() {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  sigaction(SIGALRM, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the child: standard input and error on /dev/null, standard output on
// `out_fd` (or /dev/null when it is -1). False, errno saying why, when
// /dev/null cannot be opened. Async-signal-safe.
bool redirect_child_output(int out_fd) {
  const int null_in = open("/dev/null", O_RDONLY);
  const int null_out = open("/dev/null", O_WRONLY);
  if (null_in < 0 || null_out < 0) return false;
  dup2(null_in, STDIN_FILENO);
  dup2(out_fd >= 0 ? out_fd : null_out, STDOUT_FILENO);
  dup2(null_out, STDERR_FILENO);
  return true;
}

// What the child needs to run argv, made before the fork: between fork and
// exec it may not allocate.
struct ExecPlan {
  std::vector<std::string> paths;     // where argv[0] is tried, in order (candidates)
  std::vector<std::string> operands;  // each path as /bin/sh's operand
  std::vector<const char *> sh_argv;  // "/bin/sh", the operand's slot, argv[1..], null
};

ExecPlan plan_exec(const char *const argv[]) {
  ExecPlan plan;
  plan.paths = candidates(argv[0]);
  // A file name that begins with '-' (a relative PATH_WWW, say) would be
  // read by the shell as its options.
  for (const std::string &p : plan.paths) plan.operands.push_back(p[0] == '-' ? "./" + p : p);
  plan.sh_argv = {"/bin/sh", nullptr};
  for (size_t i = 1; argv[i]; i++) plan.sh_argv.push_back(argv[i]);
  plan.sh_argv.push_back(nullptr);
  return plan;
}

// In the child: tries each path of `plan` as execvp would; a file the
// kernel cannot run (a script without "#!") is run as /bin/sh FILE
// ARGS..., as a shell would. Returns only when none ran: the errno that
// ends the search (EACCES when some path was not ours to run, ENOENT when
// none was there). Async-signal-safe.
int exec_candidates(ExecPlan &plan, const char *const argv[]) {
  int result = ENOENT;
  for (size_t i = 0; i < plan.paths.size(); i++) {
    execve(plan.paths[i].c_str(), const_cast<char *const *>(argv), environ);
    int e = errno;
    if (e == ENOEXEC) {
      plan.sh_argv[1] = plan.operands[i].c_str();
      execve("/bin/sh", const_cast<char *const *>(plan.sh_argv.data()), environ);
      e = errno;
    }
    // Not here, or not ours to run: the next directory may hold it.
    if (e == EACCES) {
      result = EACCES;
    } else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) {
      return e;
    }
  }
  return result;
}

// In the child, between fork and exec: async-signal-safe calls only. Runs
// argv by `plan` with its output on `out_fd` (exec_candidates), in a
// process group of its own when `own_group`; on failure writes the errno
// on `report` and exits 127.
[[noreturn]] void exec_child(ExecPlan &plan, const char *const argv[], int out_fd,
                             bool own_group, int report) {
  reset_child_signals();
  // A group of its own, so that it can be killed with whatever it starts.
  if (own_group) setpgid(0, 0);
  const int result = redirect_child_output(out_fd) ? exec_candidates(plan, argv) : errno;
  (void)!write(report, &result, sizeof result);
  _exit(127);
}

// The parent's side of the exec report on `fd`, which it closes: true when
// the child's exec closed the pipe without a word (the program runs);
// else `error` holds the errno the child wrote (0 when none could be read)
// and the child, which has exited, is reaped.
bool exec_reported_running(int fd, pid_t pid, int &error) {
  error = 0;
  ssize_t n;
  while ((n = read(fd, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(fd);
  if (n == 0) return true;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return false;
}

// Starts argv with standard input and error on /dev/null and standard
// output on `out_fd` (or /dev/null when it is -1), in a process group of its
// own when `own_group`. Returns the child's pid, or -1 with the reason in
// `error` when it could not be started. fork and exec, with the exec's error
// coming back on a pipe that the exec closes: unlike posix_spawn's, this
// report also survives a checker (valgrind) that turns vfork into fork.
pid_t spawn(const char *const argv[], int out_fd, bool own_group, int &error) {
  ExecPlan plan = plan_exec(argv);
  int report[2];
  if (pipe_cloexec(report) != 0) {
    error = errno;
    return -1;
  }
  // The watchdog must not run in the child before its exec.
  sigset_t alrm = alarm_set(), old;
  sigprocmask(SIG_BLOCK, &alrm, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    exec_child(plan, argv, out_fd, own_group, report[1]);
  }
  error = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return -1;
  }
  // The child does the same; whichever comes first, the group exists before
  // anyone may kill it.
  if (own_group) setpgid(pid, pid);
  return exec_reported_running(report[0], pid, error) ? pid : -1;
}

// How often a wait with a deadline looks whether its program has ended.
// Portable to the receiver's older kernels, unlike a descriptor for the
// process; a power program takes far longer than one step.
constexpr long long WAIT_STEP_MS = 20;

// Waits for `pid` to end (and reaps it), but not beyond `deadline`; true
// when it has ended.
bool wait_until(pid_t pid, long long deadline) {
  for (;;) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    const long long left = deadline - monotonic_ms();
    if (left <= 0) return false;
    const long long step = std::min(left, WAIT_STEP_MS);
    const struct timespec pause = {0, static_cast<long>(step * 1000000)};
    nanosleep(&pause, nullptr);
  }
}

// What one read of a program's output takes: a pipe's worth, so that one
// read empties it.
constexpr size_t PIPE_CHUNK = 64 * 1024;

// The longest a wait for output sleeps before it looks at the deadline
// again.
constexpr long long POLL_STEP_MS = 1000;

// Reads `fd` until its output ends (or a read fails, which ends it alike)
// or `deadline` comes, cutting what arrives into `lines` and handing each
// piece to `piece`. True when the output is still open at the deadline.
bool read_pieces(int fd, LinePieces &lines, const std::function<void(std::string_view)> &piece,
                 long long deadline) {
  char chunk[PIPE_CHUNK];
  for (;;) {
    const long long left = deadline - monotonic_ms();
    if (left <= 0) return true;
    struct pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min(left, POLL_STEP_MS)));
    if (ready < 0 && errno != EINTR) return false;  // as a read error: the output ends here
    if (ready <= 0) continue;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0)
      lines.feed(std::string_view(chunk, static_cast<size_t>(n)), piece);
    else if (n == 0 || errno != EINTR)
      return false;  // a read error ends the output like its end
  }
}

// Kills the process group that `pid` leads, and reaps it if it goes soon.
void kill_group(pid_t pid) {
  kill(-pid, SIGKILL);
  wait_until(pid, monotonic_ms() + limits.reap_ms);
}

}  // namespace

ProgramRun run_program(const char *const argv[], long long deadline) {
  int error = 0;
  const pid_t pid = spawn(argv, -1, false, error);
  if (pid < 0) return {ProgramRun::not_started, error};
  return {wait_until(pid, deadline) ? ProgramRun::ended : ProgramRun::past_limit};
}

ProgramRun program_lines(const char *const argv[],
                         const std::function<void(std::string_view)> &piece, long long deadline) {
  int fds[2];
  if (pipe_cloexec(fds) != 0) return {ProgramRun::not_started, errno};
  int error = 0;
  const pid_t pid = spawn(argv, fds[1], true, error);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return {ProgramRun::not_started, error};
  }
  // Each read is cut into pieces at once; only an unfinished piece (at most
  // LINE_BUF - 1 bytes) outlives it.
  LinePieces lines(LINE_BUF);
  const bool open = read_pieces(fds[0], lines, piece, deadline);
  close(fds[0]);
  if (open) {
    kill_group(pid);
    return {ProgramRun::past_limit};
  }
  lines.finish(piece);
  // Its output is whole: a program that lingers after closing it has
  // nothing more to say and gets only a moment to end by itself, so that
  // the programs after it keep their time.
  if (!wait_until(pid, std::min(deadline, monotonic_ms() + limits.linger_ms))) kill_group(pid);
  return {ProgramRun::ended};
}

void LinePieces::feed(std::string_view data, const std::function<void(std::string_view)> &piece) {
  while (!data.empty()) {
    size_t take = std::min(most_ - len_, data.size());
    const void *nl = memchr(data.data(), '\n', take);
    if (nl) take = static_cast<size_t>(static_cast<const char *>(nl) - data.data()) + 1;
    const bool ends = nl || len_ + take == most_;
    if (ends && len_ == 0) {
      // A whole piece within the data: handed over where it lies.
      piece(data.substr(0, take));
    } else {
      memcpy(buf_ + len_, data.data(), take);
      len_ += take;
      if (ends) {
        piece(std::string_view(buf_, len_));
        len_ = 0;
      }
    }
    data.remove_prefix(take);
  }
}

void LinePieces::finish(const std::function<void(std::string_view)> &piece) {
  if (len_ > 0) piece(std::string_view(buf_, len_));
  len_ = 0;
}
