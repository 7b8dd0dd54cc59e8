// Running the converter for one download and passing its output on.
//
// The CGI process stays the converter's parent for the whole download so
// that it can end the converter when the client goes away: by a failed
// write, by the web server closing or signalling it, or by its own death;
// and when the converter stays silent for long (a web server may not
// notice a client that left while nothing is written).
#include "relay.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/cloexec.h"
#include "base/spawn.h"
#include "base/write_all.h"

namespace rec {

namespace {

// Bytes passed on per read; a pipe holds 64 KiB.
constexpr size_t RELAY_CHUNK = 64 * 1024;

// The running converter, for the signal handler (0: none).
volatile sig_atomic_t running_child = 0;

constexpr int END_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};

// The web server ends a CGI whose client went away with a signal: the
// converter goes with it.
void end_child_and_exit(int sig) {
  pid_t child = running_child;
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  _exit(128 + sig);
}

// Waits for `child` to end, through interruptions; its wait status goes
// to `status` when that is not null. Returns waitpid's result: `child`, or
// -1 with errno set.
pid_t reap(pid_t child, int *status = nullptr) {
  pid_t w;
  while ((w = waitpid(child, status, 0)) < 0 && errno == EINTR) {
  }
  return w;
}

// Kills and reaps the converter. Returns 1, relay's result for a download
// given up.
int stop_child(pid_t child) {
  kill(child, SIGKILL);
  reap(child);
  running_child = 0;
  return 1;
}

// Installs end_child_and_exit for END_SIGNALS and returns with those
// signals blocked, the mask before in `old`: none may arrive before the
// handler knows the child's pid.
void hold_end_signals(sigset_t *old) {
  struct sigaction sa {};
  sa.sa_handler = end_child_and_exit;
  sigemptyset(&sa.sa_mask);
  sigset_t ends;
  sigemptyset(&ends);
  for (int sig : END_SIGNALS) {
    sigaddset(&ends, sig);
    sigaddset(&sa.sa_mask, sig);
  }
  sigprocmask(SIG_BLOCK, &ends, old);
  for (int sig : END_SIGNALS) sigaction(sig, &sa, nullptr);
}

// Reaps the converter after its output ended. 0 when it exited with status
// 0; else 1, said on standard error when it ended otherwise.
int wait_converter(pid_t child) {
  int status;
  pid_t w = reap(child, &status);
  running_child = 0;
  if (w != child) return 1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "recording: vux2mpeg ended with %s %d\n",
            WIFEXITED(status) ? "status" : "signal",
            WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    return 1;
  }
  return 0;
}

}  // namespace

pid_t start_converter_argv(const char *program, const char *const argv[], int input, int &out) {
  int data[2];
  if (pipe_cloexec(data) < 0) return -1;
  SpawnOptions options;
  options.stdin_fd = input;
  options.stdout_fd = data[1];
  // Its complaints go where this program's go: the web server's log.
  options.stderr_fd = SPAWN_KEEP;
  // PATH_VUX2MPEG names a file, as execv takes it; only the default name
  // is looked up along PATH.
  options.search_path = program == nullptr;
  options.die_with_parent = true;
  sigset_t ours;
  sigemptyset(&ours);
  for (int sig : END_SIGNALS) sigaddset(&ours, sig);
  sigaddset(&ours, SIGPIPE);
  options.to_default = &ours;
  // The end signals stay held from before the fork until the handler knows
  // the child's pid: one arriving in between would leave the converter
  // running.
  sigset_t old;
  hold_end_signals(&old);
  int error = 0;
  const pid_t pid = spawn_program(program ? program : "vux2mpeg", argv, options, error);
  if (pid > 0) running_child = pid;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  close(data[1]);
  if (pid < 0) {
    close(data[0]);
    errno = error;
    return -1;
  }
  out = data[0];
  return pid;
}

pid_t start_converter(const char *program, int input, int &out) {
  const char *const argv[] = {"vux2mpeg", "-", "-", nullptr};
  return start_converter_argv(program, argv, input, out);
}

pid_t start_converter_args(const char *program, const char *const *args, int input, int &out) {
  // The name, the arguments and the null: the longest form has six.
  const char *argv[8] = {"vux2mpeg"};
  for (int i = 0; i < 6 && args[i]; i++) argv[i + 1] = args[i];
  return start_converter_argv(program, argv, input, out);
}

void end_converter(pid_t child) { stop_child(child); }

int relay(int from, int to, pid_t child, int silence_ms) {
  static char buf[RELAY_CHUNK];
  // Asking for no events on `to` still reports POLLERR or POLLHUP when
  // its reader has gone.
  pollfd fds[2] = {{from, POLLIN, 0}, {to, 0, 0}};
  // The silence counts from the last write's end: time spent in a write
  // that waits for a slow client is not the converter's.
  long long silent_until = monotonic_ms() + silence_ms;
  for (;;) {
    const long long left = silent_until - monotonic_ms();
    if (left <= 0) {
      fprintf(stderr, "recording: vux2mpeg produced nothing for %g s, ended\n",
              silence_ms / 1000.0);
      return stop_child(child);
    }
    const int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return stop_child(child);
    }
    if (ready == 0) continue;
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return stop_child(child);
    if (!fds[0].revents) continue;
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return stop_child(child);
    if (n == 0) break;
    if (!write_all(to, buf, static_cast<size_t>(n))) return stop_child(child);
    silent_until = monotonic_ms() + silence_ms;
  }
  return wait_converter(child);
}

}  // namespace rec
