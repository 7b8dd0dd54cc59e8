// One question to the main application at a time (see question_turn.h).
#include "system/question_turn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "page_key.h"

int wait_question_turn(std::string_view db_path) {
  if (db_path.empty()) return -1;
  const std::string path = data_folder_path(db_path, QUESTION_TURN_FILE);
  // O_NOFOLLOW makes open fail where a symbolic link stands in the file's place.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return -1;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // One byte suffices: the file's contents never matter.
  lock.l_len = 1;
  int rc;
  // A signal interrupting the wait restarts it; any other error gives -1.
  while ((rc = fcntl(fd, F_SETLKW, &lock)) < 0 && errno == EINTR) {
  }
  if (rc < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void end_question_turn(int turn) {
  if (turn >= 0) close(turn);
}
