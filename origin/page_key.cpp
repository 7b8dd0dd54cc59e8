// The receiver's page key file (see page_key.h).
#include "page_key.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hex.h"
#include "base/write_all.h"

namespace {

constexpr size_t KEY_BYTES = PAGE_KEY_HEX / 2;
constexpr size_t FILE_BYTES = PAGE_KEY_HEX + 1;

bool is_key_text(std::string_view s) {
  if (s.size() != PAGE_KEY_HEX) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Reads up to `size` bytes, going on after short reads and EINTR; the count
// read, or -1.
ssize_t read_full(int fd, char *buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// The state of the key file: 1 read into `hex`, 0 missing, -1 an error.
int read_key(const std::string &path, std::string &hex, std::string &error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    error = "the page key file " + path + " cannot be read (" + strerror(errno) + ")";
    return -1;
  }
  // One byte more than a key file holds shows a longer file.
  char buf[FILE_BYTES + 1];
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const ssize_t n = regular ? read_full(fd, buf, sizeof buf) : -1;
  close(fd);
  if (n < 0) {
    error = "the page key file " + path + " cannot be read";
    return -1;
  }
  const std::string_view text(buf, static_cast<size_t>(n));
  if (text.size() != FILE_BYTES || text.back() != '\n' ||
      !is_key_text(text.substr(0, PAGE_KEY_HEX))) {
    error = "the page key file " + path +
            " is damaged (it must hold 32 lowercase hex digits and a line feed): remove it, a "
            "new one is made";
    return -1;
  }
  hex.assign(text.substr(0, PAGE_KEY_HEX));
  return 1;
}

// 16 bytes from /dev/urandom as 32 hex digits and a line feed.
bool random_key_text(char (&out)[FILE_BYTES]) {
  unsigned char bytes[KEY_BYTES];
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read_full(fd, reinterpret_cast<char *>(bytes), sizeof bytes);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof bytes)) return false;
  for (size_t i = 0; i < KEY_BYTES; i++) {
    out[2 * i] = HEX_DIGITS[bytes[i] >> 4];
    out[2 * i + 1] = HEX_DIGITS[bytes[i] & 15];
  }
  out[PAGE_KEY_HEX] = '\n';
  return true;
}

// Makes the key file at `path`: unless another process made it first
// (linked, true when a key file is there afterwards, this one's or the
// other's), or in place of the one there (renamed over it, so that a reader
// sees the old key or the new one, whole).
bool make_key(const std::string &path, bool replace, std::string &error) {
  char text[FILE_BYTES];
  if (!random_key_text(text)) {
    error = "no random bytes for the page key (/dev/urandom)";
    return false;
  }
  std::string tmp = path + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "the page key file " + path + " cannot be made (" + strerror(errno) + ")";
    return false;
  }
  bool ok = fchmod(fd, 0600) == 0 && write_all(fd, text, sizeof text) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  int link_errno = 0;
  if (ok && (replace ? rename(tmp.c_str(), path.c_str()) : link(tmp.c_str(), path.c_str())) != 0)
    link_errno = errno;
  if (!replace || !ok || link_errno != 0) unlink(tmp.c_str());
  if (!ok || (link_errno != 0 && link_errno != EEXIST)) {
    error = "the page key file " + path + " cannot be made (" +
            strerror(link_errno ? link_errno : EIO) + ")";
    return false;
  }
  return true;
}

}  // namespace

std::string data_folder_path(std::string_view db_path, std::string_view name) {
  const size_t slash = db_path.rfind('/');
  std::string path(slash == std::string_view::npos ? std::string_view(".")
                                                    : db_path.substr(0, slash == 0 ? 1 : slash));
  if (!path.ends_with('/')) path += '/';
  return path.append(name);
}

std::string page_key_path(std::string_view db_path) {
  return data_folder_path(db_path, PAGE_KEY_FILE);
}

KeyLoad load_page_key(const std::string &path, MissingKey missing, std::string &hex,
                      std::string &error) {
  int state = read_key(path, hex, error);
  if (state == 0 && missing == MissingKey::make) {
    if (!make_key(path, false, error)) return KeyLoad::failed;
    state = read_key(path, hex, error);
  }
  if (state == 0) error = "there is no page key file " + path;
  return state == 1 ? KeyLoad::read : state == 0 ? KeyLoad::missing : KeyLoad::failed;
}

KeyLoad renew_page_key(const std::string &path, std::string &hex, std::string &error) {
  if (!make_key(path, true, error)) return KeyLoad::failed;
  // Read back, as every other user of the key reads it.
  return load_page_key(path, MissingKey::leave, hex, error);
}

bool page_key_equal(std::string_view claimed, std::string_view hex) {
  if (claimed.size() != hex.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < hex.size(); i++)
    diff |= static_cast<unsigned char>(claimed[i] ^ hex[i]);
  return diff == 0;
}
