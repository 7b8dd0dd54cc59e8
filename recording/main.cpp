// Entry point of `recording`, the CGI program that downloads a recording as
// an MPEG program stream: GET /cgi-bin/recording?NAME[&audio][&key=HEX].
//
// It finds the recording NAME in PATH_VIDEO (PATH_AUDIO with "&audio"),
// starts the converter `vux2mpeg - -` on it and passes the program stream
// to the client as it comes. It converts nothing itself. The converter is
// the program named by PATH_VUX2MPEG, or "vux2mpeg" along PATH.
//
// A name that is not a plain entry of the directory is refused before any
// file is opened; the file itself is opened here, without following a
// symbolic link, and handed to the converter as its standard input, so the
// file checked is the file converted.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "answer_headers.h"
#include "base/cloexec.h"
#include "base/version_mark.h"
#include "base/write_all.h"
#include "disposition.h"
#include "origin.h"
#include "page_key.h"
#include "query.h"
#include "relay.h"
#include "serve.h"

namespace {

// Answers a status with a one-line text and ends with status 1. `extra` is
// more header lines, each ending in CRLF.
[[noreturn]] void refuse(const char *status, const char *text, const char *extra = "") {
  std::string head = std::string("Status: ") + status + "\r\n" + extra;
  head.append(ANSWER_SECURITY_HEADERS);
  head = head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\n";
  write_all(1, head);
  exit(1);
}

// The answer for a name that is no regular file of the directory.
[[noreturn]] void not_found() { refuse("404 Not Found", "no such recording"); }

// True for HEAD (the headers alone), false for GET or no method at all;
// any other method is refused.
bool headers_only() {
  const char *method = getenv("REQUEST_METHOD");
  bool head = method && strcmp(method, "HEAD") == 0;
  if (method && !head && strcmp(method, "GET") != 0)
    refuse("405 Method Not Allowed", "only GET downloads a recording", "Allow: GET, HEAD\r\n");
  return head;
}

// Refuses a request whose Host is not one of the receiver's names: a page
// whose name an attacker rebound to the receiver's address.
void refuse_foreign_host() {
  const char *host = getenv("HTTP_HOST");
  const char *allowed = getenv("RECEIVER_WEB_HOSTS");
  if (!host || host_allowed(host, allowed ? allowed : "")) return;
  const std::string_view name = host_name(host);
  const std::string text =
      "This receiver does not answer to the name " +
      (name.empty() ? std::string("in this request's Host header")
                    : "'" + std::string(name) + "'") +
      ", which could be another web site's name pointed at the receiver's address. If it is "
      "the receiver's own name, add it to RECEIVER_WEB_HOSTS in the web server's settings "
      "(names separated by blanks), or use the receiver's address.";
  refuse("403 Forbidden", text.c_str());
}

// True when the query's key= is the receiver's page key, false when it has
// none; a wrong one is refused.
bool key_valid(const rec::Query &q) {
  if (!q.has_key) return false;
  const char *db_path = getenv("PATH_DB_DAT");
  std::string hex, error;
  // Only `request` makes the key (PAGEKEY); a link whose key file is gone
  // is out of date like one with a wrong key.
  if (!db_path || !*db_path) refuse("500 Internal Server Error", "PATH_DB_DAT is not set");
  const KeyLoad load = load_page_key(page_key_path(db_path), false, hex, error);
  if (load == KeyLoad::failed) refuse("500 Internal Server Error", error.c_str());
  if (load == KeyLoad::missing || !page_key_equal(q.key, hex))
    refuse("403 Forbidden", "The receiver's page key is out of date: reload the page.");
  return true;
}

// Refuses a download that does not show it comes from the receiver's own
// page or a script.
void refuse_foreign_sender(const rec::Query &q) {
  // Every download reads a whole recording from the receiver's disk, beside
  // the recordings being made. No other page (another site, another host or
  // port of the same site, a link opened from outside) may start that with
  // the owner's stored credentials, nor probe which names exist by the
  // timing: a download needs the page key in its link (which the page puts
  // into every link it shows) or another sign of the receiver's own page.
  RequestSigns signs = signs_from_environment();
  signs.key = key_valid(q);
  switch (classify_sender(signs)) {
    case Sender::own: return;
    case Sender::foreign:
      refuse("403 Forbidden", "downloads from a page of another web site, or of another host or "
                              "port of this one, are refused");
    case Sender::unshown:
      // Run by hand, not by a web server: no browser to fear.
      if (!getenv("REQUEST_METHOD")) return;
      refuse("403 Forbidden",
             "a download needs the receiver's page key: copy the link from the receiver's page "
             "(it carries &key=...), or send the header \"X-Requested-With\" from a script");
  }
}

// The download's query from QUERY_STRING; a bad one is refused.
rec::Query read_query() {
  const char *raw = getenv("QUERY_STRING");
  rec::Query q;
  switch (rec::parse_query(raw ? raw : "", q)) {
    case rec::QueryError::none: break;
    case rec::QueryError::bad_escape: refuse("400 Bad Request", "bad %-escape in the query");
    case rec::QueryError::bad_option:
      refuse("400 Bad Request", "the only options are &audio and one &key=...");
    case rec::QueryError::bad_name: refuse("400 Bad Request", "not a recording name");
  }
  return q;
}

// The recording directory of the query (PATH_AUDIO for an audio one, else
// PATH_VIDEO), open and kept from children; refused when the variable is
// unset or empty or the directory cannot be opened.
int open_directory(bool audio) {
  const char *var = audio ? "PATH_AUDIO" : "PATH_VIDEO";
  const char *dir = getenv(var);
  if (!dir || !*dir) refuse("500 Internal Server Error", audio ? "PATH_AUDIO is not set"
                                                               : "PATH_VIDEO is not set");
  int dirfd = keep_from_children(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd < 0) refuse("500 Internal Server Error", "the recording directory cannot be opened");
  return dirfd;
}

// The recording the query names, open for reading (blocking) and kept from
// children; refused unless it is a regular file of its directory that can
// be read. The descriptor read is the very file that was checked.
int open_recording(const rec::Query &q) {
  int dirfd = open_directory(q.audio);
  // Only a regular file: a FIFO would block the open, a device's open may
  // act, a link may lead out of the directory. The open does not follow a
  // link nor wait, and the opened file must be the one just looked at.
  struct stat st, opened;
  if (fstatat(dirfd, q.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISREG(st.st_mode))
    not_found();
  int fd = keep_from_children(openat(dirfd, q.name.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd < 0) {
    if (errno == EACCES) refuse("403 Forbidden", "the recording cannot be read");
    not_found();
  }
  if (fstat(fd, &opened) < 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
      opened.st_ino != st.st_ino)
    not_found();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  close(dirfd);
  return fd;
}

}  // namespace

// GET or HEAD /cgi-bin/recording?NAME[&audio], with Range and If-Range.
// Exit status 0 when the download was passed on whole, else 1.
int main() {
  // A client that goes away shows as a failed write, which ends the
  // converter; the signal would end this process and leave the converter.
  signal(SIGPIPE, SIG_IGN);

  bool head = headers_only();
  refuse_foreign_host();
  rec::Query q = read_query();
  refuse_foreign_sender(q);
  int fd = open_recording(q);
  rec::Download d{fd, head, getenv("PATH_VUX2MPEG"), "", getenv("HTTP_RANGE"),
                  getenv("HTTP_IF_RANGE"), getenv("PATH_DB_DAT")};
  if (d.converter && !*d.converter) d.converter = nullptr;
  d.headers = "Content-Type: video/mpeg\r\nContent-Disposition: " +
              rec::content_disposition(q.name) + "\r\n";
  d.headers.append(ANSWER_SECURITY_HEADERS);
  return rec::serve_download(d);
}
