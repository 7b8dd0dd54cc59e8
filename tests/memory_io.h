// A memory source and sink for the converter's reading and writing calls
// (vux::Source, vux::Sink), shared by the converter's tests and the fuzz
// targets: both drive it over bytes in memory, read in pieces of any size
// and written into a sink that can fail part way, and a fault found by one
// must mean the same to the other.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "driver.h"

// A source over `data` that hands out at most `chunk` bytes per read, and
// fails with `fail_errno` once `fail_at` bytes have been read (when set);
// every other read fails once with EINTR when `eintr` is set. The source()
// it gives reads this object: it must stay where it is while that is used.
struct MemorySource {
  std::string data;
  size_t pos = 0, chunk = SIZE_MAX, fail_at = SIZE_MAX;
  int fail_errno = EIO;
  bool eintr = false, eintr_next = false;

  static ssize_t read(void *ctx, void *buf, size_t n) {
    auto *s = static_cast<MemorySource *>(ctx);
    if (s->eintr && (s->eintr_next = !s->eintr_next)) {
      errno = EINTR;
      return -1;
    }
    if (s->pos >= s->fail_at) {
      errno = s->fail_errno;
      return -1;
    }
    const size_t k = std::min({n, s->chunk, s->data.size() - s->pos, s->fail_at - s->pos});
    memcpy(buf, s->data.data() + s->pos, k);
    s->pos += k;
    return ssize_t(k);
  }
  vux::Source source() { return vux::Source{read, this, 0}; }
};

// A sink into `data` that accepts at most `chunk` bytes a write, and fails
// with `fail_errno` once `fail_at` bytes have been accepted; `calls` counts
// the writes; every other write fails once with EINTR when `eintr` is set.
// The sink() it gives writes this object, as for MemorySource.
struct MemorySink {
  std::string data;
  size_t chunk = SIZE_MAX, fail_at = SIZE_MAX, calls = 0;
  int fail_errno = ENOSPC;
  bool eintr = false, eintr_next = false;

  static ssize_t write(void *ctx, const void *buf, size_t n) {
    auto *s = static_cast<MemorySink *>(ctx);
    s->calls++;
    if (s->eintr && (s->eintr_next = !s->eintr_next)) {
      errno = EINTR;
      return -1;
    }
    if (s->data.size() >= s->fail_at) {
      errno = s->fail_errno;
      return -1;
    }
    const size_t k = std::min({n, s->chunk, s->fail_at - s->data.size()});
    s->data.append(static_cast<const char *>(buf), k);
    return ssize_t(k);
  }
  vux::Sink sink() { return vux::Sink{write, this}; }
};
