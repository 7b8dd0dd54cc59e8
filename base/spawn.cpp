// Starting another program by fork and exec, with exec's errno reported
// back on a close-on-exec pipe.
#include "base/spawn.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/cloexec.h"
#include "base/require.h"

extern char **environ;

namespace {

// Where the child looks for the program and how it runs a script, all in
// one block taken before the fork: between fork and exec the child may
// not allocate.
struct ExecPlan {
  char **paths = nullptr;          // the paths tried, in order, `count` of them
  size_t count = 0;
  bool searched = false;           // the paths come from PATH
  const char **sh_argv = nullptr;  // "/bin/sh", the script's slot, argv[1..], null
  void *block = nullptr;           // the one allocation holding all of it
};

// The bytes before each path: "./", which makes a path that begins with
// '-' (a relative PATH element, say) a path to the shell, not its options.
constexpr size_t DOT_SLASH = 2;

// The directories a name is looked for in: PATH, or where it is unset the
// C library's default.
const char *search_dirs() {
  const char *path = getenv("PATH");
  return path ? path : "/bin:/usr/bin";
}

// Adds `b` to `a`; false when the sum does not fit.
bool add_size(size_t &a, size_t b) { return !__builtin_add_overflow(a, b, &a); }

// Fills `plan` with the paths at which `file` is tried, as execvp would
// try them: `file` itself when it holds a '/' or `search` is false, else
// each directory of PATH with the name (an empty element is the working
// directory); and with /bin/sh's argument vector for argv. False when the
// memory cannot be had.
bool make_plan(ExecPlan &plan, const char *file, const char *const argv[], bool search) {
  const size_t file_len = strlen(file);
  const char *dirs = search && !strchr(file, '/') ? search_dirs() : nullptr;
  // Sizes first: the pointer arrays, then the text of the paths.
  size_t count = 1, text = 0;
  if (!dirs) {
    text = DOT_SLASH + file_len + 1;
  } else {
    for (const char *d = dirs;; count++) {
      const char *colon = strchr(d, ':');
      const size_t dir_len = colon ? static_cast<size_t>(colon - d) : strlen(d);
      // "./" DIR "/" FILE NUL, with "." for an empty DIR.
      if (!add_size(text, DOT_SLASH + (dir_len ? dir_len : 1) + 1) || !add_size(text, file_len + 1))
        return false;
      if (!colon) break;
      d = colon + 1;
    }
  }
  size_t argc = 0;
  while (argv[argc]) argc++;
  size_t size = 0;
  if (__builtin_mul_overflow(count, sizeof(char *), &size) ||
      !add_size(size, (argc + 2) * sizeof(char *)) || !add_size(size, text))
    return false;
  void *block = malloc(size);
  if (!block) return false;

  plan.block = block;
  plan.count = count;
  plan.searched = dirs != nullptr;
  char *const bytes = static_cast<char *>(block);
  plan.paths = reinterpret_cast<char **>(bytes);
  plan.sh_argv = reinterpret_cast<const char **>(bytes + count * sizeof(char *));
  char *at = bytes + (count + argc + 2) * sizeof(char *);
  // Each path is written after its "./".
  auto put = [&](size_t i, const char *dir, size_t dir_len) {
    memcpy(at, "./", DOT_SLASH);
    plan.paths[i] = at + DOT_SLASH;
    at += DOT_SLASH;
    if (dir) {
      if (dir_len == 0) {
        *at++ = '.';
      } else {
        memcpy(at, dir, dir_len);
        at += dir_len;
      }
      *at++ = '/';
    }
    memcpy(at, file, file_len + 1);
    at += file_len + 1;
  };
  if (!dirs) {
    put(0, nullptr, 0);
  } else {
    const char *d = dirs;
    for (size_t i = 0; i < count; i++) {
      const char *colon = strchr(d, ':');
      put(i, d, colon ? static_cast<size_t>(colon - d) : strlen(d));
      if (colon) d = colon + 1;
    }
  }
  plan.sh_argv[0] = "/bin/sh";
  plan.sh_argv[1] = nullptr;  // the script, set in the child
  for (size_t i = 1; i < argc; i++) plan.sh_argv[i + 1] = argv[i];
  plan.sh_argv[argc + 1] = nullptr;
  return true;
}

// ---- in the child: async-signal-safe calls only --------------------------

// Gives the signals of `to_default` their default disposition, then lets
// every signal through: what the caller held across the fork, or ignores,
// is not the program's.
void reset_signals(const sigset_t *to_default) {
  if (to_default) {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; sig++)
      if (sigismember(to_default, sig) == 1) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Makes the descriptors `wanted` (SPAWN_NULL, SPAWN_KEEP or a descriptor)
// the standard input, output and error. Returns 0, or the errno of the
// call that failed. A descriptor given may itself sit in a standard slot
// (this process was started with one closed): it is moved out of the way
// first, so that no slot is overwritten before its descriptor has been
// placed.
int place_descriptors(const int wanted[3]) {
  int from[3];
  int made[4];  // opened or duplicated here: /dev/null and moved copies
  int n_made = 0;
  int null_fd = -1;
  for (int i = 0; i < 3; i++) {
    from[i] = wanted[i];
    if (from[i] != SPAWN_NULL) continue;
    if (null_fd < 0) {
      null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null_fd < 0) return errno;
      made[n_made++] = null_fd;
    }
    from[i] = null_fd;
  }
  for (int i = 0; i < 3; i++) {
    if (from[i] < 0 || from[i] > 2 || from[i] == i) continue;
    const int copy = fcntl(from[i], F_DUPFD, 3);
    if (copy < 0) return errno;
    made[n_made++] = copy;
    // Every slot that wanted this descriptor takes the copy.
    const int old = from[i];
    for (int j = i; j < 3; j++)
      if (from[j] == old) from[j] = copy;
  }
  for (int i = 0; i < 3; i++) {
    if (from[i] == SPAWN_KEEP) continue;
    if (from[i] == i) {
      // Already in place: it must only outlive the exec.
      const int flags = fcntl(i, F_GETFD);
      if (flags < 0 || fcntl(i, F_SETFD, flags & ~FD_CLOEXEC) < 0) return errno;
      continue;
    }
    while (dup2(from[i], i) < 0)
      if (errno != EINTR) return errno;
  }
  for (int k = 0; k < n_made; k++)
    if (made[k] > 2) close(made[k]);
  return 0;
}

// Tries each path of `plan` as execvp would; a file the kernel cannot run
// (a script without "#!") is run as /bin/sh FILE ARGS..., as a shell
// would. Returns only when none ran: exec's errno for a path, or for a
// search the errno that ends it (EACCES when some path was not ours to
// run, ENOENT when none was there).
int exec_plan(ExecPlan &plan, const char *const argv[]) {
  int result = ENOENT;
  for (size_t i = 0; i < plan.count; i++) {
    char *path = plan.paths[i];
    execve(path, const_cast<char *const *>(argv), environ);
    int e = errno;
    if (e == ENOEXEC) {
      plan.sh_argv[1] = path[0] == '-' ? path - DOT_SLASH : path;
      execve("/bin/sh", const_cast<char *const *>(plan.sh_argv), environ);
      e = errno;
    }
    if (!plan.searched) return e;
    // Not here, or not ours to run: the next directory may hold it.
    if (e == EACCES) {
      result = EACCES;
    } else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) {
      return e;
    }
  }
  return result;
}

