// Entry point of `recording`, the CGI program that downloads a recording as
// an MPEG program stream: GET /cgi-bin/recording?NAME[&audio].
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
#include "cloexec.h"
#include "disposition.h"
#include "origin.h"
#include "query.h"
#include "relay.h"
#include "write_all.h"

namespace {

// Answers a status with a one-line text and ends with status 1. `extra` is
// more header lines, each ending in CRLF.
[[noreturn]] void refuse(const char *status, const char *text, const char *extra = "") {
  std::string head = std::string("Status: ") + status + "\r\n" + extra;
  head.append(ANSWER_SECURITY_HEADERS);
  head = head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\n";
  rec::write_all(1, head);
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

// Refuses a request that shows a sign of another site's page.
void refuse_foreign_sender() {
  // Every download reads a whole recording from the receiver's disk, beside
  // the recordings being made. A page of another site must not start that
  // (with <video> or <img>, with the owner's stored credentials) nor probe
  // which names exist. A download only reads, so a request that shows
  // nothing at all (curl or a media player given a link, a server that
  // passes few headers) is served; only a sign of another origin refuses.
  if (classify_sender(signs_from_environment()) == Sender::foreign)
    refuse("403 Forbidden", "downloads from another site's page are refused");
}

// The download's query from QUERY_STRING; a bad one is refused.
rec::query read_query() {
  const char *raw = getenv("QUERY_STRING");
  rec::query q;
  switch (rec::parse_query(raw ? raw : "", q)) {
    case rec::query_error::none: break;
    case rec::query_error::bad_escape: refuse("400 Bad Request", "bad %-escape in the query");
    case rec::query_error::bad_option: refuse("400 Bad Request", "the only option is &audio");
    case rec::query_error::bad_name: refuse("400 Bad Request", "not a recording name");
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
int open_recording(const rec::query &q) {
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

// Converts the open recording `fd` for the client: the headers `ok`, then
// the converter's output as it comes. Returns the exit status: relay's, or
// a refusal when the converter cannot be started.
int download(int fd, const std::string &ok) {
  const char *program = getenv("PATH_VUX2MPEG");
  if (program && !*program) program = nullptr;
  int out;
  pid_t child = rec::start_converter(program, fd, out);
  if (child < 0) refuse("500 Internal Server Error", "the converter vux2mpeg cannot be started");
  close(fd);
  rec::write_all(1, ok);
  return rec::relay(out, 1, child, rec::SILENCE_SECONDS * 1000);
}

}  // namespace

// The version this program carries. install.sh tells our programs from the
// receiver maker's files of the same name by it; kept although nothing
// reads it (the release build drops unreferenced data).
[[gnu::used, gnu::retain]] static const char VERSION_MARK[] =
    "receiver-web version " PROGRAM_VERSION;

// GET or HEAD /cgi-bin/recording?NAME[&audio]. Exit status 0 when the
// download was passed on whole, else 1.
int main() {
  // A client that goes away shows as a failed write, which ends the
  // converter; the signal would end this process and leave the converter.
  signal(SIGPIPE, SIG_IGN);

  bool head = headers_only();
  refuse_foreign_sender();
  rec::query q = read_query();
  int fd = open_recording(q);
  std::string ok = "Content-Type: video/mpeg\r\nContent-Disposition: " +
                   rec::content_disposition(q.name) + "\r\n";
  ok.append(ANSWER_SECURITY_HEADERS);
  ok += "\r\n";
  if (head) {
    rec::write_all(1, ok);
    return 0;
  }
  return download(fd, ok);
}
