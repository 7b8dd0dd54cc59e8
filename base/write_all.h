// Writing a whole buffer to a descriptor that may take it in pieces (a
// pipe to the web server, a slow client behind it, a device).
#pragma once

#include <cstddef>
#include <string_view>

// Writes the n bytes at `p` to `fd`, retrying short writes and EINTR.
// True when all went out; false when a write failed or wrote nothing, with
// an unknown part written. Only write(2): a forked child or a signal
// handler may call it.
bool write_all(int fd, const char *p, size_t n);

inline bool write_all(int fd, std::string_view s) { return write_all(fd, s.data(), s.size()); }
