// The one spawner: a program is found and run as a shell would find and run
// it, or its start fails with exec's errno and leaves no child behind; the
// standard descriptors are the ones asked for, also when they sit in each
// other's slots; own group, death with the parent, and the signals held
// across the fork and reset in the child.
//
// Each case runs in a forked child of the test, so that what a case
// changes (PATH, the working directory, the signal state, the children
// it has) cannot reach another.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/spawn.h"

namespace {

// A directory of stand-in programs, removed at the end.
class Dir {
 public:
  Dir() {
    char tmpl[] = "/tmp/spawn-test-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~Dir() {
    if (!path_.empty()) (void)!system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string &path() const { return path_; }
  // Writes `text` to the file `name` (its folders made as needed) with
  // `mode`.
  void file(const std::string &name, const std::string &text, mode_t mode) const {
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
      mkdir((path_ + "/" + name.substr(0, slash)).c_str(), 0755);
    FILE *f = fopen((path_ + "/" + name).c_str(), "w");
    ASSERT_TRUE(f) << name;
    fputs(text.c_str(), f);
    fclose(f);
    chmod((path_ + "/" + name).c_str(), mode);
  }

 private:
  std::string path_;
};

// Reads `fd` to its end.
std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Waits for `pid` and returns its exit status, or 128 + the signal that
// ended it.
int exit_status(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Runs `body` in a forked child; what it writes on the descriptor it is
// given comes back as the result. The child's exit status goes to
// `status`.
std::string in_child(const std::function<void(int)> &body, int *status = nullptr) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string result = read_all(fds[0]);
  close(fds[0]);
  const int st = exit_status(pid);
  if (status) *status = st;
  return result;
}

void put(int fd, const std::string &s) { (void)!write(fd, s.data(), s.size()); }

// "error NAME" for the errnos a start may report.
std::string error_text(int e) {
  static const struct {
    int e;
    const char *name;
  } names[] = {{ENOENT, "ENOENT"}, {EACCES, "EACCES"}, {ENOTDIR, "ENOTDIR"},
               {ESRCH, "ESRCH"},   {EBADF, "EBADF"},   {ENOMEM, "ENOMEM"}};
  for (const auto &n : names)
    if (n.e == e) return std::string("error ") + n.name;
  return "error " + std::to_string(e);
}

// Starts `argv` as `options` say with standard output on a pipe, reads
// it to the end and reaps the program. "error E", or "status S: OUTPUT";
// with " (a child left)" when the start left a child unreaped.
std::string run(const char *file, const std::vector<std::string> &args, SpawnOptions options) {
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  options.stdout_fd = out[1];
  int error = 0;
  const pid_t pid = spawn_program(file, argv.data(), options, error);
  close(out[1]);
  std::string result;
  if (pid < 0) {
    result = error_text(error);
    if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) result += " (a child left)";
  } else {
    const std::string output = read_all(out[0]);
    result = "status " + std::to_string(exit_status(pid)) + ": " + output;
  }
  close(out[0]);
  return result;
}

// ---- finding and running the program --------------------------------------

TEST(Spawn, FindsAndRunsTheProgramAsAShellWould) {
  Dir d;
  ASSERT_FALSE(d.path().empty());
  d.file("bin/hello", "#!/bin/sh\necho hello \"$@\"\n", 0755);
  // The receiver's own scripts may lack "#!": /bin/sh runs them.
  d.file("bin/plain", "echo plain \"$@\"\n", 0755);
  d.file("bin/private", "#!/bin/sh\necho private\n", 0644);
  d.file("other/private", "#!/bin/sh\necho found past\n", 0755);
  d.file("-dash/plain", "echo dash \"$@\"\n", 0755);
  d.file("bin/failing", "#!/bin/sh\nexit 3\n", 0755);
  const std::string D = d.path();
  struct Case {
    const char *what;
    std::string path;  // PATH; "-" for none set
    std::string cwd;   // the working directory
    std::string file;
    std::vector<std::string> argv;
    bool search_path;
    std::string result;
  } cases[] = {
      {"found along PATH", D + "/none:" + D + "/bin", "/", "hello", {"hello", "a b", "*"}, true,
       "status 0: hello a b *\n"},
      {"a path", "/nowhere", "/", D + "/bin/hello", {"hello", "x"}, true, "status 0: hello x\n"},
      {"a relative path", "/nowhere", D, "bin/hello", {"hello"}, true, "status 0: hello\n"},
      {"a script without #! along PATH", D + "/bin", "/", "plain", {"plain", "1", "2"}, true,
       "status 0: plain 1 2\n"},
      {"a script without #! by path", "/nowhere", "/", D + "/bin/plain", {"p"}, true,
       "status 0: plain\n"},
      {"a script without #! whose path begins with '-'", "/nowhere", D, "-dash/plain",
       {"plain", "x"}, true, "status 0: dash x\n"},
      {"a script without #! in a PATH element beginning with '-'", "-dash", D, "plain",
       {"plain", "y"}, true, "status 0: dash y\n"},
      {"an empty PATH element is the working directory", "/nowhere::/none", D + "/bin", "hello",
       {"hello"}, true, "status 0: hello\n"},
      {"PATH unset: the C library's default", "-", "/", "sh", {"sh", "-c", "echo default"}, true,
       "status 0: default\n"},
      {"a file not ours to run is passed over", D + "/bin:" + D + "/other", "/", "private",
       {"private"}, true, "status 0: found past\n"},
      {"the program's own status reaches the caller", D + "/bin", "/", "failing", {"failing"},
       true, "status 3: "},
      {"without the search, a name is a path in the working directory", "/nowhere", D + "/bin",
       "hello", {"hello"}, false, "status 0: hello\n"},
      // Failures: exec's errno, and the child reaped.
      {"missing along PATH", D + "/bin:" + D + "/other", "/", "none", {"none"}, true,
       "error ENOENT"},
      {"missing at a path", D, "/", D + "/bin/none", {"none"}, true, "error ENOENT"},
      {"a missing folder on the way", D, "/", D + "/bin/hello/x", {"x"}, true, "error ENOTDIR"},
      {"an empty name", D + "/bin", D + "/bin", "", {"hello"}, true, "error ENOENT"},
      {"not executable, the only one along PATH", D + "/bin", "/", "private", {"private"}, true,
       "error EACCES"},
      {"not executable at a path", "/nowhere", "/", D + "/bin/private", {"private"}, true,
       "error EACCES"},
      {"a folder", "/nowhere", "/", D + "/bin", {"bin"}, true, "error EACCES"},
      {"without the search, PATH is not looked at", D + "/bin", "/", "hello", {"hello"}, false,
       "error ENOENT"},
  };
  for (const Case &c : cases) {
    const std::string result = in_child([&](int fd) {
      if (c.path == "-")
        unsetenv("PATH");
      else
        setenv("PATH", c.path.c_str(), 1);
      if (chdir(c.cwd.c_str()) != 0) return put(fd, "chdir failed");
      SpawnOptions options;
      options.search_path = c.search_path;
      put(fd, run(c.file.c_str(), c.argv, options));
    });
    EXPECT_EQ(result, c.result) << c.what;
  }
}

// ---- the standard descriptors ---------------------------------------------

// What the program's standard input and error are, as readlink shows them,
// and what it read.
const char SHOW_DESCRIPTORS[] =
    "readlink /proc/$$/fd/0 /proc/$$/fd/2; cat; echo to-stderr >&2";

TEST(Spawn, GivesTheStandardDescriptorsAskedFor) {
  Dir d;
  ASSERT_FALSE(d.path().empty());
  d.file("input", "some input\n", 0644);
  const std::string input = d.path() + "/input";
  struct Case {
    const char *what;
    bool in_file, err_pipe, err_keep;
    std::string out, err;
  } cases[] = {
      {"by default /dev/null", false, false, false, "/dev/null\n/dev/null\n", ""},
      {"a file as input, a pipe as error", true, true, false,
       input + "\n" + "pipe\nsome input\n", "to-stderr\n"},
      {"the error kept as the caller has it", false, false, true, "/dev/null\npipe\n",
       "to-stderr\n"},
  };
  for (const Case &c : cases) {
    const std::string result = in_child([&](int fd) {
      int err[2];
      if (pipe(err) != 0) return put(fd, "pipe failed");
      SpawnOptions options;
      if (c.in_file) options.stdin_fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
      if (c.err_pipe) options.stderr_fd = err[1];
      // The caller's own standard error is the pipe here.
      if (c.err_keep && dup2(err[1], STDERR_FILENO) < 0) return put(fd, "dup2 failed");
      if (c.err_keep) options.stderr_fd = SPAWN_KEEP;
      int out[2];
      if (pipe(out) != 0) return put(fd, "pipe failed");
      options.stdout_fd = out[1];
      const char *const argv[] = {"sh", "-c", SHOW_DESCRIPTORS, nullptr};
      int error = 0;
      const pid_t pid = spawn_program("/bin/sh", argv, options, error);
      close(out[1]);
      close(err[1]);
      if (c.err_keep) close(STDERR_FILENO);
      if (pid < 0) return put(fd, error_text(error));
      std::string shown = read_all(out[0]);
      // readlink shows a pipe as "pipe:[inode]".
      for (size_t at; (at = shown.find(":[")) != std::string::npos;)
        shown.erase(at, shown.find(']', at) - at + 1);
      put(fd, shown + "|" + read_all(err[0]));
      exit_status(pid);
    });
    EXPECT_EQ(result, c.out + "|" + c.err) << c.what;
  }
}

// A program started with its standard descriptors closed gets its pipes
// and files in those slots: the descriptors given must reach the child's
// slots without one overwriting another before it was placed.
TEST(Spawn, PlacesDescriptorsThatSitInEachOthersSlots) {
  Dir d;
  ASSERT_FALSE(d.path().empty());
  d.file("input", "the input\n", 0644);
  const std::string input = d.path() + "/input";
  struct Case {
    int in, out, read_end;  // the slots the input file and the pipe's ends sit in
  } cases[] = {{0, 2, 1}, {1, 0, 2}, {2, 1, 0}, {1, 2, 0}, {0, 1, 2}};
  for (const Case &c : cases) {
    int status = -1;
    const std::string result = in_child(
        [&](int report) {
          const int file = open(input.c_str(), O_RDONLY | O_CLOEXEC);
          int data[2];
          if (file < 0 || pipe2(data, O_CLOEXEC) != 0) _exit(2);
          // Each to its slot, by way of descriptors beyond the three.
          const int f = fcntl(file, F_DUPFD_CLOEXEC, 20), r = fcntl(data[0], F_DUPFD_CLOEXEC, 20),
                    w = fcntl(data[1], F_DUPFD_CLOEXEC, 20);
          close(file);
          close(data[0]);
          close(data[1]);
          for (int fd = 0; fd < 3; fd++) close(fd);
          if (f < 0 || r < 0 || w < 0 || dup3(f, c.in, O_CLOEXEC) < 0 ||
              dup3(w, c.out, O_CLOEXEC) < 0 || dup3(r, c.read_end, O_CLOEXEC) < 0)
            _exit(2);
          close(f);
          close(r);
          close(w);
          SpawnOptions options;
          options.stdin_fd = c.in;
          options.stdout_fd = c.out;
          const char *const argv[] = {"cat", nullptr};
          int error = 0;
          const pid_t pid = spawn_program("cat", argv, options, error);
          close(c.out);
          if (pid < 0) {
            put(report, error_text(error));
            _exit(1);
          }
          put(report, read_all(c.read_end));
          _exit(exit_status(pid));
        },
        &status);
    EXPECT_EQ(result, "the input\n")
        << "input in " << c.in << ", output in " << c.out << ", read in " << c.read_end;
    EXPECT_EQ(status, 0);
  }
}

// With the standard descriptors closed, the start's own report pipe takes
// their slots: a failure must still come back as one, not as a start.
TEST(Spawn, ReportsTheStartWithTheStandardDescriptorsClosed) {
  const struct {
    const char *file;
    std::string result;
  } cases[] = {{"/nonexistent/program", "error ENOENT"}, {"true", "status 0"}};
  for (const auto &c : cases) {
    const std::string result = in_child([&](int report) {
      for (int fd = 0; fd < 3; fd++) close(fd);
      const char *const argv[] = {c.file, nullptr};
      int error = 0;
      const pid_t pid = spawn_program(c.file, argv, SpawnOptions(), error);
      put(report, pid < 0 ? error_text(error) : "status " + std::to_string(exit_status(pid)));
    });
    EXPECT_EQ(result, c.result) << c.file;
  }
}

// ---- group, parent, signals -------------------------------------------------

TEST(Spawn, LeadsAGroupOfItsOwnWhenAsked) {
  for (bool own : {false, true}) {
    SpawnOptions options;
    options.own_group = own;
    const char *const argv[] = {"sleep", "30", nullptr};
    int error = 0;
    const pid_t pid = spawn_program("sleep", argv, options, error);
    ASSERT_GT(pid, 0) << strerror(error);
    // Already so when the start returns: a kill of the group right away
    // reaches it.
    EXPECT_EQ(getpgid(pid), own ? pid : getpgrp()) << own;
    kill(pid, SIGKILL);
    exit_status(pid);
  }
}

// The parent of a program that should die with it ends; the program is
// collected by the test's child, made the orphans' reaper.
TEST(Spawn, DiesWithItsParentWhenAsked) {
  // Under qemu-user (the PowerPC suite) the emulator does not pass the
  // parent's death on as the kernel does; the receiver's kernel does.
  const char *wrapper = getenv("TEST_EXEC_WRAPPER");
  const bool emulated = wrapper && strstr(wrapper, "qemu");
  for (bool die : {true, false}) {
    if (die && emulated) continue;
    const std::string result = in_child([&](int fd) {
      prctl(PR_SET_CHILD_SUBREAPER, 1);
      int pid_pipe[2];
      if (pipe(pid_pipe) != 0) return put(fd, "pipe failed");
      const pid_t parent = fork();
      if (parent == 0) {
        SpawnOptions options;
        options.die_with_parent = die;
        const char *const argv[] = {"sleep", "30", nullptr};
        int error = 0;
        const pid_t pid = spawn_program("sleep", argv, options, error);
        (void)!write(pid_pipe[1], &pid, sizeof pid);
        _exit(0);
      }
      close(pid_pipe[1]);
      pid_t program = -1;
      if (read(pid_pipe[0], &program, sizeof program) != sizeof program || program <= 0)
        return put(fd, "not started");
      exit_status(parent);
      // The orphan is ours now; within 2 s it ended or it outlives its
      // parent.
      int st = 0;
      for (int i = 0; i < 200; i++) {
        if (waitpid(program, &st, WNOHANG) == program)
          return put(fd, WIFSIGNALED(st) ? strsignal(WTERMSIG(st)) : "exited");
        usleep(10000);
      }
      kill(program, SIGKILL);
      exit_status(program);
      put(fd, "outlived its parent");
    });
    EXPECT_EQ(result, die ? strsignal(SIGKILL) : "outlived its parent") << die;
  }
}

// Bit `sig` of a signal mask line of /proc/PID/status ("SigBlk:\t...").
bool mask_has(const std::string &status, const char *key, int sig) {
  const size_t at = status.find(key);
  if (at == std::string::npos) return false;
  const unsigned long long mask = strtoull(status.c_str() + at + strlen(key), nullptr, 16);
  return (mask >> (sig - 1)) & 1;
}

TEST(Spawn, HoldsSignalsAcrossTheForkAndResetsThemInTheChild) {
  for (bool reset : {false, true}) {
    const std::string result = in_child([&](int fd) {
      // The caller ignores SIGPIPE and blocks SIGUSR1; SIGUSR2 is held
      // only for the start.
      signal(SIGPIPE, SIG_IGN);
      sigset_t usr1, usr2, pipe_set, before, after;
      sigemptyset(&usr1);
      sigaddset(&usr1, SIGUSR1);
      sigemptyset(&usr2);
      sigaddset(&usr2, SIGUSR2);
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      sigprocmask(SIG_BLOCK, &usr1, nullptr);
      sigprocmask(SIG_BLOCK, nullptr, &before);
      SpawnOptions options;
      options.hold = &usr2;
      if (reset) options.to_default = &pipe_set;
      const std::string status = run("cat", {"cat", "/proc/self/status"}, options);
      sigprocmask(SIG_BLOCK, nullptr, &after);
      std::string r;
      if (sigismember(&after, SIGUSR2) != sigismember(&before, SIGUSR2) ||
          sigismember(&after, SIGUSR1) != 1)
        r += "the caller's mask changed; ";
      if (status.find("SigBlk:") == std::string::npos) return put(fd, "no status: " + status);
      if (mask_has(status, "SigBlk:", SIGUSR1) || mask_has(status, "SigBlk:", SIGUSR2))
        r += "blocked in the program; ";
      r += mask_has(status, "SigIgn:", SIGPIPE) ? "SIGPIPE ignored" : "SIGPIPE default";
      put(fd, r);
    });
    EXPECT_EQ(result, reset ? "SIGPIPE default" : "SIGPIPE ignored") << reset;
  }
}

}  // namespace
