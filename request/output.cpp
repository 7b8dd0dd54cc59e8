// Response buffer of `request`: one growing buffer, flushed with write(2).
#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

// Flush once this much is pending, so that a large result never has to sit
// in memory whole.
constexpr size_t FLUSH_AT = 64 * 1024;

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
bool out_dead = false;  // standard output failed: drop everything

// Writes len bytes; returns false when the descriptor fails for good.
bool write_all(const char *p, size_t len) {
  while (len > 0) {
    ssize_t n = write(STDOUT_FILENO, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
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

void block_alarm() {
  const sigset_t alrm = alarm_set();
  sigprocmask(SIG_BLOCK, &alrm, nullptr);
}

void out_fail_without_memory() {
  block_alarm();
  out_flush();
  static const char msg[] = "ERROR: out of memory\n\n";
  write_all(msg, sizeof msg - 1);
  _exit(1);
}

void out_write_open(const char *data, size_t len, std::string_view closes) {
  if (out_dead) return;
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
  sigset_t alrm = alarm_set(), old;
  sigprocmask(SIG_BLOCK, &alrm, &old);
  if (!out_dead && !write_all(buf, buf_len)) out_dead = true;
  buf_len = 0;
  const Committed *c = committed;
  publish(0, c->closes, c->closes_len);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void out_set_closer(const char *text) {
  closer = text;
  closer_len = strlen(text);
}

void out_mark_closed() { closed = 1; }

void out_close_from_signal() { out_fail_from_signal(closer, closer_len); }

void out_fail_from_signal(const char *tail, size_t len) {
  const Committed *c = committed;
  if (!out_dead && c->len) write_all(buf, c->len);
  if (!closed) {
    closed = 1;
    if (!out_dead && c->closes_len) write_all(c->closes, c->closes_len);
    write_all(tail, len);
  }
}
