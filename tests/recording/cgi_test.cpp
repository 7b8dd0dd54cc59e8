// The built `recording` CGI program run as a web server runs it: refused
// names, the headers and bytes of a download, and a client that goes away.
// Stand-in converters (shell scripts) log every start and their pid; the
// real converter shows that the download is its output, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <dirent.h>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "answer_headers.h"
#include "exec_wrapper.h"

namespace {

using Env = std::map<std::string, std::string>;

// What every answer carries, a download's and every refusal's, once: opened
// as a page, an answer runs nothing.
const std::string SECURITY_HEADERS =
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: default-src 'none'; sandbox; frame-ancestors 'none'\r\n";

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

bool security_headers_once(const std::string &head) {
  return head.find(SECURITY_HEADERS) != std::string::npos &&
         count_of(head, "X-Content-Type-Options:") == 1 &&
         count_of(head, "Content-Security-Policy:") == 1;
}

// True when `head` is `base` followed by the validators and the note that
// ranges are not served: a download without a seek map.
bool unmapped_head(const std::string &head, const std::string &base) {
  static const std::regex rest(
      "ETag: \"[0-9a-f.-]+\"\r\nLast-Modified: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
      "\\d\\d:\\d\\d:\\d\\d GMT\r\nAccept-Ranges: none\r\n");
  return head.compare(0, base.size(), base) == 0 && std::regex_match(head.substr(base.size()), rest);
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &data, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << data;
  chmod(path.c_str(), mode);
}

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/recording-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
  std::string at(const std::string &rel) const { return path + "/" + rel; }
};

// A started CGI: its pid and the read end of its standard output.
struct Cgi {
  pid_t pid;
  int out;
};

Cgi start_cgi(const Env &env) {
  std::vector<std::string> args = exec_wrapper();
  args.push_back(RECORDING_BIN);
  std::vector<std::string> envs;
  if (!env.count("PATH")) envs.push_back(std::string("PATH=") + getenv("PATH"));
  for (const auto &[k, v] : env) envs.push_back(k + "=" + v);
  int p[2];
  if (pipe(p) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(a.data());
    for (auto &e : envs) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    execvpe(argv[0], argv.data(), envp.data());  // the wrapper is found along PATH
    _exit(127);
  }
  close(p[1]);
  return {pid, p[0]};
}

struct Response {
  std::string head, body;  // header lines (CR LF each) and the bytes after
  int status = -1;         // exit status, or 128 + signal
};

