// A function's promise about its arguments ("REQUIRES: ..." above it),
// checked where a broken promise should stop the program at once: debug and
// sanitizer builds. The release builds (NDEBUG) compile it to nothing, so
// the condition must have no effect of its own.
#pragma once

#ifdef NDEBUG
#define REQUIRE(cond) ((void)0)
#else
#define REQUIRE(cond) ((cond) ? (void)0 : ::require_failed(#cond, __FILE__, __LINE__))

// Writes "FILE:LINE: requirement failed: COND" to stderr and aborts: the
// caller broke a contract, and going on would read or write out of bounds.
// Only write(2): it may run in a signal handler or after memory ran out.
[[noreturn]] void require_failed(const char *cond, const char *file, int line);
#endif
