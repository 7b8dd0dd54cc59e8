// Response buffer of `request`: one growing buffer, flushed with write(2).
#include "answer/output.h"

#include "base/clock.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace {

// Flush once this much is pending, so that a large result never has to sit
// in memory whole.
constexpr size_t FLUSH_AT = 64 * 1024;

// The most one write(2) hands the kernel after poll(2) said the descriptor
// takes more: a pipe that has room takes this much without blocking
// (PIPE_BUF, one page), so that no write waits for a client that stopped
// reading.
constexpr size_t WRITE_STEP = 4096;

// How long the alarms' handlers may spend writing out the end of the
// response to a client that reads slowly or not at all: the process, and
// the locks it holds, end soon after the deadline either way.
constexpr long long HANDLER_WRITE_MS = 500;

// The buffer's first size; it doubles from there as far as one append
// needs (an element larger than the element writer's stage).
constexpr size_t FIRST_CAPACITY = 4096;
// The first block is the program's own, so that what the program writes
// first (the security headers) goes out before any allocation can fail.
char first_block[FIRST_CAPACITY];

// What the handler may write: the committed bytes in buf, and what closes
// an element they leave open. The main flow fills the record not in use
// and publishes it with one store, after the bytes it describes are in
// place.
struct Committed {
  size_t len;
  char closes[OPEN_CLOSER_MAX];
  size_t closes_len;
};
Committed records[2] = {};
Committed *volatile committed = &records[0];

// The handler reads buf, `committed` and `closed`; the main flow changes
// each with one store.
char *volatile buf = first_block;
size_t buf_len = 0;  // bytes in buf, all committed between calls
size_t buf_cap = FIRST_CAPACITY;
volatile sig_atomic_t closed = 0;
// Set before the watchdog can be armed; read by the handler only.
const char *volatile closer = "</tree>";
volatile size_t closer_len = 7;
// The bytes at the front of buf that out_flush has written already: the
// handler goes on from there.
volatile size_t written = 0;
bool out_dead = false;  // the client left, or stopped reading past the deadline
bool sent_any = false;  // a flush has written bytes
// The request's end on the monotonic clock, in ms (0: none): no write waits
// beyond it.
long long end_ms = 0;
void (*gone_hook)() = nullptr;
// The signals whose handlers write the end of the response; none until
// set (a zeroed set is the empty one).
sigset_t writing_signals;


// Writes len bytes from p, each step only once poll(2) says standard output
// takes more, and waits no later than `until` (ms on the monotonic clock, 0:
// without end). `mask` is the signal mask while waiting (null: unchanged).
// Returns the bytes written: fewer than len when the reader left (the
// descriptor fails or reports an error or hang-up) or the time ran out.
// Async-signal-safe.
size_t write_within(const char *p, size_t len, long long until, const sigset_t *mask,
                    volatile size_t *progress) {
  size_t done = 0;
  while (done < len) {
    pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    timespec wait = {0, 0}, *timeout = nullptr;
    if (until) {
      const long long left = until - monotonic_ms();
      if (left <= 0) break;
      wait = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
      timeout = &wait;
    }
    const int ready = ppoll(&out, 1, timeout, mask);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (out.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    const ssize_t n = write(STDOUT_FILENO, p + done, std::min(len - done, WRITE_STEP));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    done += static_cast<size_t>(n);
    if (progress) *progress = done;
  }
  return done;
}

// The last way out: a bounded time to write.
bool write_all(const char *p, size_t len) {
  return write_within(p, len, monotonic_ms() + HANDLER_WRITE_MS, nullptr, nullptr) == len;
}

// The client is gone (or does not read past the deadline): nothing more
// goes out, and the request ends through the hook when one is set.
void reader_gone() {
  out_dead = true;
  if (gone_hook) gone_hook();
}

void reserve(size_t need) {
  if (need <= buf_cap) return;
  size_t cap = buf_cap;
  while (cap < need) cap *= 2;
  // New block filled first and published with one store, so the handler
  // always sees a valid buffer; the old one is freed only afterwards.
  // Through operator new, whose handler ends the request cleanly when
  // memory runs out; null only where no handler is set.
  char *fresh = static_cast<char *>(::operator new(cap, std::nothrow));
  if (!fresh) out_fail_without_memory();  // what is committed is whole: it goes out first
  char *old = buf;
  if (buf_len) memcpy(fresh, old, buf_len);
  buf = fresh;
  buf_cap = cap;
  if (old != first_block) ::operator delete(old);
}

void publish(size_t len, const char *closes, size_t closes_len) {
  Committed *next = committed == &records[0] ? &records[1] : &records[0];
  next->len = len;
  if (closes_len) memcpy(next->closes, closes, closes_len);
  next->closes_len = closes_len;
  committed = next;  // the commit
}

}  // namespace

