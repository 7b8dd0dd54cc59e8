// Descriptors kept from the programs that a program starts, on every kernel
// the release may meet: close-on-exec through calls that older kernels lack
// (pipe2 came with Linux 2.6.27) or ignore (O_CLOEXEC on open, which kernels
// before 2.6.23 drop without a word), with fcntl's FD_CLOEXEC, which every
// kernel has, as the fallback. Shared by the programs that start others.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Sets FD_CLOEXEC on `fd`, typically the result of an open that asked for
// O_CLOEXEC. Returns `fd` (a negative one unchanged, errno untouched), or
// -1 with errno set after closing `fd` when the flag cannot be set.
inline int keep_from_children(int fd) {
  if (fd < 0) return fd;
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// pipe2(fds, O_CLOEXEC), or where the kernel has no pipe2 (ENOSYS) a plain
// pipe with FD_CLOEXEC set on both ends. Returns 0, or -1 with errno set
// and no descriptor left open.
inline int pipe_cloexec(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) == 0) return 0;
  if (errno != ENOSYS || pipe(fds) != 0) return -1;
  if (keep_from_children(fds[0]) < 0) {
    const int e = errno;
    close(fds[1]);
    errno = e;
    return -1;
  }
  if (keep_from_children(fds[1]) < 0) {
    const int e = errno;
    close(fds[0]);
    errno = e;
    return -1;
  }
  return 0;
}
