// Runs a command of `request` by this test's own copy of the program's
// code, in a child process: for states of the connection that no command
// text can bring about.
#pragma once

#include <string>

#include "harness.h"

// LISTREC with the argument `arg`, on the database at `db_path` after
// `setup` (SQL) ran on its connection, with `env` added to the
// environment. The response holds HEAD, the rows and "</tree>\n", like
// one of the program's; anything printed on standard error lands in it.
RunResult listrec_in_child(const std::string &db_path, const Env &env, const char *setup,
                           const char *arg = "");
