// The JSON answer: the Accept header, string escaping and number syntax as
// pure functions, then every command answered in both forms and compared
// (json_matches_xml.py, beside this file), failures and the watchdog included.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "answer/json.h"

namespace {

TEST(AcceptsJson, Table) {
  struct {
    const char *accept;
    bool json;
  } cases[] = {
      {"application/json", true},
      {"Application/JSON", true},
      {"application/json; charset=utf-8", true},
      {"text/html, application/json;q=0.9, */*;q=0.8", true},
      {"text/xml,application/json", true},
      {" \tapplication/json\t ", true},
      {"application/json;q=0.001", true},
      {"application/json;q=1", true},
      // A quality of zero refuses the type.
      {"application/json;q=0", false},
      {"application/json; Q=0.000", false},
      {"application/json;q=0, application/json", true},
      {"", false},
      {"*/*", false},
      {"application/*", false},
      {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", false},
      {"application/jsonx", false},
      {"application/json-seq", false},
      {"xapplication/json", false},
      {"application/ json", false},
  };
  for (const auto &c : cases) EXPECT_EQ(accepts_json(c.accept), c.json) << c.accept;
}

TEST(JsonEscape, Table) {
  using namespace std::string_literals;
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain > <&'", "plain > <&'"},
      {"q\"b\\", "q\\\"b\\\\"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"\x01\x1f\x7f"s, "\\u0001\\u001f\x7f"},
      {"a\0b"s, "a\\u0000b"},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},  // a noncharacter is still UTF-8
      // Each maximal ill-formed run becomes one U+FFFD.
      {"\xff", "\xEF\xBF\xBD"},
      {"a\x80\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong '/'
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82z", "\xEF\xBF\xBDz"},  // cut sequence: one replacement
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},  // cut at the end
      {"\xC3", "\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    std::string out;
    json_escape_append(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonNumber, Table) {
  for (const char *yes : {"0", "-0", "7", "-12", "1797107048", "0.5", "2.5e10", "1.0e+300",
                          "1E-7", "-9223372036854775808"})
    EXPECT_TRUE(is_json_number(yes)) << yes;
  for (const char *no : {"", "-", "+1", "01", ".5", "5.", "1e", "1e+", "Inf", "-Inf", "NaN",
                         "0x10", " 1", "1 ", "12abc", "1.2.3"})
    EXPECT_FALSE(is_json_number(no)) << no;
}

// The names of a statement's columns as members of one JSON object
// (json_distinct_names): the rule itself, names in and names out. The first
// column of a name keeps it; a later one, and one named "element" (the
// object's own key), gets "_2", "_3", ... added, the first not taken by any
// column or earlier renaming; each base name counts on from where it
// stopped. Names compare as JSON readers compare them: bytes that are not
// UTF-8 read as U+FFFD. The rule is stated here once: the comparison of
// whole answers (json_matches_xml.py) checks only that each member of a row
// is its column, by place, under the column's name with or without such a
// suffix.
TEST(JsonDistinctNames, Table) {
  struct {
    const char *what;
    std::vector<std::string> in, out;
  } cases[] = {
      {"no columns", {}, {}},
      {"all different", {"id", "name"}, {"id", "name"}},
      {"a join's repeated column", {"id", "name", "x", "name", "y"},
       {"id", "name", "x", "name_2", "y"}},
      {"the object's own key", {"element"}, {"element_2"}},
      {"the key, and a column that takes its first renaming",
       {"element", "element", "element_2"}, {"element_3", "element_4", "element_2"}},
      {"names taken already are skipped", {"a", "a", "a_2", "a", "b", "a"},
       {"a", "a_3", "a_2", "a_4", "b", "a_5"}},
      {"each base name counts by itself", {"a", "b", "a", "b"}, {"a", "b", "a_2", "b_2"}},
      {"a renaming may itself repeat a later column", {"v", "v", "v_2"}, {"v", "v_3", "v_2"}},
      {"empty names", {"", ""}, {"", "_2"}},
      {"bytes JSON readers take as one", {"\xC3\xA9\xff", "\xC3\xA9\xfe"},
       {"\xC3\xA9\xff", "\xC3\xA9\xfe_2"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> out;
    json_distinct_names(c.in, out);
    EXPECT_EQ(out, c.out) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Both forms of every command's answer.

const char *WORLD = R"({
 "satellites": [{"sat_id": 1, "name": "Northstar 19.2E"}, {"sat_id": 2, "name": "Kestrel"}],
 "providers": [{"sdt_id": 5, "provider_name": "Alpenfunk"}, {"sdt_id": 6, "provider_name": "Sky & \"Co\""}],
 "channels": [
  {"name": "Erstes Programm", "cas_type": 0, "media_mode": 0, "sat_id": 1, "sdt_id": 5},
  {"name": "Bergland 3", "cas_type": 0, "media_mode": 1, "sat_id": 1, "sdt_id": 5},
  {"name": "R&B <Hits> now", "cas_type": 1, "media_mode": 1, "sat_id": 2, "sdt_id": 6},
  {"name": "Odd\tMode", "cas_type": 0, "media_mode": 2, "sat_id": 2, "sdt_id": 6},
  {"name": "B\u00e4r \"TV\"", "cas_type": 1, "media_mode": 0, "sat_id": 2, "sdt_id": 6}
 ],
 "favgroups": [{"name": "News", "entries": [{"ch_id": 1}, {"ch_id": 3}, {"ch_id": 4}]}],
 "events": [
  {"ch_id": 1, "start": -100, "end": 100, "event_name": "Running & more",
   "story": "line one\nline two", "ext_story1": "a > b", "ext_story2": null},
  {"ch_id": 1, "start": 100, "end": 200, "event_name": "Next", "story": "s",
   "ext_story1": "", "ext_story2": "\u00fcber"}
 ],
 "media_info": [{"file_name": "/hdd/video/news.vux", "play_time": 1800, "lock": 1}]
})";

struct Receiver {
  TempDir dir;
  std::string db = dir.file("chan.db"), epg = dir.file("epg.db"), video = dir.file("video"),
              bin = dir.file("bin"), answer = dir.file("weboutput");
  Receiver() {
    std::ofstream(dir.file("world.json")) << WORLD;
    std::string cmd = std::string(PYTHON3) + " " SOURCE_DIR "/scripts/mkdb.py --world " +
                      dir.file("world.json") + " --db " + db + " --epg " + epg;
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    exec_sql(db, "CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB);"
                 "INSERT INTO t VALUES(-42, 2.5, 'a>b<c&d', x'00ff41'),"
                 "(9007199254740993, 1e300, 'tab\there', NULL),"
                 "(NULL, NULL, '', x'');");
    mkdir(video.c_str(), 0755);
    std::ofstream(video + "/news.vux") << "recorded";
    std::ofstream(video + "/a&b <x>.vux") << "";
    // mount and ps as the receiver shows them: data read-write, no mivano.
    mkdir(bin.c_str(), 0755);
    script("mount", "echo '/dev/sda1 on /var/data type ext3 (rw)'");
    script("ps", "echo '  1 root init'");
    std::ofstream(answer) << "CUR_CH Erstes Programm\n";
    std::ofstream(dir.file("commander")) << "";
  }
  void script(const std::string &name, const std::string &body) const {
    std::ofstream(bin + "/" + name) << "#!/bin/sh\n" << body << "\n";
    chmod((bin + "/" + name).c_str(), 0755);
  }
  Env env() const {
    return {{"PATH", bin + ":/usr/bin:/bin"}, {"PATH_DB_DAT", db},  {"PATH_DBEPG_DAT", epg},
            {"PATH_VIDEO", video},           {"PATH_AUDIO", video}, {"PATH_WWW", dir.path},
            {"PATH_COMMANDER", dir.file("commander")}, {"PATH_WEBOUTPUT", answer}};
  }
};

std::string write_temp(const TempDir &dir, const std::string &name, const std::string &data) {
  std::ofstream(dir.file(name), std::ios::binary) << data;
  return dir.file(name);
}

// Runs the checker on one pair of answers; "" when they agree.
std::string disagreement(const RunResult &xml, const RunResult &json,
                         const std::string &loose = "") {
  TempDir tmp;
  std::string x = write_temp(tmp, "xml", xml.out), j = write_temp(tmp, "json", json.out);
  std::string body = write_temp(tmp, "body", body_of(json.out));
  std::string cmd = std::string(PYTHON3) + " " SOURCE_DIR "/tests/request/answer/json_matches_xml.py " +
                    x + " " + j + " " + loose + " > " + tmp.file("why") + " 2>&1";
  if (system(cmd.c_str()) != 0) {
    std::ifstream in(tmp.file("why"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // jq reads it too, and finds the list of items.
  cmd = "jq -e '.tree | type == \"array\"' " + body + " > /dev/null 2>&1";
  int status = system(cmd.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    return "jq is not installed (a failed install: scripts/install-deps.sh check installs it)";
  if (status != 0) return "jq does not read it";
  return "";
}

Env json_env(Env env) {
  env["HTTP_ACCEPT"] = "text/html, application/json;q=0.9";
  return env;
}

TEST(JsonAnswer, SaysWhatTheXmlSays) {
  Receiver rx;
  struct {
    const char *query;
    int status;
    const char *loose;  // members that may move between the two runs
  } cases[] = {
      {"", 0, ""},
      {"SQL:SELECT i, r, s, b, 1e999 AS inf FROM t", 0, ""},
      {"SQL:SELECT s AS Name FROM t;SQL:CREATE TEMP TABLE u(x);SQL:SELECT count(*) AS n FROM t", 0, ""},
      {"CHANTREE", 0, ""},
      {"CHANTREE:SALLRADIO", 0, ""},
      {"CHANTREE:INFAV", 0, ""},
      {"CHANTREE:FAVLISTS;CHANTREE:LISTFAV 1", 0, ""},
      {"CHANTREE:PROVIDERS;CHANTREE:LISTPROV 6", 0, ""},
      {"CHANTREE:SATELLITES", 0, ""},
      {"CHANTREE:ALLTVCHAN b", 0, ""},
      {"CURRVIEW:", 0, ""},
      {"LISTREC:", 0, ""},
      {"DISKSTAT:", 0, "size used free"},
      {"TIMEINFO:", 0, "epochtime"},
      {"CHECKON:", 0, ""},
      {"POWER:NOTHING", 0, ""},
      {"TIMEINFO;SQL:SELECT 1 AS a", 0, "epochtime"},
      // Failures after items: the document closes with the message.
      {"SQL:SELECT i FROM t;NOSUCH:x", 1, ""},
      {"SQL:SELECT s FROM t;SQL:SELECT * FROM missing", 1, ""},
      {"CHANTREE:SALLTV;CHANTREE:LISTPROV 1'", 1, ""},
      {"CHANTREE:LISTPROV a", 1, ""},
      {"SQL:SELECT 1 AS a UNION ALL SELECT 2;SQL:SELECT 'x' AS a UNION ALL SELECT abs(-9223372036854775807-1)", 1, ""},
      {"POWER:STANDBY;SQL:SELECT \"quote\\\"d\" FROM t", 1, ""},
  };
  for (const auto &c : cases) {
    RunResult xml = run_query(c.query, rx.env());
    RunResult json = run_query(c.query, json_env(rx.env()));
    EXPECT_EQ(xml.status, c.status) << c.query;
    EXPECT_EQ(json.status, c.status) << c.query;
    EXPECT_EQ(json.err, "") << c.query;
    EXPECT_EQ(disagreement(xml, json, c.loose), "") << c.query << "\n" << json.out;
  }
}

// Values that XML cannot carry whole come out whole, typed and valid.
TEST(JsonAnswer, ExactItems) {
  Receiver rx;
  struct {
    std::string query, body;
  } cases[] = {
      {"SQL:SELECT i, r, s, b FROM t",
       "{\"tree\":[{\"element\":\"row\",\"i\":-42,\"r\":2.5,\"s\":\"a>b<c&d\",\"b\":\"\\u0000\xEF\xBF\xBD" "A\"},"
       "{\"element\":\"row\",\"i\":9007199254740993,\"r\":1.0e+300,\"s\":\"tab\\there\",\"b\":null},"
       "{\"element\":\"row\",\"i\":null,\"r\":null,\"s\":\"\",\"b\":\"\"}]}\n"},
      {"SQL:SELECT char(233) || x'ff' AS \"x\"\"y\"",
       "{\"tree\":[{\"element\":\"row\",\"x\\\"y\":\"\xC3\xA9\xEF\xBF\xBD\"}]}\n"},
      {"CHANTREE:SATELLITES",
       "{\"tree\":[{\"element\":\"tree\",\"text\":\"Northstar 19.2E\",\"tree\":["
       "{\"element\":\"tree\",\"text\":\"All TV Channels\",\"src\":\"/cgi-bin/request?CHANTREE:LISTSATTV%201\","
       "\"icon\":\"img/all_tv.gif\",\"openIcon\":\"img/all_tv_open.gif\"},"
       "{\"element\":\"tree\",\"text\":\"All Radio Channels\",\"src\":\"/cgi-bin/request?CHANTREE:LISTSATRADIO%201\","
       "\"icon\":\"img/all_radio.gif\",\"openIcon\":\"img/all_radio_open.gif\"}]},"
       "{\"element\":\"tree\",\"text\":\"Kestrel\",\"tree\":["
       "{\"element\":\"tree\",\"text\":\"All TV Channels\",\"src\":\"/cgi-bin/request?CHANTREE:LISTSATTV%202\","
       "\"icon\":\"img/all_tv.gif\",\"openIcon\":\"img/all_tv_open.gif\"},"
       "{\"element\":\"tree\",\"text\":\"All Radio Channels\",\"src\":\"/cgi-bin/request?CHANTREE:LISTSATRADIO%202\","
       "\"icon\":\"img/all_radio.gif\",\"openIcon\":\"img/all_radio_open.gif\"}]}]}\n"},
      {"CHANTREE:LISTPROV 6",
       "{\"tree\":[{\"element\":\"tree\",\"text\":\"B\xC3\xA4r \\\"TV\\\"\",\"icon\":\"img/tv_enc.gif\","
       "\"action\":\"javascript:remote_change_channel(5)\"},"
       "{\"element\":\"tree\",\"text\":\"Odd\\tMode\",\"action\":\"javascript:remote_change_channel(4)\"},"
       "{\"element\":\"tree\",\"text\":\"R&B <Hits> now\",\"icon\":\"img/radio_enc.gif\","
       "\"action\":\"javascript:remote_change_channel(3)\"}]}\n"},
      {"SQL:SELECT 1 AS a;NOSUCH:\"x\"",
       "{\"tree\":[{\"element\":\"row\",\"a\":1}],\"error\":\"Unsupported command 'NOSUCH:\\\"x\\\"'\"}\n"},
  };
  for (const auto &c : cases) {
    RunResult r = run_request({c.query}, json_env(rx.env()));
    EXPECT_EQ(body_of(r.out), c.body) << c.query;
  }
}

TEST(JsonAnswer, HeaderAndFormChoice) {
  Receiver rx;
  const std::string xml = run_request({"SQL:SELECT 1 AS a"}, rx.env()).out;
  // Whatever does not name JSON gets the XML answer byte for byte.
  for (const char *accept : {"", "text/xml", "*/*", "application/json;q=0"}) {
    Env env = rx.env();
    env["HTTP_ACCEPT"] = accept;
    EXPECT_EQ(run_request({"SQL:SELECT 1 AS a"}, env).out, xml) << accept;
  }
  EXPECT_EQ(run_request({"SQL:SELECT 1 AS a"}, json_env(rx.env())).out,
            SECURITY_HEADERS +
            "Content-Type: application/json\r\n"
            "Cache-control: no-cache\r\n"
            "Cache-control: no-store\r\n"
            "Pragma: no-cache\r\n"
            "Expires: 0\r\n"
            "\r\n"
            "{\"tree\":[{\"element\":\"row\",\"a\":1}]}\n");
}

// Before the header there is no document to close: both forms print the
// bare error text.
TEST(JsonAnswer, FailureBeforeTheHeader) {
  Receiver rx;
  Env env = json_env(rx.env());
  env.erase("PATH_DBEPG_DAT");
  RunResult r = run_request({"SQL:SELECT 'epginfo'"}, env);
  EXPECT_EQ(r.out,
            SECURITY_HEADERS +
            "ERROR: PATH_DBEPG_DAT not set, but according to query the epg-database should be "
            "used\n\n");
  EXPECT_EQ(r.status, 1);
}

// Column names that are no XML names and bytes that are not UTF-8 still
// give a well-formed document; JSON keeps the names as given. Reals are
// written in the shortest digits that read back as the same double.
TEST(WellFormed, NamesBytesAndReals) {
  Receiver rx;
  std::ofstream(rx.video + "/bad\xff name.vux") << "";
  const std::string replacement = "\xEF\xBF\xBD";
  struct {
    const char *query;
    std::string xml, json;
  } cases[] = {
      {"SQL:SELECT count(*) FROM t", "<row><count___>3</count___></row>",
       "{\"element\":\"row\",\"count(*)\":3}"},
      {"SQL:SELECT 1 AS \"a b\", 2 AS \"\", 3 AS \"1x\", 4 AS \"\xC3\xBC:x\"",
       "<row><a_b>1</a_b><_>2</_><_x>3</_x><\xC3\xBC_x>4</\xC3\xBC_x></row>",
       "{\"element\":\"row\",\"a b\":1,\"\":2,\"1x\":3,\"\xC3\xBC:x\":4}"},
      {"SQL:SELECT x'41ff42' AS v, CAST(x'e282' AS TEXT) AS w",
       "<row><v>A" + replacement + "B</v><w>" + replacement + "</w></row>",
       "{\"element\":\"row\",\"v\":\"A" + replacement + "B\",\"w\":\"" + replacement + "\"}"},
      // XML keeps the engine's text of a real. The 1e300 was stored by this
      // test: the engine's own reading of it depends on the CPU's (or a
      // checker's) long double.
      {"SQL:SELECT 0.1 + 0.2 AS a, -0.0 AS c, 2.5 AS d, r AS e, 1e999 AS f FROM t "
       "WHERE i = 9007199254740993",
       "<row><a>0.3</a><c>0.0</c><d>2.5</d><e>1.0e+300</e><f>Inf</f></row>",
       "{\"element\":\"row\",\"a\":0.30000000000000004,\"c\":-0.0,\"d\":2.5,"
       "\"e\":1.0e+300,\"f\":\"Inf\"}"},
  };
  for (const auto &c : cases) {
    RunResult x = run_query(c.query, rx.env());
    EXPECT_EQ(x.out, HEAD + c.xml + "</tree>\n") << c.query;
    EXPECT_TRUE(well_formed_xml(body_of(x.out))) << c.query;
    RunResult j = run_query(c.query, json_env(rx.env()));
    EXPECT_EQ(body_of(j.out), "{\"tree\":[" + c.json + "]}\n") << c.query;
  }
  // A recording whose name is not UTF-8 shows with U+FFFD; the list stays
  // readable.
  RunResult r = run_query("LISTREC:", rx.env());
  EXPECT_NE(r.out.find("<filename>" + rx.video + "/bad" + replacement + " name.vux</filename>"),
            std::string::npos);
  EXPECT_TRUE(well_formed_xml(body_of(r.out)));
}

// A value is written as it is escaped, never gathered whole: fifteen
// columns of a million NULs each, six times as long in JSON, stay within
// the bound that holds the XML answer, also under a limit of the address
// space that a program holding the row would exceed (prlimit as the
// wrapper). Checkers and emulators have memories of their own.
TEST(JsonAnswer, AnyAnswerWithinTheMemoryBound) {
  Receiver rx;
  std::string query = "SQL:SELECT ";
  for (int i = 1; i <= 15; i++)
    query += (i > 1 ? ", " : "") + std::string("zeroblob(1000000) AS a") + std::to_string(i);
  // Checked piece by piece: a copy of the expected answer in this process
  // would count in the measured one, which starts as a fork of it.
  auto json_answer_right = [](const std::string &out) {
    std::string_view rest = out;
    rest.remove_prefix(std::min(out.size(), out.find("\r\n\r\n") + 4));
    auto take = [&rest](std::string_view piece) {
      if (!rest.starts_with(piece)) return false;
      rest.remove_prefix(piece.size());
      return true;
    };
    if (!take("{\"tree\":[{\"element\":\"row\"")) return false;
    for (int i = 1; i <= 15; i++) {
      if (!take(",\"a" + std::to_string(i) + "\":\"")) return false;
      for (int k = 0; k < 1000000; k++)
        if (!take("\\u0000")) return false;
      if (!take("\"")) return false;
    }
    return rest == "}]}\n";
  };
  std::string xml_answer = HEAD + "<row>";
  for (int i = 1; i <= 15; i++)
    xml_answer += "<a" + std::to_string(i) + "></a" + std::to_string(i) + ">";
  xml_answer += "</row></tree>\n";

  const char *wrapper = getenv("TEST_EXEC_WRAPPER");
  bool measurable = !wrapper || !*wrapper;
#if defined(__SANITIZE_ADDRESS__)
  measurable = false;
#endif
  constexpr long MAX_RSS_KB = 32 * 1024;
  const std::string limit = "prlimit --as=" + std::to_string(40L * 1024 * 1024);
  for (bool json : {false, true}) {
    for (bool limited : {false, true}) {
      if (limited && !measurable) continue;
      if (limited) setenv("TEST_EXEC_WRAPPER", limit.c_str(), 1);
      RunResult r = run_query(query, json ? json_env(rx.env()) : rx.env());
      if (limited) unsetenv("TEST_EXEC_WRAPPER");
      EXPECT_EQ(r.status, 0) << json << limited << r.err;
      EXPECT_TRUE(json ? json_answer_right(r.out) : r.out == xml_answer)
          << json << limited << " " << r.out.size();
      if (measurable) {
        EXPECT_LT(r.peak_rss_kb, MAX_RSS_KB) << json << limited;
      }
    }
  }
}

// The watchdog closes the JSON document too, after the items committed.
TEST(JsonAnswer, Watchdog) {
  Receiver rx;
  unlink(rx.answer.c_str());
  unlink(rx.env().at("PATH_COMMANDER").c_str());
  ASSERT_EQ(mkfifo(rx.answer.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(rx.env().at("PATH_COMMANDER").c_str(), 0600), 0);
  const std::string query = "SQL:SELECT s, i FROM t;CHECKON:;CURRVIEW:";
  // The test variant's watchdog, shortened, where there is one: the same
  // handler and texts without the real 6 s wait.
  const bool slow = getenv("TEST_EXEC_WRAPPER") && *getenv("TEST_EXEC_WRAPPER");
  auto run = [&](Env env) {
    if (!*SHORT_LIMITS_BIN) return run_query(query, env);
    env["QUERY_STRING"] = query;
    env["TEST_WATCHDOG_MS"] = slow ? "10000" : "1000";
    return run_program(SHORT_LIMITS_BIN, {}, env);
  };
  RunResult xml, json;
  std::thread a([&] { xml = run(rx.env()); });
  std::thread b([&] { json = run(json_env(rx.env())); });
  a.join();
  b.join();
  EXPECT_EQ(xml.status, 0);
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(xml.out.ends_with("</powerstat></tree>")) << xml.out;
  EXPECT_TRUE(json.out.ends_with("\"mivano\":\"off\"}]}\n")) << json.out;
  EXPECT_EQ(disagreement(xml, json), "");
}

// What the caller sends never comes back as markup: an unknown command, a
// refused parameter and the engine's words about a statement quote the
// caller's text, escaped as character data, the XML document well-formed
// up to where it ends and the JSON one valid, saying the same.
TEST(CallersText, NeverComesBackAsMarkup) {
  Receiver rx;
  const std::string script = "X<x:script xmlns:x=\"http://www.w3.org/1999/xhtml\">"
                             "fetch('/cgi-bin/request?POWER:REBOOT')</x:script>";
  struct {
    std::string query, error;  // error: the XML answer's last text, exactly
  } quoted[] = {
      {script, "Unsupported command 'X&lt;x:script xmlns:x=\"http://www.w3.org/1999/xhtml\"&gt;"
               "fetch('/cgi-bin/request?POWER:REBOOT')&lt;/x:script&gt;'"},
      {"CHANTREE:LISTPROV <b>1</b>", "refused parameter '&lt;b&gt;1&lt;/b&gt;' of LISTPROV: a key "
                                     "must be a plain number or a bare name"},
      {"SQL:SELECT x FROM \"</tree><x:script>\"",
       "could not execute query: (1) no such table: &lt;/tree&gt;&lt;x:script&gt;"},
  };
  for (const auto &c : quoted) {
    RunResult r = run_request({c.query}, rx.env());
    EXPECT_TRUE(r.out.ends_with("ERROR: " + c.error + "\n\n")) << r.out;
  }
  const std::string hostile[] = {
      script,
      // A command that answers before the unknown one (not the clock, which
      // may tick between the XML and the JSON run).
      "SQL:SELECT 2 AS b;<![CDATA[ ]]><x/>",
      "SQL:SELECT 1 AS a;]]>&amp;&#0;<!--",
      "CHANTREE:LISTPROV a&b\"'<>",
      "CHANTREE:LISTSATTV <x:script/>",
      "SQL:SELECT 1 AS a;SQL:SELECT '<x>' FROM \"<y a='b'>\"",
      "SQL:SELECT x FROM \"\t\r\n\x01\x1b<\"",
      "SQL:SELECT <a",
      "\xff\xfe<x>\xEF\xBF\xBF",
      "\r\nLocation: http://evil.test/\r\n\r\n<x:script/>",
  };
  for (const std::string &q : hostile) {
    RunResult xml = run_request({q}, rx.env());
    RunResult json = run_request({q}, json_env(rx.env()));
    EXPECT_EQ(xml.status, 1) << q;
    const std::string body = body_of(xml.out);
    ASSERT_TRUE(body.ends_with("\n\n")) << q << "\n" << body;
    EXPECT_TRUE(well_formed_xml(body + "</tree>")) << q << "\n" << body;
    // The message is one line of text: no markup, nothing a parser or a
    // web server would take for more than text.
    const std::string msg = body.substr(body.rfind("ERROR: ") + 7);
    EXPECT_EQ(msg.find_first_of("<>\r\t\x01\x1b"), std::string::npos) << q << "\n" << msg;
    EXPECT_EQ(msg.find('\n'), msg.size() - 2) << q << "\n" << msg;
    EXPECT_EQ(disagreement(xml, json), "") << q << "\n" << json.out;
  }
}

// Every answer carries the two header lines once: opened as a page, it runs
// nothing and loads nothing. Documents, failures after the header and
// before it (where the answer is the bare error text), refusals, the
// deadline, in both forms and as a CGI program.
TEST(Answer, EveryKindCarriesTheSecurityHeaders) {
  Receiver rx;
  auto with = [&rx](Env extra) {
    Env env = rx.env();
    for (auto &[k, v] : extra) env[k] = v;
    return env;
  };
  const Env cgi{{"REQUEST_METHOD", "GET"}, {"HTTP_HOST", "receiver.lan"}};
  Env no_db = rx.env();
  no_db.erase("PATH_DB_DAT");
  struct {
    const char *what;
    Env env;
    std::string query;
    bool short_limits;
  } cases[] = {
      {"XML document", rx.env(), "TIMEINFO:", false},
      {"JSON document", json_env(rx.env()), "SQL:SELECT 1 AS a", false},
      {"XML failure", rx.env(), "TIMEINFO:;NOSUCH", false},
      {"JSON failure", json_env(rx.env()), "SQL:SELECT nosuch", false},
      {"bare error", no_db, "TIMEINFO:", false},
      {"bare error, JSON asked", json_env(no_db), "TIMEINFO:", false},
      {"CGI document", with(cgi), "CHANTREE", false},
      {"refused", with({{"REQUEST_METHOD", "GET"}, {"HTTP_SEC_FETCH_SITE", "cross-site"}}),
       "SQL:DELETE FROM t", false},
      {"refused, no sign", with(cgi), "POWER:REBOOT", false},
      {"deadline", with({{"TEST_REQUEST_MS", "300"}}),
       "SQL:WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
       "SELECT count(*) FROM c",
       true},
  };
  for (const auto &c : cases) {
    if (c.short_limits && !*SHORT_LIMITS_BIN) continue;  // no test variant for programs built elsewhere
    RunResult r = c.short_limits ? run_program(SHORT_LIMITS_BIN, {c.query}, c.env)
                                 : run_request({c.query}, c.env);
    // A refusal's status line comes first: busybox httpd reads it only there.
    std::string_view head = r.out;
    if (head.starts_with("Status: ")) head.remove_prefix(head.find("\r\n") + 2);
    EXPECT_TRUE(head.starts_with(SECURITY_HEADERS)) << c.what << "\n" << r.out;
    // Nothing in these answers' bodies names them.
    for (const char *name : {"X-Content-Type-Options:", "Content-Security-Policy:"})
      EXPECT_EQ(r.out.find(name), r.out.rfind(name)) << c.what << " repeats " << name;
  }
}

// A JSON row keeps every value: a repeated column name and a column named
// "element" get a name of their own (the first keeps it; later ones "_2",
// "_3", ... , the first not taken), decided once per statement; the XML
// row stays as it was.
TEST(JsonAnswer, RowsKeepEveryValue) {
  Receiver rx;
  exec_sql(rx.db, "CREATE TABLE a(id, name, x);CREATE TABLE b(id, name, y);"
                  "INSERT INTO a VALUES(1, 'chan', 'p');INSERT INTO b VALUES(1, 'sat', 'q');");
  struct {
    const char *query, *xml, *json;
    bool compared = true;  // by the checker, whose XML parser knows fewer name characters
  } cases[] = {
      {"SQL:SELECT * FROM a JOIN b USING(id)",
       "<row><id>1</id><name>chan</name><x>p</x><name>sat</name><y>q</y></row>",
       "{\"element\":\"row\",\"id\":1,\"name\":\"chan\",\"x\":\"p\",\"name_2\":\"sat\",\"y\":\"q\"}"},
      {"SQL:SELECT 1 AS element, 2 AS Element, 3 AS element_2",
       "<row><element>1</element><element>2</element><element_2>3</element_2></row>",
       "{\"element\":\"row\",\"element_3\":1,\"element_4\":2,\"element_2\":3}"},
      // Names taken already are skipped; each name counts on by itself.
      {"SQL:SELECT 1 AS a, 2 AS a, 3 AS a_2, 4 AS a, 5 AS b, 6 AS A",
       "<row><a>1</a><a>2</a><a_2>3</a_2><a>4</a><b>5</b><a>6</a></row>",
       "{\"element\":\"row\",\"a\":1,\"a_3\":2,\"a_2\":3,\"a_4\":4,\"b\":5,\"a_5\":6}"},
      // Names that JSON readers take as one (bytes that are not UTF-8 read
      // as U+FFFD) are told apart too.
      {"SQL:SELECT 1 AS \"\xC3\xA9\xff\", 2 AS \"\xC3\xA9\xfe\"",
       "<row><\xC3\xA9\xEF\xBF\xBD>1</\xC3\xA9\xEF\xBF\xBD><\xC3\xA9\xEF\xBF\xBD>2</\xC3\xA9\xEF\xBF\xBD></row>",
       "{\"element\":\"row\",\"\xC3\xA9\xEF\xBF\xBD\":1,\"\xC3\xA9\xEF\xBF\xBD_2\":2}", false},
      // Each statement names its own rows.
      {"SQL:SELECT 1 AS v, 2 AS v UNION ALL SELECT 3, 4;SQL:SELECT 5 AS v_2, 6 AS v",
       "<row><v>1</v><v>2</v></row><row><v>3</v><v>4</v></row><row><v_2>5</v_2><v>6</v></row>",
       "{\"element\":\"row\",\"v\":1,\"v_2\":2},{\"element\":\"row\",\"v\":3,\"v_2\":4},"
       "{\"element\":\"row\",\"v_2\":5,\"v\":6}"},
  };
  for (const auto &c : cases) {
    RunResult x = run_request({c.query}, rx.env());
    EXPECT_EQ(x.out, HEAD + c.xml + "</tree>\n") << c.query;
    RunResult j = run_request({c.query}, json_env(rx.env()));
    EXPECT_EQ(body_of(j.out), std::string("{\"tree\":[") + c.json + "]}\n") << c.query;
    if (c.compared) {
      EXPECT_EQ(disagreement(x, j), "") << c.query;
    }
  }
  // As many columns as the engine allows, all of one name: every value
  // kept, each name once.
  std::string query = "SQL:SELECT 0 AS c";
  for (int i = 1; i < 2000; i++) query += ", " + std::to_string(i) + " AS c";
  RunResult j = run_request({query}, json_env(rx.env()));
  ASSERT_EQ(j.status, 0) << j.out.substr(0, 400);
  EXPECT_NE(j.out.find("\"c\":0,\"c_2\":1,\"c_3\":2,"), std::string::npos);
  EXPECT_NE(j.out.find(",\"c_2000\":1999}]}\n"), std::string::npos);
}

}  // namespace
