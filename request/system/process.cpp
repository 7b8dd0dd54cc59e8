// Outside programs of the receiver, run by argument vector with their
// output kept away from the response.
#include "system/process.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "base/cloexec.h"
#include "base/spawn.h"
#include "request_limits.h"
#include "system/alarms.h"

namespace {

// Starts argv (argv[0] looked up along PATH) with standard input and
// error on /dev/null and standard output on `out_fd` (or /dev/null when it
// is -1), in a process group of its own when `own_group`. Returns the
// child's pid, or -1 with the reason in `error` when it could not be
// started.
pid_t spawn(const char *const argv[], int out_fd, bool own_group, int &error) {
  SpawnOptions options;
  options.stdout_fd = out_fd >= 0 ? out_fd : SPAWN_NULL;
  options.own_group = own_group;
  // The watchdog and the deadline must not run in the child before its
  // exec: their handlers write the end of this request's response.
  const sigset_t alarms = alarm_set();
  options.hold = &alarms;
  // The request ignores SIGPIPE and handles its alarms; neither belongs to
  // the programs it starts (a "ps" whose reader is gone must just end).
  sigset_t ours = alarm_set();
  sigaddset(&ours, SIGPIPE);
  options.to_default = &ours;
  return spawn_program(argv[0], argv, options, error);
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