// The child between fork and exec: sets itself up as `options` says and
// runs the program by `plan`; when it cannot, writes the errno on
// `report` and exits 127.
[[noreturn]] void run_child(ExecPlan &plan, const char *const argv[], const SpawnOptions &options,
                            pid_t parent, int report) {
  reset_signals(options.to_default);
  int error = 0;
  // In a process started with a standard descriptor closed, the report may
  // sit in a slot that the program's descriptors are about to take: a
  // failure written there would be lost, and read as a start.
  if (report <= STDERR_FILENO) {
    const int moved = keep_from_children(fcntl(report, F_DUPFD, STDERR_FILENO + 1));
    if (moved < 0) {
      // Said where it still can be, before any slot is touched.
      error = errno;
      (void)!write(report, &error, sizeof error);
      _exit(127);
    }
    report = moved;
  }
  if (options.die_with_parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before the line above took effect.
    if (getppid() != parent) error = ESRCH;
  }
  if (error == 0 && options.own_group && setpgid(0, 0) != 0) error = errno;
  if (error == 0) {
    const int wanted[3] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
    error = place_descriptors(wanted);
  }
  if (error == 0) error = exec_plan(plan, argv);
  (void)!write(report, &error, sizeof error);
  _exit(127);
}

// ---- in the parent --------------------------------------------------------

// Waits for `pid` to end and reaps it, through interruptions.
void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The parent's side of the exec report on `fd`, which it closes: true when
// the child's exec closed the pipe without a word (the program runs).
// Else the child is reaped and `error` holds why it did not run: the errno
// it wrote, or the read's own when the report could not be read (the child
// is killed then: a program whose start is unknown is not left running).
bool exec_succeeded(int fd, pid_t pid, int &error) {
  int reported = 0;
  ssize_t n;
  while ((n = read(fd, &reported, sizeof reported)) < 0 && errno == EINTR) {
  }
  const int read_error = errno;
  close(fd);
  if (n == 0) return true;
  if (n < 0) {
    kill(pid, SIGKILL);
    error = read_error;
  } else {
    // A report is one write far below the pipe's atomic size: anything
    // shorter, or a code that is no errno, is a report garbled.
    error = n == static_cast<ssize_t>(sizeof reported) && reported > 0 ? reported : EIO;
  }
  reap(pid);
  return false;
}

}  // namespace

pid_t spawn_program(const char *file, const char *const argv[], const SpawnOptions &options,
                    int &error) {
  REQUIRE(file && argv && argv[0]);
  // As execvp: an empty name names no file.
  if (*file == '\0') {
    error = ENOENT;
    return -1;
  }
  ExecPlan plan;
  if (!make_plan(plan, file, argv, options.search_path)) {
    error = ENOMEM;
    return -1;
  }
  int report[2];
  if (pipe_cloexec(report) != 0) {
    error = errno;
    free(plan.block);
    return -1;
  }
  sigset_t before;
  if (options.hold) sigprocmask(SIG_BLOCK, options.hold, &before);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    run_child(plan, argv, options, parent, report[1]);
  }
  const int fork_error = errno;
  if (options.hold) sigprocmask(SIG_SETMASK, &before, nullptr);
  close(report[1]);
  free(plan.block);
  if (pid < 0) {
    close(report[0]);
    error = fork_error;
    return -1;
  }
  // A group of its own was made before the exec, so it exists before
  // anyone may kill it.
  return exec_succeeded(report[0], pid, error) ? pid : -1;
}