int wait_status(pid_t pid) {
  int st;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

Response finish(Cgi c) {
  std::string all;
  char buf[65536];
  ssize_t n;
  while ((n = read(c.out, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  close(c.out);
  Response r;
  r.status = wait_status(c.pid);
  size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos) {
    r.head = all;
  } else {
    r.head = all.substr(0, end + 2);
    r.body = all.substr(end + 4);
  }
  return r;
}

Response run_cgi(const Env &env) { return finish(start_cgi(env)); }

bool alive(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t p = stat.rfind(") ");
  return p != std::string::npos && stat[p + 2] != 'Z';
}

// True once `pid` is gone, within a few seconds.
bool gone_soon(pid_t pid) {
  for (int i = 0; i < 500 && alive(pid); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !alive(pid);
}

// The pid a stand-in converter wrote, waiting until it is there.
pid_t stand_in_pid(const std::string &file) {
  for (int i = 0; i < 500; i++) {
    std::string s = read_file(file);
    if (!s.empty() && s.back() == '\n') return std::stoi(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// A receiver's directories and stand-in converters:
//   video/ film.vux, "Say \"hi\" & bye.vux", sub/, link.vux -> film.vux,
//          fifo.vux (a FIFO), .hidden.vux, dead.old.vux
//   audio/ Jazz.mp2
//   outside.vux beside the directories
//   bin/vux2mpeg (copies its input, logs each start to `starts`)
//   bin/endless, bin/silent (write their pid to `pid`, then endless
//   output, or none)
//   receiver-web.key beside chan.db (PATH_DB_DAT), holding KEY
constexpr const char *KEY = "0123456789abcdef0123456789abcdef";
// The links' tokens under KEY, made with Python's hmac and hashlib:
// hmac.new(KEY, b"video/film.vux", sha256).hexdigest()[:32], and the same
// of b"audio/Jazz.mp2".
const std::string FILM_TOKEN = "83bd001621197a5becd8e39ab0fbef43";
const std::string JAZZ_TOKEN = "a9f2cf138af4210f3dc5c99f6ab41188";

class Download : public ::testing::Test {
 protected:
  TempDir t;
  void SetUp() override {
    mkdir(t.at("video").c_str(), 0755);
    mkdir(t.at("audio").c_str(), 0755);
    mkdir(t.at("bin").c_str(), 0755);
    mkdir(t.at("video/sub").c_str(), 0755);
    write_file(t.at("video/film.vux"), "FILM BYTES\n");
    write_file(t.at("video/Say \"hi\" & bye.vux"), "QUOTED\n");
    write_file(t.at("video/.hidden.vux"), "HIDDEN\n");
    write_file(t.at("video/dead.old.vux"), "DEAD\n");
    write_file(t.at("audio/Jazz.mp2"), "JAZZ\n");
    write_file(t.at("outside.vux"), "SECRET\n");
    write_file(t.at("video/unreadable.vux"), "X", 0);
    ASSERT_EQ(symlink("film.vux", t.at("video/link.vux").c_str()), 0);
    ASSERT_EQ(symlink("../outside.vux", t.at("video/out.vux").c_str()), 0);
    ASSERT_EQ(mkfifo(t.at("video/fifo.vux").c_str(), 0644), 0);
    write_file(t.at("receiver-web.key"), std::string(KEY) + "\n", 0600);
    // A file where the map folder would be: the stand-ins make no maps, so
    // these downloads are served as without a usable folder, whatever age
    // their recordings have.
    write_file(t.at("receiver-web.maps"), "");
    write_file(t.at("bin/vux2mpeg"),
               "#!/bin/sh\necho \"$*\" >>'" + t.at("starts") + "'\nexec cat\n", 0755);
    write_file(t.at("bin/endless"),
               "#!/bin/sh\necho $$ >'" + t.at("pid") + "'\nexec cat /dev/zero\n", 0755);
    write_file(t.at("bin/silent"),
               "#!/bin/sh\necho $$ >'" + t.at("pid") + "'\nexec sleep 600\n", 0755);
  }
  Env env(const std::string &query, Env extra = {}) {
    Env e{{"QUERY_STRING", query},
          {"REQUEST_METHOD", "GET"},
          {"PATH_VIDEO", t.at("video")},
          {"PATH_AUDIO", t.at("audio")},
          {"PATH_VUX2MPEG", t.at("bin/vux2mpeg")},
          {"PATH_DB_DAT", t.at("chan.db")},
          {"RECEIVER_WEB_HOSTS", "receiver.lan"},
          // A script's download; a row that sets it empty sends no sign.
          {"HTTP_X_REQUESTED_WITH", "test"}};
    for (auto &[k, v] : extra) e[k] = v;
    return e;
  }
};

TEST_F(Download, RefusesWithoutReadingAFile) {
  struct Case {
    std::string query;
    const char *status;
    Env extra;
  };
  std::vector<Case> cases = {
      {"", "400 Bad Request", {}},
      {"..", "400 Bad Request", {}},
      {"../outside.vux", "400 Bad Request", {}},
      {"..%2Foutside.vux", "400 Bad Request", {}},
      {"%2e%2e%2foutside.vux", "400 Bad Request", {}},
      {"sub%2F..%2F..%2Foutside.vux", "400 Bad Request", {}},
      {"%2Fetc%2Fpasswd", "400 Bad Request", {}},
      {".hidden.vux", "400 Bad Request", {}},
      {"film.vux%00", "400 Bad Request", {}},
      {"film.vux%0D%0ALocation:%20x", "400 Bad Request", {}},
      {"film..vux", "400 Bad Request", {}},
      {"film%2", "400 Bad Request", {}},
      {"film.vux&video", "400 Bad Request", {}},
      {std::string(256, 'x'), "400 Bad Request", {}},
      {"missing.vux", "404 Not Found", {}},
      {"sub", "404 Not Found", {}},
      {"link.vux", "404 Not Found", {}},
      {"out.vux", "404 Not Found", {}},
      {"fifo.vux", "404 Not Found", {}},  // an open would wait for a writer
      {"film.vux&audio", "404 Not Found", {}},
      {"Jazz.mp2", "404 Not Found", {}},
      // Any sign of another origin, in any case, merged or beside a sign
      // of the receiver's own page.
      {"film.vux", "403 Forbidden", {{"HTTP_SEC_FETCH_SITE", "cross-site"}}},
      {"film.vux", "403 Forbidden", {{"HTTP_SEC_FETCH_SITE", "Cross-Site"}}},
      {"film.vux", "403 Forbidden", {{"HTTP_SEC_FETCH_SITE", "cross-site, cross-site"}}},
      {"film.vux", "403 Forbidden", {{"HTTP_SEC_FETCH_SITE", "same-site"}}},
      {"film.vux", "403 Forbidden",
       {{"HTTP_HOST", "receiver.lan"}, {"HTTP_REFERER", "http://evil.test/page"},
        {"HTTP_COOKIE", "receiver_page=1"}}},
      {"film.vux", "403 Forbidden", {{"HTTP_HOST", "receiver.lan"}, {"HTTP_ORIGIN", "null"}}},
      // No sign: the receiver_page cookie (every same-site page sends it), a
      // link opened from outside the browser, a same-site page that hides
      // its Referer.
      {"film.vux", "403 Forbidden", {{"HTTP_X_REQUESTED_WITH", ""}}},
      {"film.vux", "403 Forbidden",
       {{"HTTP_X_REQUESTED_WITH", ""}, {"HTTP_COOKIE", "receiver_page=1"}}},
      {"film.vux", "403 Forbidden",
       {{"HTTP_X_REQUESTED_WITH", ""}, {"HTTP_SEC_FETCH_SITE", "none"}}},
      {"film.vux", "403 Forbidden",
       {{"HTTP_X_REQUESTED_WITH", ""}, {"HTTP_HOST", "receiver.fritz.box"},
        {"RECEIVER_WEB_HOSTS", "receiver.fritz.box"}}},
      // A token that is not this recording's, or under no key file; the
      // page key itself in a link (older pages put it there).
      {"film.vux&token=" + JAZZ_TOKEN, "403 Forbidden", {}},
      {"Jazz.mp2&audio&token=" + FILM_TOKEN, "403 Forbidden", {}},
      {"Jazz.mp2&token=" + JAZZ_TOKEN, "403 Forbidden", {}},
      {"film.vux&token=", "403 Forbidden", {}},
      {"film.vux&token=" + std::string("83BD001621197A5BECD8E39AB0FBEF43"), "403 Forbidden", {}},
      {"film.vux&token=" + FILM_TOKEN, "403 Forbidden", {{"PATH_DB_DAT", t.at("audio/chan.db")}}},
      {"film.vux&token=" + FILM_TOKEN, "403 Forbidden", {{"HTTP_SEC_FETCH_SITE", "same-site"}}},
      {"film.vux&key=0123456789abcdef0123456789abcdef", "403 Forbidden", {}},
      {"film.vux&token=" + FILM_TOKEN + "&key=0123456789abcdef0123456789abcdef",
       "403 Forbidden", {}},
      // A rebinding page's name, reads or not.
      {"film.vux", "403 Forbidden", {{"HTTP_HOST", "attacker.test:8080"}}},
      {"film.vux&token=" + FILM_TOKEN, "403 Forbidden",
       {{"HTTP_HOST", "attacker.test"}, {"RECEIVER_WEB_HOSTS", "receiver.fritz.box"}}},
      {"missing.vux", "403 Forbidden", {{"HTTP_HOST", "attacker.test"}}},
      {"film.vux&token=" + FILM_TOKEN + "&token=0", "400 Bad Request", {}},
      {"film.vux", "405 Method Not Allowed", {{"REQUEST_METHOD", "POST"}}},
      {"film.vux", "500 Internal Server Error", {{"PATH_VIDEO", ""}}},
      {"Jazz.mp2&audio", "500 Internal Server Error", {{"PATH_AUDIO", t.at("none")}}},
  };
  // Root reads every file.
  if (geteuid() != 0) cases.push_back({"unreadable.vux", "403 Forbidden", {}});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.query);
    Response r = run_cgi(env(c.query, c.extra));
    EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), std::string("Status: ") + c.status);
    EXPECT_NE(r.head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_TRUE(security_headers_once(r.head)) << r.head;
    // One line of text, and nothing from any file.
    ASSERT_FALSE(r.body.empty());
    EXPECT_EQ(r.body.find('\n'), r.body.size() - 1) << r.body;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(t.at("starts")), "") << "the converter ran";
  }
}

TEST_F(Download, PassesTheConvertersOutputWithItsHeaders) {
  struct Case {
    std::string query, file, disposition;
    Env extra;
  } cases[] = {
      {"film.vux", "video/film.vux", "attachment; filename=\"film.mpg\"", {}},
      {"Jazz.mp2&audio", "audio/Jazz.mp2", "attachment; filename=\"Jazz.mpg\"", {}},
      {"Say%20%22hi%22%20%26%20bye.vux", "video/Say \"hi\" & bye.vux",
       "attachment; filename=\"Say _hi_ & bye.mpg\"; "
       "filename*=UTF-8''Say%20%22hi%22%20&%20bye.mpg", {}},
      {"dead.old.vux", "video/dead.old.vux", "attachment; filename=\"dead.old.mpg\"", {}},
      // The page's own requests.
      {"film.vux", "video/film.vux", "attachment; filename=\"film.mpg\"",
       {{"HTTP_SEC_FETCH_SITE", "same-origin"}}},
      {"film.vux", "video/film.vux", "attachment; filename=\"film.mpg\"",
       {{"HTTP_HOST", "receiver.lan:80"}, {"HTTP_REFERER", "http://Receiver.lan/"}}},
      // The page's link: its token, whatever the server passes or leaves
      // out, also opened as a page (the owner's browser given the link).
      {"film.vux&token=" + FILM_TOKEN, "video/film.vux", "attachment; filename=\"film.mpg\"",
       {{"HTTP_X_REQUESTED_WITH", ""}}},
      {"Jazz.mp2&token=" + JAZZ_TOKEN + "&audio", "audio/Jazz.mp2",
       "attachment; filename=\"Jazz.mpg\"",
       {{"HTTP_X_REQUESTED_WITH", ""}, {"HTTP_REFERER", ""}, {"HTTP_COOKIE", ""}}},
      {"film.vux&token=" + FILM_TOKEN, "video/film.vux", "attachment; filename=\"film.mpg\"",
       {{"HTTP_X_REQUESTED_WITH", ""}, {"HTTP_UPGRADE_INSECURE_REQUESTS", "1"},
        {"HTTP_ACCEPT", "text/html,*/*"}}},
      // A server that passes no Host: the Referer cannot be compared, the
      // token decides.
      {"film.vux&token=" + FILM_TOKEN, "video/film.vux", "attachment; filename=\"film.mpg\"",
       {{"HTTP_X_REQUESTED_WITH", ""}, {"HTTP_REFERER", "http://evil.test/"}}},
      // Names the receiver answers to.
      {"film.vux", "video/film.vux", "attachment; filename=\"film.mpg\"",
       {{"HTTP_HOST", "receiver.fritz.box:8080"}, {"RECEIVER_WEB_HOSTS", "receiver.fritz.box"}}},

      // Found along PATH when PATH_VUX2MPEG is not set.
      {"film.vux", "video/film.vux", "attachment; filename=\"film.mpg\"",
       {{"PATH_VUX2MPEG", ""}, {"PATH", t.at("bin") + ":/usr/bin:/bin"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.query);
    Response r = run_cgi(env(c.query, c.extra));
    EXPECT_TRUE(unmapped_head(r.head, "Content-Type: video/mpeg\r\nContent-Disposition: " +
                                          c.disposition + "\r\n" + SECURITY_HEADERS))
        << r.head;
    EXPECT_EQ(r.body, read_file(t.at(c.file)));
    EXPECT_EQ(r.status, 0);
  }
  // Always `vux2mpeg - -`, the recording on its standard input.
  std::string starts;
  for (size_t i = 0; i < std::size(cases); i++) starts += "- -\n";
  EXPECT_EQ(read_file(t.at("starts")), starts);
}

// Without a map the length is unknown, but the recording must be seen to
// convert to something before a 200: HEAD starts the converter and sends
// its headers alone.
TEST_F(Download, HeadAnswersTheHeadersAlone) {
  Response r = run_cgi(env("film.vux", {{"REQUEST_METHOD", "HEAD"}}));
  EXPECT_TRUE(unmapped_head(r.head, "Content-Type: video/mpeg\r\nContent-Disposition: attachment; "
                                    "filename=\"film.mpg\"\r\n" + SECURITY_HEADERS))
      << r.head;
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Download, AConverterThatCannotStartIsAServerError) {
  for (Env extra : {Env{{"PATH_VUX2MPEG", t.at("bin/none")}},
                    Env{{"PATH_VUX2MPEG", ""}, {"PATH", t.at("video")}}}) {
    Response r = run_cgi(env("film.vux", extra));
    EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), "Status: 500 Internal Server Error");
    EXPECT_TRUE(security_headers_once(r.head)) << r.head;
    EXPECT_EQ(r.status, 1);
  }
}

// However the client goes, the converter goes with it.
TEST_F(Download, AClientThatGoesAwayEndsTheConverter) {
  enum How { close_reader, sigterm, sigkill };
  struct Case {
    const char *converter;
    How how;
  } cases[] = {
      {"endless", close_reader}, {"silent", close_reader}, {"endless", sigterm},
      {"silent", sigterm},       {"silent", sigkill},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.converter) + " " + std::to_string(c.how));
    unlink(t.at("pid").c_str());
    Cgi cgi = start_cgi(env("film.vux", {{"PATH_VUX2MPEG", t.at(std::string("bin/") + c.converter)}}));
    pid_t converter = stand_in_pid(t.at("pid"));
    ASSERT_GT(converter, 0);
    // The headers go out with the first bytes: a silent converter has sent
    // none yet.
    char buf[4096];
    if (std::string(c.converter) == "endless") {
      ASSERT_GT(read(cgi.out, buf, sizeof buf), 0);
    }
    if (c.how == close_reader) close(cgi.out);
    else kill(cgi.pid, c.how == sigterm ? SIGTERM : SIGKILL);
    bool ended = gone_soon(cgi.pid);
    if (!ended) kill(cgi.pid, SIGKILL);
    int status = wait_status(cgi.pid);
    if (c.how != close_reader) close(cgi.out);
    EXPECT_TRUE(ended) << "the CGI still runs";
    EXPECT_NE(status, 0);
    EXPECT_TRUE(gone_soon(converter)) << "converter " << converter << " still runs";
  }
}

// The real converter: the download is its output on the same file, byte
// for byte, also for two downloads at once.
TEST_F(Download, IsTheConvertersOutputByteForByte) {
  std::string vux = t.at("video/Recording 1.vux");
  ASSERT_EQ(system((std::string(PYTHON3) + " '" + MKVUX + "' sparse --blocks 200 --marker-every 3 >'" +
                    vux + "'").c_str()), 0);
  // A converter built for another CPU runs under the same wrapper.
  std::string converter = VUX2MPEG_BIN;
  std::string wrapper;
  for (const auto &w : exec_wrapper()) wrapper += w + " ";
  if (!wrapper.empty()) {
    converter = t.at("bin/wrapped");
    write_file(converter, "#!/bin/sh\nexec " + wrapper + "'" + VUX2MPEG_BIN + "' \"$@\"\n", 0755);
  }
  std::string ref = t.at("ref.mpg");
  ASSERT_EQ(system((wrapper + "'" + VUX2MPEG_BIN + "' '" + vux + "' - >'" + ref + "'").c_str()), 0);
  std::string want = read_file(ref);
  ASSERT_GT(want.size(), 0u);
  Cgi a = start_cgi(env("Recording%201.vux", {{"PATH_VUX2MPEG", converter}}));
  Cgi b = start_cgi(env("Recording%201.vux", {{"PATH_VUX2MPEG", converter}}));
  Response rb = finish(b), ra = finish(a);
  for (const Response *r : {&ra, &rb}) {
    EXPECT_TRUE(unmapped_head(r->head, "Content-Type: video/mpeg\r\nContent-Disposition: "
                                       "attachment; filename=\"Recording 1.mpg\"\r\n" +
                                       SECURITY_HEADERS))
        << r->head;
    EXPECT_TRUE(r->body == want) << r->body.size() << " bytes, want " << want.size();
    EXPECT_EQ(r->status, 0);
  }
}

}  // namespace

