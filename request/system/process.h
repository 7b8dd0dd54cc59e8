// Starting the receiver's outside programs (mount, ps, killall, front_ioctl,
// sendkey) so that nothing they print can land in the response.
//
// Programs are started by argument vector, never through a string given to
// a shell, so that blanks or shell characters in a path stay part of it.
// They start as a shell would start them: a file that the kernel cannot run
// (a script without "#!", as the receiver's own scripts may be) is run by
// /bin/sh with the same arguments. Their standard input, and the standard
// error of every program, are /dev/null; their standard output is /dev/null
// or a pipe read here.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/clock.h"
#include "base/require.h"

// How a program run with a deadline went.
struct ProgramRun {
  enum How {
    ended,        // it ran and ended (its output, if read, is whole)
    not_started,  // it could not be started; `error` holds the errno
    past_limit,   // still running at the deadline
  } how;
  int error = 0;
};

// Runs argv[0] (looked up through PATH unless it holds a '/') with the
// arguments argv[1..] (null-terminated), standard output on /dev/null, and
// waits for it to end, but not beyond `deadline` (monotonic_ms()). A program
// past its deadline is left running: it is not ours to stop halfway. Its
// exit status is not examined.
ProgramRun run_program(const char *const argv[], long long deadline);

// Size of the line buffer that programs' output is read through: a longer
// line arrives as several pieces.
constexpr size_t LINE_BUF = 1024;

// Cuts a byte stream into the pieces that a line reader with a buffer of
// `size` bytes (fgets) returns one by one: a piece ends after a '\n' or when
// it holds size - 1 bytes; the last may lack its '\n'. Holds at most one
// unfinished piece, whatever the stream's length.
class LinePieces {
 public:
  // REQUIRES: 2 <= size <= LINE_BUF.
  explicit LinePieces(size_t size) : most_(size - 1) { REQUIRE(size >= 2 && size <= LINE_BUF); }
  // Takes the next bytes of the stream; hands each piece completed by them
  // to `piece`.
  void feed(std::string_view data, const std::function<void(std::string_view)> &piece);
  // The end of the stream: hands over the unfinished piece, if any.
  void finish(const std::function<void(std::string_view)> &piece);

 private:
  size_t most_;
  size_t len_ = 0;
  char buf_[LINE_BUF];
};

// Runs argv like run_program with its standard output into a pipe and hands
// each piece of its output (LinePieces of LINE_BUF) to `piece` as it
// arrives; returns once the program's output has ended and the program with
// it, or at `deadline`. The program runs in a process group of its own: at
// the deadline the group (the program and whatever it started) is killed.
// Past the deadline with its output still open: past_limit, and the pieces
// so far are not a whole answer. A program still running a second after its
// output ended is killed the same way; that is `ended`. A program that cannot be started prints nothing.
ProgramRun program_lines(const char *const argv[],
                         const std::function<void(std::string_view)> &piece, long long deadline);
