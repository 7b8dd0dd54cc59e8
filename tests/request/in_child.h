// Runs code of `request` in a child process of the test, its output on a
// pipe: for states of the process or the connection that no command text
// can bring about.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "harness.h"

// Runs `body` in a child whose standard output (and standard error, with
// `with_stderr`) is a pipe to this process, of `pipe_size` bytes when that
// is not 0. `meanwhile`, when given, runs here with the child's pid and the
// pipe's reading end before the output is drained. The child exits 0 when
// `body` returns. Returns what the child wrote in `out` and its exit
// status, or 128 + the signal that ended it, in `status`.
RunResult run_in_child(const std::function<void()> &body, bool with_stderr,
                       const std::function<void(pid_t, int)> &meanwhile = nullptr,
                       int pipe_size = 0);

// LISTREC with the argument `arg`, on the database at `db_path` after
// `setup` (SQL) ran on its connection, with `env` added to the
// environment. The response holds HEAD, the rows and "</tree>\n", like
// one of the program's; anything printed on standard error lands in it.
RunResult listrec_in_child(const std::string &db_path, const Env &env, const char *setup,
                           const char *arg = "");
