// The bound on programs at once (see places.h).
#include "places.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "page_key.h"

Place take_place(std::string_view db_path, Pool pool) {
  if (db_path.empty()) return Place::unbounded;
  const std::string path = data_folder_path(db_path, PLACES_FILE);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return Place::unbounded;
  const unsigned first = pool == Pool::request ? 0 : REQUEST_PLACES;
  const unsigned count = pool == Pool::request ? REQUEST_PLACES : DOWNLOAD_PLACES;
  for (unsigned i = first; i < first + count; i++) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(i);
    lock.l_len = 1;
    int rc;
    while ((rc = fcntl(fd, F_SETLK, &lock)) < 0 && errno == EINTR) {
    }
    if (rc == 0) return Place::taken;  // fd stays open: the lock lives with it
    // A file system without locks bounds nothing.
    if (errno != EAGAIN && errno != EACCES) {
      close(fd);
      return Place::unbounded;
    }
  }
  close(fd);
  return Place::busy;
}
