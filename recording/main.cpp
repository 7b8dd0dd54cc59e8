// Entry point of `recording`, the CGI program that downloads a recording as
// an MPEG program stream: GET /cgi-bin/recording?NAME[&audio][&token=HEX].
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
#include "door.h"
#include "query.h"
#include "relay.h"
#include "serve.h"

namespace {

// Answers the refusal `r` and ends with status 1.
[[noreturn]] void refuse(const Refusal &r) {
  write_all(1, refusal_answer(r));
  exit(1);
}

// A failure of ours before anything went out: 500 with `text`.
[[noreturn]] void fail(const char *text) { refuse(server_failure(text)); }

// The answer for a name that is no regular file of the directory.
[[noreturn]] void not_found() { refuse({"404 Not Found", "no such recording", {}}); }

// The download's query from QUERY_STRING; a bad one is refused.
rec::Query read_query() {
  const char *raw = getenv("QUERY_STRING");
  rec::Query q;
  const char *fault = nullptr;
  switch (rec::parse_query(raw ? raw : "", q)) {
    case rec::QueryError::none: return q;
    case rec::QueryError::bad_escape: fault = "bad %-escape in the query"; break;
    case rec::QueryError::bad_option: fault = "the only options are &audio and one &token=..."; break;
    case rec::QueryError::bad_name: fault = "not a recording name"; break;
  }
  refuse({"400 Bad Request", fault, {}});
}

// The front door (origin/admission.h): GET or HEAD, the receiver's name, a
// place among the downloads running at once, then the link's token or
// another sign of the receiver's own page. Every download reads a whole
// recording from the receiver's disk beside the recordings being made; no
// other page may start that with the owner's stored credentials, nor probe
// which names exist by the timing. Returns the query; returns true in
// `head` for HEAD (the headers alone).
rec::Query admit_download(bool &head) {
  Admission a = admission_from_environment();
  a.methods = "GET HEAD";
  // The method and the name first, asked as for a read: nothing else is
  // known yet.
  Verdict v = admit(a);
  if (v != Verdict::admit) refuse(refusal_for(v, a));
  head = a.method == "HEAD";
  a.need = Need::download;
  Refusal busy;
  if (!door_take_place(Pool::download, busy)) refuse(busy);
  rec::Query q = read_query();
  a.key_in_url = q.has_key;
  if (q.has_token) {
    std::string hex;
    Refusal failure;
    // Only request makes the key: a link whose key file is gone is out of
    // date like one made under another key.
    if (!door_page_key(MissingKey::leave, hex, failure)) refuse(failure);
    a.token = token_claim(q.token, hex, q.audio, q.name);
  }
  v = admit(a);
  if (v != Verdict::admit) refuse(refusal_for(v, a));
  return q;
}

// The recording directory of the query (PATH_AUDIO for an audio one, else
// PATH_VIDEO), open and kept from children; refused when the variable is
// unset or empty or the directory cannot be opened.
int open_directory(bool audio) {
  const char *var = audio ? "PATH_AUDIO" : "PATH_VIDEO";
  const char *dir = getenv(var);
  if (!dir || !*dir) fail(audio ? "PATH_AUDIO not set" : "PATH_VIDEO not set");
  int dirfd = keep_from_children(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd < 0) fail("the recording directory cannot be opened");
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
    if (errno == EACCES) refuse({"403 Forbidden", "the recording cannot be read", {}});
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

  bool head = false;
  rec::Query q = admit_download(head);
  int fd = open_recording(q);
  rec::Download d{fd, head, getenv("PATH_VUX2MPEG"), "", getenv("HTTP_RANGE"),
                  getenv("HTTP_IF_RANGE"), getenv("PATH_DB_DAT")};
  if (d.converter && !*d.converter) d.converter = nullptr;
  d.headers = "Content-Type: video/mpeg\r\nContent-Disposition: " +
              rec::content_disposition(q.name) + "\r\n";
  d.headers.append(ANSWER_SECURITY_HEADERS);
  return rec::serve_download(d);
}