namespace {

// Downloads with the real converter and its seek maps: a finished
// recording (modified an hour ago) is first streamed without a length
// while its map is made; from then on every answer has its exact length,
// and ranges are the same bytes as the whole conversion's.
class MappedDownload : public Download {
 protected:
  std::string converter, wrapper;
  void SetUp() override {
    Download::SetUp();
    unlink(t.at("receiver-web.maps").c_str());
    converter = VUX2MPEG_BIN;
    for (const auto &w : exec_wrapper()) wrapper += w + " ";
    if (!wrapper.empty()) {
      converter = t.at("bin/wrapped");
      write_file(converter, "#!/bin/sh\nexec " + wrapper + "'" + VUX2MPEG_BIN + "' \"$@\"\n", 0755);
    }
  }
  // A recording of `blocks` sparse blocks, finished an hour ago.
  void make_recording(const std::string &name, int blocks) {
    std::string vux = t.at("video/" + name);
    ASSERT_EQ(system((std::string(PYTHON3) + " '" + MKVUX + "' sparse --blocks " +
                      std::to_string(blocks) + " --marker-every 3 >'" + vux + "'").c_str()), 0);
    age(name, 3600);
  }
  void age(const std::string &name, int seconds) {
    timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    utimensat(AT_FDCWD, t.at("video/" + name).c_str(), times, 0);
  }
  std::string converted(const std::string &name) {
    std::string ref = t.at("ref.mpg");
    EXPECT_EQ(system((wrapper + "'" + VUX2MPEG_BIN + "' '" + t.at("video/" + name) + "' - >'" +
                      ref + "'").c_str()), 0);
    return read_file(ref);
  }
  Response get(const std::string &query, Env extra = {}) {
    extra["PATH_VUX2MPEG"] = converter;
    return run_cgi(env(query, extra));
  }
  // Waits until a HEAD of recording `name` answers its length.
  bool length_known(const std::string &name) {
    for (int i = 0; i < 500; i++) {
      Response r = get(name, {{"REQUEST_METHOD", "HEAD"}});
      if (r.head.find("Content-Length: ") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits until the map folder holds `count` finished maps.
  bool maps_made(size_t count) {
    for (int i = 0; i < 1000; i++) {
      size_t n = 0, parts = 0;
      if (DIR *d = opendir(t.at("receiver-web.maps").c_str())) {
        while (dirent *e = readdir(d)) {
          std::string s = e->d_name;
          n += s.ends_with(".map");
          parts += s.ends_with(".part");
        }
        closedir(d);
      }
      if (n >= count && parts == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

std::string header_value(const std::string &head, const std::string &name) {
  size_t at = head.find(name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  return head.substr(at, head.find("\r\n", at) - at);
}

std::string status_of(const Response &r) {
  return r.head.starts_with("Status: ") ? r.head.substr(8, r.head.find("\r\n") - 8) : "200";
}

TEST_F(MappedDownload, HasItsLengthAndRangesOnceTheMapIsMade) {
  make_recording("Film.vux", 300);
  const std::string want = converted("Film.vux");
  const uint64_t L = want.size();
  ASSERT_GT(L, 100000u);

  // Never seen: at once, without a length, and the map on its way.
  Response first = get("Film.vux", {{"HTTP_RANGE", "bytes=100-199"}});
  EXPECT_EQ(status_of(first), "200");
  EXPECT_EQ(header_value(first.head, "Content-Length"), "");
  EXPECT_EQ(header_value(first.head, "Accept-Ranges"), "none");
  EXPECT_TRUE(first.body == want);
  ASSERT_TRUE(maps_made(1));

  Response probe = get("Film.vux", {{"REQUEST_METHOD", "HEAD"}});
  const std::string etag = header_value(probe.head, "ETag"),
                    modified = header_value(probe.head, "Last-Modified");
  struct Case {
    const char *what;
    Env extra;
    std::string status, content_range;
    uint64_t first, last;  // the body: want[first..last] (HEAD: none)
  } cases[] = {
      {"whole", {}, "200", "", 0, L - 1},
      {"HEAD", {{"REQUEST_METHOD", "HEAD"}}, "200", "", 0, 0},
      {"HEAD ignores Range", {{"REQUEST_METHOD", "HEAD"}, {"HTTP_RANGE", "bytes=0-9"}}, "200", "",
       0, 0},
      {"middle", {{"HTTP_RANGE", "bytes=100000-150000"}}, "206 Partial Content",
       "bytes 100000-150000/" + std::to_string(L), 100000, 150000},
      {"resumed", {{"HTTP_RANGE", "bytes=" + std::to_string(L / 2) + "-"}}, "206 Partial Content",
       "bytes " + std::to_string(L / 2) + "-" + std::to_string(L - 1) + "/" + std::to_string(L),
       L / 2, L - 1},
      {"suffix", {{"HTTP_RANGE", "bytes=-3000"}}, "206 Partial Content",
       "bytes " + std::to_string(L - 3000) + "-" + std::to_string(L - 1) + "/" + std::to_string(L),
       L - 3000, L - 1},
      {"beyond", {{"HTTP_RANGE", "bytes=" + std::to_string(L) + "-"}},
       "416 Range Not Satisfiable", "bytes */" + std::to_string(L), 0, 0},
      {"several: the whole", {{"HTTP_RANGE", "bytes=0-9,20-29"}}, "200", "", 0, L - 1},
      {"If-Range: this ETag", {{"HTTP_RANGE", "bytes=5-9"}, {"HTTP_IF_RANGE", etag}},
       "206 Partial Content", "bytes 5-9/" + std::to_string(L), 5, 9},
      {"If-Range: this date", {{"HTTP_RANGE", "bytes=5-9"}, {"HTTP_IF_RANGE", modified}},
       "206 Partial Content", "bytes 5-9/" + std::to_string(L), 5, 9},
      {"If-Range: an old ETag",
       {{"HTTP_RANGE", "bytes=5-9"}, {"HTTP_IF_RANGE", "\"1-0-0-0-0.0\""}}, "200", "", 0, L - 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Response r = get("Film.vux", c.extra);
    EXPECT_EQ(status_of(r), c.status) << r.head << r.body.substr(0, 200);
    EXPECT_EQ(header_value(r.head, "Content-Range"), c.content_range);
    if (c.status.starts_with("416")) continue;
    EXPECT_EQ(header_value(r.head, "ETag"), etag);
    EXPECT_EQ(header_value(r.head, "Accept-Ranges"), "bytes");
    // HEAD: the whole stream's length and no body.
    const bool head = c.extra.count("REQUEST_METHOD") > 0;
    const uint64_t length = head ? L : c.last - c.first + 1;
    EXPECT_EQ(header_value(r.head, "Content-Length"), std::to_string(length));
    if (head) {
      EXPECT_EQ(r.body, "");
    } else {
      EXPECT_TRUE(r.body == want.substr(c.first, length)) << r.body.size();
    }
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(MappedDownload, AChangedOrGrowingRecordingIsNeverAnsweredWithAWrongLength) {
  make_recording("Film.vux", 120);
  ASSERT_EQ(status_of(get("Film.vux")), "200");
  ASSERT_TRUE(maps_made(1));
  Response mapped = get("Film.vux");
  const std::string length = header_value(mapped.head, "Content-Length");
  ASSERT_NE(length, "");

  // A converter that fails after its first bytes: the body ends short of
  // the length already sent, and the exit status says so.
  write_file(t.at("bin/short"), "#!/bin/sh\nhead -c 5000\nexit 1\n", 0755);
  Response cut = run_cgi(env("Film.vux", {{"PATH_VUX2MPEG", t.at("bin/short")}}));
  EXPECT_EQ(header_value(cut.head, "Content-Length"), length);
  EXPECT_EQ(cut.body.size(), 5000u);
  EXPECT_EQ(cut.status, 1);

  // Being written: more blocks, modified just now. No length, no range, no
  // map of a state about to change; what exists is served.
  ASSERT_EQ(system((std::string(PYTHON3) + " '" + MKVUX + "' sparse --blocks 30 --marker-every 2 >>'" +
                    t.at("video/Film.vux") + "'").c_str()), 0);
  const std::string grown = converted("Film.vux");
  Response growing = get("Film.vux", {{"HTTP_RANGE", "bytes=0-99"}});
  EXPECT_EQ(status_of(growing), "200");
  EXPECT_EQ(header_value(growing.head, "Content-Length"), "");
  EXPECT_TRUE(growing.body == grown);
  EXPECT_TRUE(maps_made(1));

  // Finished: a new map for its new state, and an old ETag's resume gets
  // the whole new stream.
  age("Film.vux", 60);
  ASSERT_EQ(status_of(get("Film.vux")), "200");
  ASSERT_TRUE(length_known("Film.vux"));
  Response resumed = get("Film.vux", {{"HTTP_RANGE", "bytes=1000-"},
                                      {"HTTP_IF_RANGE", header_value(mapped.head, "ETag")}});
  EXPECT_EQ(status_of(resumed), "200");
  EXPECT_EQ(header_value(resumed.head, "Content-Length"), std::to_string(grown.size()));
  EXPECT_TRUE(resumed.body == grown);
}

TEST_F(MappedDownload, ARecordingThatConvertsToNothingIsAnError) {
  struct Case {
    const char *name, *status;
    std::string bytes;
  } cases[] = {
      {"empty.vux", "422 Unprocessable Content", ""},
      {"text.vux", "422 Unprocessable Content", std::string(200000, 'x')},
      {"header_only.vux", "422 Unprocessable Content", std::string(300, '\0')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(t.at(std::string("video/") + c.name), c.bytes);
    age(c.name, 3600);
    // Before its map and after it.
    for (int pass = 0; pass < 2; pass++) {
      Response r = get(c.name);
      EXPECT_EQ(status_of(r), c.status);
      EXPECT_NE(r.head.find("Content-Type: text/plain"), std::string::npos);
      EXPECT_NE(r.body.find("recording"), std::string::npos) << r.body;
      EXPECT_EQ(r.status, 1);
      if (pass == 0 && !c.bytes.empty()) {
        ASSERT_TRUE(maps_made(size_t(&c - cases)));
      }
    }
  }
}

}  // namespace
