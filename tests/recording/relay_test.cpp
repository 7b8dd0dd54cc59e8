// The relay between the converter and the client: a converter that stays
// silent is ended, one that pauses less than the limit is not, nor one
// whose client pauses and lets the pipe fill. Each case runs
// start_converter and relay in a child process whose output is a pipe that
// the test reads, with a stand-in converter (a shell script) and a short
// silence limit. And the converter's start: the arguments it gets, and a
// start that fails says why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "relay.h"

namespace {

constexpr int SILENCE_MS = 1000;

struct Outcome {
  int status = -1;    // what relay returned (the child's exit status)
  std::string out;    // what reached the client
  pid_t converter = -1;
};

// Runs `script` as the converter; the client reads nothing for `pause_ms`
// first, then everything.
Outcome relay_through(const std::string &script, int pause_ms) {
  char dir[] = "/tmp/relay-test-XXXXXX";
  EXPECT_TRUE(mkdtemp(dir));
  const std::string program = std::string(dir) + "/convert", pid_file = std::string(dir) + "/pid";
  std::ofstream(program) << "#!/bin/sh\necho $$ >'" << pid_file << "'\n" << script << "\n";
  chmod(program.c_str(), 0755);
  int client[2];
  EXPECT_EQ(pipe(client), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(client[0]);
    signal(SIGPIPE, SIG_IGN);
    int input = open("/dev/null", O_RDONLY);
    int out = -1;
    pid_t converter = rec::start_converter(program.c_str(), input, out);
    if (converter < 0) _exit(99);
    close(input);
    _exit(rec::relay(out, client[1], converter, SILENCE_MS));
  }
  close(client[1]);
  if (pause_ms) usleep(static_cast<useconds_t>(pause_ms) * 1000);
  Outcome o;
  char buf[65536];
  for (ssize_t n; (n = read(client[0], buf, sizeof buf)) > 0;)
    o.out.append(buf, static_cast<size_t>(n));
  close(client[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  std::ifstream(pid_file) >> o.converter;
  (void)!system(("rm -rf '" + std::string(dir) + "'").c_str());
  return o;
}

TEST(Relay, EndsAConverterThatStaysSilent) {
  struct Case {
    std::string script;
    int pause_ms;
    int status;
    size_t bytes;
  } cases[] = {
      // Nothing at all, or nothing after a first line.
      {"exec sleep 600", 0, 1, 0},
      {"echo x; exec sleep 600", 0, 1, 2},
      // Pauses shorter than the limit, longer in sum: each byte restarts it.
      {"for i in 1 2 3 4 5 6; do echo x; sleep 0.2; done", 0, 0, 12},
      // A client that reads nothing for longer than the limit while the
      // converter's megabyte fills the pipes.
      {"exec head -c 1048576 /dev/zero", 3 * SILENCE_MS, 0, 1048576},
  };
  for (const Case &c : cases) {
    Outcome o = relay_through(c.script, c.pause_ms);
    EXPECT_EQ(o.status, c.status) << c.script;
    EXPECT_EQ(o.out.size(), c.bytes) << c.script;
    // The converter was reaped by the relay: its pid is gone.
    ASSERT_GT(o.converter, 0) << c.script;
    EXPECT_TRUE(kill(o.converter, 0) != 0 && errno == ESRCH) << c.script;
  }
}

// What the stand-in converter printed of its arguments, or "error NAME"
// when start_converter (start_converter_argv when `argv` is not empty)
// failed, with " (a child left)" when that failure left a child unreaped.
// In a child process: the start installs the end signals' handler.
std::string start_and_read(const std::string &program, std::vector<const char *> argv) {
  int result[2];
  if (pipe(result) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(result[0]);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = -1;
    argv.push_back(nullptr);
    const pid_t converter = argv.size() == 1
                                ? rec::start_converter(program.c_str(), input, out)
                                : rec::start_converter_argv(program.c_str(), argv.data(), input, out);
    std::string r;
    if (converter < 0) {
      r = std::string("error ") + (errno == ENOENT ? "ENOENT" : errno == EACCES ? "EACCES"
                                                                                  : strerror(errno));
      if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) r += " (a child left)";
    } else {
      char buf[4096];
      for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) r.append(buf, static_cast<size_t>(n));
      waitpid(converter, nullptr, 0);
    }
    (void)!write(result[1], r.data(), r.size());
    _exit(0);
  }
  close(result[1]);
  std::string r;
  char buf[4096];
  for (ssize_t n; (n = read(result[0], buf, sizeof buf)) > 0;) r.append(buf, static_cast<size_t>(n));
  close(result[0]);
  waitpid(pid, nullptr, 0);
  return r;
}

TEST(StartConverter, ArgumentsAndFailures) {
  char dir[] = "/tmp/relay-test-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string convert = std::string(dir) + "/convert", closed = std::string(dir) + "/closed";
  std::ofstream(convert) << "#!/bin/sh\necho \"$@\"\n";
  chmod(convert.c_str(), 0755);
  std::ofstream(closed) << "#!/bin/sh\n";
  chmod(closed.c_str(), 0644);
  const struct {
    const char *what;
    std::string program;
    std::vector<const char *> argv;  // empty: start_converter's own
    std::string result;
  } cases[] = {
      {"vux2mpeg - -", convert, {}, "- -\n"},
      {"a caller's own options", convert, {"vux2mpeg", "--from", "1 0", "-", "-"},
       "--from 1 0 - -\n"},
      {"missing", std::string(dir) + "/none", {}, "error ENOENT"},
      {"not executable", closed, {}, "error EACCES"},
  };
  for (const auto &c : cases) EXPECT_EQ(start_and_read(c.program, c.argv), c.result) << c.what;
  (void)!system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
