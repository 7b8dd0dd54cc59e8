// The converter as a child process, and its output passed to the client.
#pragma once

#include <sys/types.h>

namespace rec {

// How long the converter may produce nothing while its output could be
// written, in seconds, before the download is given up. A recording yields
// a pack for every fraction of a second it plays, and the converter reads
// far faster than that; only a damaged or sparse file (holes of gigabytes
// without a packet) keeps it silent for long. A disk in standby spins up
// within about 10 s on the first read; a client that pauses and lets the
// pipe fill is not silence.
constexpr int SILENCE_SECONDS = 30;

// Starts the converter as `vux2mpeg - -` with `input` as its standard input
// and a new pipe as its standard output: the program at `program` when that
// is not null, else "vux2mpeg" looked up along PATH. The child dies with
// this process, and SIGTERM, SIGHUP or SIGINT to this process end it too.
// Returns its pid and sets `out` to the pipe's read end; or returns -1 with
// errno set, also when the program could not be executed.
pid_t start_converter(const char *program, int input, int &out);

// As start_converter, with the converter's whole argument vector `argv`
// (argv[0] the name it sees, null-terminated) in place of `vux2mpeg - -`:
// for a start that passes the converter options of its own.
// REQUIRES: argv[0] not null.
pid_t start_converter_argv(const char *program, const char *const argv[], int input, int &out);

// start_converter with the arguments `args` (null-terminated, without the
// program's name) in place of "- -".
pid_t start_converter_args(const char *program, const char *const *args, int input, int &out);

// Ends a converter that start_converter started, and reaps it; for one
// whose output is no longer wanted.
void end_converter(pid_t child);

// Copies what arrives on `from` to `to` as it comes, until `from` ends,
// then waits for `child`. A failed write, or a reader of `to` that goes
// away (noticed also while the converter is silent), ends `child` at once;
// so does `silence_ms` without a byte from `from` while nothing waits to
// be written. Returns 0 when everything was passed on and the converter
// exited with status 0, else 1.
int relay(int from, int to, pid_t child, int silence_ms);

}  // namespace rec
