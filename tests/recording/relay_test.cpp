// The relay between the converter and the client: a converter that stays
// silent is ended, one that pauses less than the limit is not, nor one
// whose client pauses and lets the pipe fill. Each case runs
// start_converter and relay in a child process whose output is a pipe that
// the test reads, with a stand-in converter (a shell script) and a short
// silence limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

}  // namespace
