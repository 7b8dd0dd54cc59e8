// The watchdog against the response buffer, with the alarm raised at fixed
// points instead of after 6 seconds: whatever it interrupts, the response
// is everything committed, each byte once, then one "</tree>".
//
// Each case runs the output layer in a child process whose standard output
// is a pipe, with the watchdog's own handler on SIGALRM.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "answer/element.h"
#include "in_child.h"
#include "answer/json.h"
#include "answer/output.h"
#include "exit/exit.h"
#include "answer/response.h"
#include "system/alarms.h"

namespace {

using Child = RunResult;

// For run_child's `meanwhile`: the alarm once the child's output fills a
// 4096-byte pipe, so that the child is inside the flush's write.
void alarm_when_pipe_full(pid_t pid, int fd) {
  for (int queued = 0; queued < 4096;) {
    usleep(1000);
    ioctl(fd, FIONREAD, &queued);
  }
  kill(pid, SIGALRM);
}

// Runs `body` in a child with the watchdog installed and its standard
// output on a pipe of `pipe_size` bytes; `meanwhile` runs in the parent
// with the child's pid and the pipe's reading end before the output is
// drained. The child exits 3 if `body` returns.
Child run_child(const std::function<void()> &body,
                const std::function<void(pid_t, int)> &meanwhile = nullptr,
                int pipe_size = 0) {
  return run_in_child(
      [&body] {
        set_alarm_handler(WATCHDOG_SIGNAL, watchdog_expired);
        sigset_t alrm = alarm_set();
        sigprocmask(SIG_UNBLOCK, &alrm, nullptr);
        body();
        _exit(3);
      },
      false, meanwhile, pipe_size);
}

TEST(Watchdog, AlarmBetweenAppendsClosesTheDocument) {
  Child c = run_child([] {
    out_write("<tree>");
    out_write("<row>1</row>");
    raise(SIGALRM);
  });
  EXPECT_EQ(c.out, "<tree><row>1</row></tree>");
  EXPECT_EQ(c.status, 0);
}

// The alarm arrives while the flush is blocked in write(2) on a full pipe:
// it is held back until the flush is done, and then adds only "</tree>".
TEST(Watchdog, AlarmInTheMiddleOfAFlushWritesNothingTwice) {
  const std::string big(100000, 'x');
  Child c = run_child(
      [&big] {
        out_write("<tree>");
        out_write(big);  // over the flush threshold: flushes here
        out_write("never committed before the alarm");
        out_flush();
      },
      alarm_when_pipe_full, 4096);
  EXPECT_EQ(c.out, "<tree>" + big + "</tree>");
  EXPECT_EQ(c.status, 0);
}

// Once the document is closed, the alarm adds no second closing tag.
TEST(Watchdog, AlarmAfterTheDocumentIsClosedAddsNothing) {
  Child c = run_child([] {
    out_write("<tree><row/>");
    out_write("</tree>\n");
    out_mark_closed();
    raise(SIGALRM);
  });
  EXPECT_EQ(c.out, "<tree><row/></tree>\n");
  EXPECT_EQ(c.status, 0);

  c = run_child([] {
    out_write("<tree>");
    out_write("</tree>\n");
    out_mark_closed();
    out_flush();
    raise(SIGALRM);
  });
  EXPECT_EQ(c.out, "<tree></tree>\n");
  EXPECT_EQ(c.status, 0);
}

// ---- a JSON item written in part ----

// The body after the header block; empty when there is none.
std::string json_body(const std::string &out) {
  const size_t at = out.find("\r\n\r\n");
  return at == std::string::npos ? "" : out.substr(at + 4);
}

// True when a JSON parser reads `body` whole.
bool json_reads(const std::string &body) {
  char tmpl[] = "/tmp/request-json-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return false;
  close(fd);
  std::ofstream(tmpl, std::ios::binary) << body;
  const std::string cmd = std::string(PYTHON3) +
                          " -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\"))' " +
                          tmpl + " 2>/dev/null";
  const bool ok = system(cmd.c_str()) == 0;
  unlink(tmpl);
  return ok;
}

// A value far larger than the writer's stage, with escapes all along.
const std::string LONG_VALUE = [] {
  std::string v;
  for (int i = 0; i < 100000; i++) v += "ab\"\n";
  return v;
}();
std::string escaped(const std::string &v) {
  std::string out;
  json_escape_append(v, out);
  return out;
}

// An item too large to be held back goes out as it is written. The alarm
// that comes while it is open closes what is committed of it where it
// stands; a failure adds the rest of what was described and closes it. The
// answer is a JSON document either way, whose last item may end early.
TEST(Watchdog, JsonItemWrittenInPartIsClosedWhereItStands) {
  const std::string first = "{\"tree\":[{\"element\":\"row\",\"n\":1},";
  const std::string whole = first + "{\"element\":\"row\",\"a\":\"" + escaped(LONG_VALUE) + "\"";
  auto begin = [] {
    response_begin(Format::json);
    begin_element("row");
    field_int("n", 1);
    end_element();
    begin_element("row");
  };
  struct {
    const char *what;
    std::function<void()> body;
    std::string described;  // the answer's beginning as described
    bool whole;             // all of it is in the answer, not only a beginning
    std::string tail;       // what closes it
    int status;
  } cases[] = {
      // The part not yet committed is not written; the value ends early.
      {"alarm between two members",
       [&] {
         begin();
         field_text("a", LONG_VALUE.c_str());
         raise(SIGALRM);
       },
       whole, false, "\"}]}\n", 0},
      {"alarm in a nested element's array",
       [&] {
         response_begin(Format::json);
         begin_element("tree");
         attr("text", "sat");
         begin_element("tree");
         attr("text", LONG_VALUE);
         end_element();
         raise(SIGALRM);
       },
       "{\"tree\":[{\"element\":\"tree\",\"text\":\"sat\",\"tree\":[{\"element\":\"tree\","
       "\"text\":\"" + escaped(LONG_VALUE),
       false, "\"}]}]}\n", 0},
      {"failure after part of the item is out",
       [&] {
         begin();
         field_text("a", LONG_VALUE.c_str());
         fail_request("boom");
       },
       whole, true, "}],\"error\":\"boom\"}\n", 1},
      // Nothing of a small item is out yet: it is dropped whole.
      {"failure in a small item",
       [&] {
         begin();
         field_text("a", "short");
         fail_request("boom");
       },
       first.substr(0, first.size() - 1), true, "],\"error\":\"boom\"}\n", 1},
  };
  for (const auto &c : cases) {
    Child child = run_child(c.body);
    const std::string body = json_body(child.out);
    EXPECT_EQ(child.status, c.status) << c.what;
    EXPECT_TRUE(json_reads(body)) << c.what;
    ASSERT_TRUE(body.ends_with(c.tail)) << c.what << ": " << body.substr(body.size() - 40);
    const std::string written = body.substr(0, body.size() - c.tail.size());
    EXPECT_TRUE(c.whole ? written == c.described : c.described.starts_with(written))
        << c.what << ": " << written.size() << " of " << c.described.size() << " bytes";
  }
}

// The alarm held back while a flush inside a long string blocks arrives in
// the middle of the string: the string ends there, at a whole escape.
TEST(Watchdog, JsonStringCutAtAWholeEscape) {
  Child c = run_child(
      [] {
        response_begin(Format::json);
        begin_element("row");
        field_text("a", LONG_VALUE.c_str());
        end_element();
        response_end();
      },
      alarm_when_pipe_full, 4096);
  const std::string body = json_body(c.out);
  const std::string open = "{\"tree\":[{\"element\":\"row\",\"a\":\"", close = "\"}]}\n";
  ASSERT_TRUE(body.starts_with(open) && body.ends_with(close)) << body.substr(0, 100);
  const std::string value = body.substr(open.size(), body.size() - open.size() - close.size());
  EXPECT_LT(value.size(), escaped(LONG_VALUE).size());
  EXPECT_TRUE(escaped(LONG_VALUE).starts_with(value));
  EXPECT_EQ(c.status, 0);
  EXPECT_TRUE(json_reads(body));
}

}  // namespace
