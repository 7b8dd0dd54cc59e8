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

// The signals whose handlers end the response (out_close_from_signal,
// out_fail_from_signal): held back while a write is under way, and for
// good once memory has run out (out_fail_without_memory). Set before any
// of them is let through.
void out_hold_back_while_writing(const sigset_t &signals);

// Appends bytes to the response. Never fails: when standard output is gone
// (the client hung up), further output is dropped and the hook of
// out_on_reader_gone runs.
void out_write(const char *data, size_t len);
inline void out_write(std::string_view s) { out_write(s.data(), s.size()); }

// Appends bytes after which the document has an element open (written in
// part), and `closes`, the text that closes it (at most OPEN_CLOSER_MAX
// bytes): out_close_from_signal writes it before the document's closer.
// out_write's bytes leave nothing open.
constexpr size_t OPEN_CLOSER_MAX = 32;
void out_write_open(const char *data, size_t len, std::string_view closes);

// Drops the buffered bytes when nothing has gone out yet: true then, false
// (and nothing dropped) once a byte was written. With the alarms held back.
bool out_discard_unsent();

// The last way out when even the error text finds no memory: holds the
// alarms back, writes what is committed, then the bare
// "ERROR: out of memory\n\n" with write(2), and _exits 1 (no exit
// handler runs, none may allocate).
[[noreturn]] void out_fail_without_memory();

// Writes all committed bytes to standard output. Each write(2) goes only as
// far as the descriptor takes without blocking, and the alarms are held
// back while it runs (their handlers never write a byte twice); between
// writes they may run. Waits no later than the end set by out_set_end.
// When the client has left, or has not read by then, nothing more goes out
// and the hook of out_on_reader_gone runs.
void out_flush();

// The request's end, in ms of the monotonic clock: no write waits beyond it
// (the alarms may be held back for good by then).
void out_set_end(long long monotonic_ms);

// What to run, outside any handler, once the client is found gone (a write
// fails, poll reports an error or a hang-up, or the client has not read by
// the request's end): normally ends the request. Returning is allowed (the
// request is ending already); later output is dropped.
void out_on_reader_gone(void (*hook)());

// True once the client is gone: a look at standard output that never waits
// (poll(2) reporting an error or hang-up, as a pipe does whose reader has
// closed it). For the engine's progress handler, which must not write.
bool out_reader_left();

// True when the client was found gone (without looking again).
bool out_gone();

// What out_close_from_signal writes to close the document ("</tree>" until
// set otherwise); `text` must stay valid for the whole process.
void out_set_closer(const char *text);

// Marks the document as closed: from now on out_close_from_signal adds no
// second closer.
void out_mark_closed();

// Async-signal-safe: writes what is committed and not yet written, then
// (unless the document is already closed) what closes an element written
// in part, and the closer. Only poll(2) and write(2) are used, for half a
// second at most: a client that does not read gets no more.
void out_close_from_signal();

// The same with `tail` (len bytes: an error text) in place of the closer.
void out_fail_from_signal(const char *tail, size_t len);
