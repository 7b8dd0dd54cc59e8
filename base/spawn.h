// Starting another program: the one fork and exec that every program of
// the receiver uses, whatever it starts (request's outside programs,
// recording's converter), so that the rules of a start live in one place.
//
// A program is started by argument vector, never through a string given to
// a shell. It is found as a shell would find it: along PATH when its name
// holds no '/', and a file that the kernel cannot run (a script without
// "#!") is run by /bin/sh with the same arguments. Whether the exec
// succeeded is known when the start returns: the child reports exec's
// errno on a pipe that a successful exec closes. That report is made with
// fork, not vfork or posix_spawn, so that it also survives a checker
// (valgrind) that turns vfork into fork.
#pragma once

#include <sys/types.h>

#include <csignal>

// A standard descriptor of the started program that is /dev/null.
constexpr int SPAWN_NULL = -1;
// A standard descriptor that the program gets as this process has it (open
// or closed).
constexpr int SPAWN_KEEP = -2;

// What a start asks beyond the argument vector. The defaults: every
// standard descriptor on /dev/null, the name looked up along PATH, the
// program in this process's group, outliving this process, no signal held
// here, no handler reset.
struct SpawnOptions {
  // The program's standard input, output and error: a descriptor of this
  // process (which it keeps; close-on-exec or not, the program gets it),
  // SPAWN_NULL or SPAWN_KEEP.
  int stdin_fd = SPAWN_NULL;
  int stdout_fd = SPAWN_NULL;
  int stderr_fd = SPAWN_NULL;
  // False: a name without '/' is a path in the working directory, as
  // execv takes it, not a name to look up along PATH.
  bool search_path = true;
  // The program leads a process group of its own, so that it can be
  // killed with whatever it starts. Made so before spawn_program returns.
  bool own_group = false;
  // The program is killed (SIGKILL) when this process ends, also when this
  // process ends before the program could be told so.
  bool die_with_parent = false;
  // Signals held back in this process across the fork (the mask before
  // is restored right after it, in this process): those whose handler
  // must not run in the child before its exec. Null: none. A caller whose
  // handler must know the child's pid holds its signals itself until it
  // has stored the pid.
  const sigset_t *hold = nullptr;
  // Signals whose disposition the program gets as the default, whatever
  // this process set (an ignored SIGPIPE would otherwise stay ignored
  // across the exec). Null: none.
  const sigset_t *to_default = nullptr;
};

// Starts the program `file` with the arguments argv (argv[0] the name the
// program sees, null-terminated) as `options` says; the program starts
// with no signal blocked. Returns its pid once its exec has succeeded; the
// caller reaps it. Or returns -1 with the reason in `error` (an errno,
// never 0) and no child left behind: ENOENT when no file of that name was
// found, EACCES when one was found but none could be run, ENOMEM, or the
// error of the pipe, the fork or the exec. All memory is taken before the
// fork; the child makes only async-signal-safe calls. A descriptor given
// that is not open is an exec failure (EBADF).
// REQUIRES: file and argv[0] not null.
pid_t spawn_program(const char *file, const char *const argv[], const SpawnOptions &options,
                    int &error);
