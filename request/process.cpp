// Outside programs of the receiver, run by argument vector with their
// output kept away from the response.
#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

// Starts `file` with `argv`; on ENOEXEC (a script without "#!") again as
// /bin/sh FILE ARGS..., as a shell would. Returns posix_spawn's result.
int start(pid_t *pid, const char *file, const char *const argv[],
          const posix_spawn_file_actions_t *actions, const posix_spawnattr_t *attr) {
  int rc = posix_spawn(pid, file, actions, attr, const_cast<char *const *>(argv), environ);
  if (rc != ENOEXEC) return rc;
  // A file name that begins with '-' (a relative PATH_WWW, say) would be
  // read by the shell as its options.
  const std::string as_operand = file[0] == '-' ? std::string("./") + file : std::string(file);
  std::vector<const char *> sh = {"/bin/sh", as_operand.c_str()};
  for (size_t i = 1; argv[i]; i++) sh.push_back(argv[i]);
  sh.push_back(nullptr);
  return posix_spawn(pid, "/bin/sh", actions, attr, const_cast<char *const *>(sh.data()),
                     environ);
}

// Looks argv[0] up as execvp would (PATH, or the C library's default path
// when it is unset; an empty element is the current directory) and starts
// the first candidate that can be started. Returns posix_spawn's result.
int start_searched(pid_t *pid, const char *const argv[],
                   const posix_spawn_file_actions_t *actions, const posix_spawnattr_t *attr) {
  const char *file = argv[0];
  if (strchr(file, '/')) return start(pid, file, argv, actions, attr);
  const char *path = getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  int result = ENOENT;
  std::string candidate;
  for (;;) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    candidate.assign(dir.empty() ? std::string_view(".") : dir);
    candidate.append("/").append(file);
    const int rc = start(pid, candidate.c_str(), argv, actions, attr);
    if (rc == 0) return 0;
    // Not here, or not ours to run: the next directory may hold it.
    if (rc == EACCES) {
      result = EACCES;
    } else if (rc != ENOENT && rc != ENOTDIR && rc != ESTALE && rc != ENODEV &&
               rc != ETIMEDOUT) {
      return rc;
    }
    if (colon == std::string_view::npos) return result;
    dirs.remove_prefix(colon + 1);
  }
}

// Starts argv with standard input and error on /dev/null and standard
// output on `out_fd` (or /dev/null when it is -1). Returns the child's pid,
// or -1 when it could not be started.
pid_t spawn(const char *const argv[], int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // The request ignores SIGPIPE and may hold SIGALRM back; neither belongs
  // to the programs it starts (a "ps" whose reader is gone must just end).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGALRM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = start_searched(&pid, argv, &actions, &attr);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

int run_program(const char *const argv[]) {
  pid_t pid = spawn(argv, -1);
  return pid < 0 ? -1 : wait_for(pid);
}

void program_lines(const char *const argv[],
                   const std::function<void(std::string_view)> &piece) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_t pid = spawn(argv, fds[1]);
  close(fds[1]);
  if (pid >= 0) {
    // Each read is cut into pieces at once; only an unfinished piece (at
    // most LINE_BUF - 1 bytes) outlives it.
    LinePieces lines(LINE_BUF);
    char chunk[64 * 1024];  // a pipe's worth: one read empties it
    for (;;) {
      ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n > 0) {
        lines.feed(std::string_view(chunk, static_cast<size_t>(n)), piece);
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    lines.finish(piece);
  }
  close(fds[0]);
  if (pid >= 0) wait_for(pid);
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
