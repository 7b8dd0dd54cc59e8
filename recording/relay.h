// The converter as a child process, and its output passed to the client.
#pragma once

#include <sys/types.h>

namespace rec {

// Starts the converter as `vux2mpeg - -` with `input` as its standard input
// and a new pipe as its standard output: the program at `program` when that
// is not null, else "vux2mpeg" looked up along PATH. The child dies with
// this process, and SIGTERM, SIGHUP or SIGINT to this process end it too.
// Returns its pid and sets `out` to the pipe's read end; or returns -1 with
// errno set, also when the program could not be executed.
pid_t start_converter(const char *program, int input, int &out);

// Copies what arrives on `from` to `to` as it comes, until `from` ends,
// then waits for `child`. A failed write, or a reader of `to` that goes
// away (noticed also while the converter is silent), ends `child` at once.
// Returns 0 when everything was passed on and the converter exited with
// status 0, else 1.
int relay(int from, int to, pid_t child);

}  // namespace rec