void out_hold_back_while_writing(const sigset_t &signals) { writing_signals = signals; }

void out_fail_without_memory() {
  gone_hook = nullptr;  // what it does needs memory
  sigprocmask(SIG_BLOCK, &writing_signals, nullptr);
  out_flush();
  static const char msg[] = "ERROR: out of memory\n\n";
  write_all(msg, sizeof msg - 1);
  _exit(1);
}

void out_write_open(const char *data, size_t len, std::string_view closes) {
  if (out_dead) {
    reader_gone();
    return;
  }
  if (closes.size() > OPEN_CLOSER_MAX) abort();  // a writer nests deeper than it may
  reserve(buf_len + len);
  if (len) memcpy(buf + buf_len, data, len);
  buf_len += len;
  publish(buf_len, closes.data(), closes.size());
  if (buf_len >= FLUSH_AT) out_flush();
}

void out_write(const char *data, size_t len) {
  if (len == 0) return;
  out_write_open(data, len, {});
}

void out_flush() {
  if (buf_len == 0) return;
  sigset_t old;
  sigprocmask(SIG_BLOCK, &writing_signals, &old);
  // The alarms may run while the write waits for the client (and then
  // write the rest from `written` on), never while a write is under way.
  const bool dead = out_dead || write_within(buf, buf_len, end_ms, &old, &written) < buf_len;
  sent_any = true;
  buf_len = 0;
  const Committed *c = committed;
  publish(0, c->closes, c->closes_len);
  written = 0;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (dead) reader_gone();
}

bool out_discard_unsent() {
  if (sent_any) return false;
  buf_len = 0;
  const Committed *c = committed;
  publish(0, c->closes, c->closes_len);
  return true;
}

void out_set_end(long long monotonic_ms) { end_ms = monotonic_ms; }

void out_on_reader_gone(void (*hook)()) { gone_hook = hook; }

bool out_gone() { return out_dead; }

bool out_reader_left() {
  if (out_dead) return true;
  pollfd out = {STDOUT_FILENO, 0, 0};
  if (poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP | POLLNVAL))) out_dead = true;
  return out_dead;
}

void out_set_closer(const char *text) {
  closer = text;
  closer_len = strlen(text);
}

void out_mark_closed() { closed = 1; }

void out_close_from_signal() { out_fail_from_signal(closer, closer_len); }

void out_fail_from_signal(const char *tail, size_t len) {
  // One time budget for all of it: a client that does not read must not
  // hold the process (and its locks) for long.
  const long long until = monotonic_ms() + HANDLER_WRITE_MS;
  auto put = [until](const char *p, size_t n) {
    return write_within(p, n, until, nullptr, nullptr) == n;
  };
  const Committed *c = committed;
  const size_t from = written;
  bool ok = !out_dead;
  if (ok && c->len > from) ok = put(buf + from, c->len - from);
  if (!closed) {
    closed = 1;
    if (ok && c->closes_len) ok = put(c->closes, c->closes_len);
    if (ok) put(tail, len);
  }
}
