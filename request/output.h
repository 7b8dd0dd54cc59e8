// The one output path of `request`.
//
// Everything the program prints (header, document, error texts) is appended
// to one buffer of its own and written to standard output with write(2).
// Appends are committed by a single store (of a record holding the fill
// count and what closes an element written in part), so a signal handler
// that interrupts an append still sees a consistent prefix: that is what
// lets the watchdog finish the document with async-signal-safe calls only
// (out_close_from_signal).
#pragma once

#include <csignal>
#include <cstddef>
#include <string_view>

// The signal of the request's deadline (deadline.h); the watchdog has
// SIGALRM.
constexpr int DEADLINE_SIGNAL = SIGVTALRM;

// The set holding the watchdog's and the deadline's signals, for the places
// that hold them back while they must not be interrupted by either.
inline sigset_t alarm_set() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGALRM);
  sigaddset(&s, DEADLINE_SIGNAL);
  return s;
}

// Holds both alarms back for the rest of the process: the end of a
// request (normal or failed) must not be interleaved with their closing of
// the document.
void block_alarm();

// Appends bytes to the response. Never fails: when standard output is gone
// (the client hung up), further output is dropped silently.
void out_write(const char *data, size_t len);
inline void out_write(std::string_view s) { out_write(s.data(), s.size()); }

// Appends bytes after which the document has an element open (written in
// part), and `closes`, the text that closes it (at most OPEN_CLOSER_MAX
// bytes): out_close_from_signal writes it before the document's closer.
// out_write's bytes leave nothing open.
constexpr size_t OPEN_CLOSER_MAX = 32;
void out_write_open(const char *data, size_t len, std::string_view closes);

// The last way out when even the error text finds no memory: holds the
// alarms back, writes what is committed, then the bare
// "ERROR: out of memory\n\n" with write(2), and _exits 1 (no exit
// handler runs, none may allocate).
[[noreturn]] void out_fail_without_memory();

// Writes all committed bytes to standard output. The alarms are held back
// while write(2) runs, so that their handlers never write a byte twice.
void out_flush();

// What out_close_from_signal writes to close the document ("</tree>" until
// set otherwise); `text` must stay valid for the whole process.
void out_set_closer(const char *text);

// Marks the document as closed: from now on out_close_from_signal adds no
// second closer.
void out_mark_closed();

// Async-signal-safe: writes what is committed and not yet written, then
// (unless the document is already closed) what closes an element written
// in part, and the closer. Only write(2) is used.
void out_close_from_signal();

// The same with `tail` (len bytes: an error text) in place of the closer.
void out_fail_from_signal(const char *tail, size_t len);
