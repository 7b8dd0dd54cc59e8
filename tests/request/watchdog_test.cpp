// The watchdog against the response buffer, with the alarm raised at fixed
// points instead of after 6 seconds: whatever it interrupts, the response
// is everything committed, each byte once, then one "</tree>".
//
// Each case runs the output layer in a child process whose standard output
// is a pipe, with the watchdog's own handler on SIGALRM.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "output.h"

namespace {

struct Child {
  std::string out;
  int status = -1;
};

// Runs `body` in a child with the watchdog installed and its standard
// output on a pipe of `pipe_size` bytes; `meanwhile` runs in the parent
// with the child's pid and the pipe's reading end before the output is
// drained. The child exits 3 if `body` returns.
Child run_child(const std::function<void()> &body,
                const std::function<void(pid_t, int)> &meanwhile = nullptr,
                int pipe_size = 0) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  if (pipe_size) fcntl(fds[1], F_SETPIPE_SZ, pipe_size);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    struct sigaction sa = {};
    sa.sa_handler = watchdog_expired;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    sigset_t alrm = alarm_set();
    sigprocmask(SIG_UNBLOCK, &alrm, nullptr);
    body();
    _exit(3);
  }
  close(fds[1]);
  if (meanwhile) meanwhile(pid, fds[0]);
  Child c;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) c.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return c;
}

TEST(Watchdog, AlarmBetweenAppendsClosesTheDocument) {
  Child c = run_child([] {
    out_write("<tree>");
    out_write("<row>1</row>");
    raise(SIGALRM);
  });
  EXPECT_EQ(c.out, "<tree><row>1</row></tree>");
  EXPECT_EQ(c.status, 0);
}

// The alarm arrives while the flush is blocked in write(2) on a full pipe:
// it is held back until the flush is done, and then adds only "</tree>".
TEST(Watchdog, AlarmInTheMiddleOfAFlushWritesNothingTwice) {
  const std::string big(100000, 'x');
  Child c = run_child(
      [&big] {
        out_write("<tree>");
        out_write(big);  // over the flush threshold: flushes here
        out_write("never committed before the alarm");
        out_flush();
      },
      [](pid_t pid, int fd) {
        // A full pipe: the child is inside the flush's write.
        for (int queued = 0; queued < 4096;) {
          usleep(1000);
          ioctl(fd, FIONREAD, &queued);
        }
        kill(pid, SIGALRM);
      },
      4096);
  EXPECT_EQ(c.out, "<tree>" + big + "</tree>");
  EXPECT_EQ(c.status, 0);
}

// Once the document is closed, the alarm adds no second closing tag.
TEST(Watchdog, AlarmAfterTheDocumentIsClosedAddsNothing) {
  Child c = run_child([] {
    out_write("<tree><row/>");
    out_write("</tree>\n");
    out_mark_closed();
    raise(SIGALRM);
  });
  EXPECT_EQ(c.out, "<tree><row/></tree>\n");
  EXPECT_EQ(c.status, 0);

  c = run_child([] {
    out_write("<tree>");
    out_write("</tree>\n");
    out_mark_closed();
    out_flush();
    raise(SIGALRM);
  });
  EXPECT_EQ(c.out, "<tree></tree>\n");
  EXPECT_EQ(c.status, 0);
}

}  // namespace
