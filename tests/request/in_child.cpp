// Code of request run in a child process of the test.
#include "in_child.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "commands/commands.h"
#include "answer/output.h"
#include "exit/connection.h"

RunResult run_in_child(const std::function<void()> &body, bool with_stderr,
                       const std::function<void(pid_t, int)> &meanwhile, int pipe_size) {
  int fds[2];
  if (pipe(fds) != 0) abort();
  if (pipe_size) fcntl(fds[1], F_SETPIPE_SZ, pipe_size);
  // A child that exits through exit() flushes what this process buffered.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    if (with_stderr) dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    body();
    _exit(0);
  }
  close(fds[1]);
  if (meanwhile) meanwhile(pid, fds[0]);
  RunResult r;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

RunResult listrec_in_child(const std::string &db_path, const Env &env, const char *setup,
                           const char *arg) {
  return run_in_child(
      [&] {
        for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK)
          _exit(2);
        out_write(HEAD);
        listrec_command(arg);
        out_write("</tree>\n");
        out_flush();
        sqlite3_close(db);
      },
      true);
}
