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

// The handler reads these three; the main flow changes each with one store,
// after the bytes they describe are in place.
char *volatile buf = nullptr;
volatile size_t buf_len = 0;  // committed bytes in buf
size_t buf_cap = 0;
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
  size_t cap = buf_cap ? buf_cap : 4096;
  while (cap < need) cap *= 2;
  // New block filled first and published with one store, so the handler
  // always sees a valid buffer; the old one is freed only afterwards.
  // Through operator new, whose handler ends the request cleanly when
  // memory runs out; null only where no handler is set.
  char *fresh = static_cast<char *>(::operator new(cap, std::nothrow));
  if (!fresh) {
    out_flush();  // what is committed is whole: it goes out first
    static const char msg[] = "ERROR: out of memory\n\n";
    write_all(msg, sizeof msg - 1);
    _exit(1);
  }
  char *old = buf;
  if (buf_len) memcpy(fresh, old, buf_len);
  buf = fresh;
  buf_cap = cap;
  ::operator delete(old);
}

}  // namespace

void out_write(const char *data, size_t len) {
  if (out_dead || len == 0) return;
  reserve(buf_len + len);
  memcpy(buf + buf_len, data, len);
  buf_len = buf_len + len;  // the commit
  if (buf_len >= FLUSH_AT) out_flush();
}

void out_flush() {
  if (buf_len == 0) return;
  sigset_t alrm = alarm_set(), old;
  sigprocmask(SIG_BLOCK, &alrm, &old);
  if (!out_dead && !write_all(buf, buf_len)) out_dead = true;
  buf_len = 0;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void out_set_closer(const char *text) {
  closer = text;
  closer_len = strlen(text);
}

void out_mark_closed() { closed = 1; }

void out_close_from_signal() { out_fail_from_signal(closer, closer_len); }

void out_fail_from_signal(const char *tail, size_t len) {
  if (!out_dead && buf_len) write_all(buf, buf_len);
  buf_len = 0;
  if (!closed) {
    closed = 1;
    write_all(tail, len);
  }
}
