// What callers may not do: statements of the SQL command that reach beyond
// the channel database's data, statements that would take the receiver's
// memory, and SQL or POWER commands sent from another web site.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "answer_headers.h"
#include "error_texts.h"
#include "admission.h"
#include "front_door.h"
#include "harness.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Peak resident memory allowed to any SQL command, in KiB.
constexpr long MAX_RSS_KB = 32 * 1024;

// Figures of memory only mean something for the program run directly.
bool rss_is_meaningful() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  const char *w = getenv("TEST_EXEC_WRAPPER");
  return !w || !*w;
#endif
}

std::set<std::string> files_in(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// A channel database and an EPG database, the devices of the main
// application as plain files (the answer already waiting), and stand-ins
// for the power programs that log their calls.
struct Guard : ::testing::Test {
  TempDir dir;
  std::string db = dir.file("chan.db"), epg = dir.file("epg.db");
  std::string bin = dir.file("bin"), log = dir.file("power.log");
  Env env{{"PATH_DB_DAT", db},
          {"PATH_DBEPG_DAT", epg},
          {"PATH_COMMANDER", dir.file("commander")},
          {"PATH_WEBOUTPUT", dir.file("weboutput")},
          {"PATH_WWW", dir.path},
          {"PATH", bin + ":/usr/bin:/bin"}};

  void SetUp() override {
    exec_sql(db, "CREATE TABLE channelinfo(ch_id INTEGER PRIMARY KEY, name TEXT);"
                 "INSERT INTO channelinfo VALUES(1, 'Erstes'), (2, 'Zweites');");
    exec_sql(epg, "CREATE TABLE epginfo(ch_id INTEGER, start_time INTEGER, end_time INTEGER,"
                  " event_name TEXT, story TEXT, ext_story1 TEXT, ext_story2 TEXT);"
                  "INSERT INTO epginfo VALUES(1, 100, 4000000000, 'Nachrichten', '', '', '');");
    std::ofstream(dir.file("weboutput")) << "CUR_CH Eins\n";
    std::ofstream(dir.file("commander"));
    std::filesystem::create_directory(bin);
    std::filesystem::create_directory(dir.file("cgi-bin"));
    for (std::string prog : {bin + "/front_ioctl", bin + "/killall", dir.file("cgi-bin/sendkey")}) {
      std::ofstream(prog) << "#!/bin/sh\necho \"$0 $*\" >> '" << log << "'\n";
      std::filesystem::permissions(prog, std::filesystem::perms::owner_all);
    }
  }

  // The schema, the data and the files beside the databases.
  std::string state() {
    return query_one(db, "SELECT group_concat(type || name || ifnull(sql, ''), '|') "
                         "FROM sqlite_master").value_or("?") +
           "/" + query_one(db, "SELECT group_concat(ch_id || name) FROM channelinfo").value_or("?") +
           "/" + query_one(db, "PRAGMA integrity_check").value_or("?") +
           "/" + query_one(epg, "SELECT count(*) FROM epginfo").value_or("?");
  }
  // Each command text fails with `error`, after which the databases and the
  // directory are as before.
  struct Failing {
    std::string query, error;
    // Also right: the error of an engine built without what is refused (the
    // release programs have no extension loading and no FTS3).
    std::string or_error = {};
  };
  void expect_failing_with_nothing_changed(const std::vector<Failing> &cases) {
    const std::string before = state();
    const std::set<std::string> files = files_in(dir.path);
    for (const auto &c : cases) {
      RunResult r = run_query(c.query, env);
      EXPECT_EQ(r.status, 1) << c.query;
      EXPECT_TRUE(r.out.starts_with(HEAD)) << c.query;
      EXPECT_TRUE(r.out.ends_with("ERROR: could not execute query: " + c.error + "\n\n") ||
                  (!c.or_error.empty() &&
                   r.out.ends_with("ERROR: could not execute query: " + c.or_error + "\n\n")))
          << c.query << "\n" << r.out;
      EXPECT_EQ(state(), before) << c.query;
      EXPECT_EQ(files_in(dir.path), files) << c.query;
      if (rss_is_meaningful()) {
        EXPECT_LT(r.peak_rss_kb, MAX_RSS_KB) << c.query;
      }
    }
  }
  // The key that PAGEKEY answers, "" when it answers none.
  std::string page_key(const Env &e) {
    RunResult r = run_query("PAGEKEY:", e);
    const std::string open = "<pagekey><key>";
    size_t at = r.out.find(open);
    if (r.status != 0 || at == std::string::npos) return "";
    at += open.size();
    return r.out.substr(at, r.out.find('<', at) - at);
  }

  std::string power_log() {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Statements that reach beyond the channel database's data are refused.
TEST_F(Guard, StatementsBeyondTheDataFailWithNothingChanged) {
  const std::string other = dir.file("other.db"), copy = dir.file("copy.db");
  exec_sql(other, "CREATE TABLE o(x);");
  expect_failing_with_nothing_changed({
      // Writing the schema by hand: refused, and the engine's defensive
      // mode keeps sqlite_master read-only anyway.
      {"SQL:PRAGMA writable_schema=ON;SQL:UPDATE sqlite_master SET sql='garbage' "
       "WHERE name='channelinfo'",
       "(23) not authorized"},
      {"SQL:UPDATE sqlite_master SET sql='garbage' WHERE name='channelinfo'",
       "(1) table sqlite_master may not be modified"},
      // Other files, existing or new.
      {"SQL:ATTACH '" + other + "' AS o;SQL:INSERT INTO o.o VALUES(1)", "(23) not authorized"},
      {"SQL:ATTACH DATABASE '" + dir.file("new.db") + "' AS n", "(23) not authorized"},
      {"SQL:ATTACH ':memory:' AS m", "(23) not authorized"},
      {"SQL:SELECT count(*) FROM epginfo;SQL:DETACH epg", "(23) not authorized"},
      {"SQL:VACUUM INTO '" + copy + "'", "(23) authorization denied"},
      {"SQL:VACUUM", "(23) authorization denied"},
      // How the file is stored and trusted, and the connection's bounds.
      {"SQL:PRAGMA journal_mode=OFF", "(23) not authorized"},
      {"SQL:PRAGMA main.synchronous=0", "(23) not authorized"},
      {"SQL:PRAGMA epg.journal_mode=MEMORY -- of epginfo", "(23) not authorized"},
      {"SQL:PRAGMA schema_version=99", "(23) not authorized"},
      {"SQL:PRAGMA user_version=7", "(23) not authorized"},
      {"SQL:PRAGMA page_size=512", "(23) not authorized"},
      {"SQL:PRAGMA temp_store=MEMORY", "(23) not authorized"},
      {"SQL:PRAGMA cache_size=-1000000", "(23) not authorized"},
      {"SQL:PRAGMA hard_heap_limit=0", "(23) not authorized"},
      {"SQL:PRAGMA optimize", "(23) not authorized"},
      {"SQL:PRAGMA trusted_schema=1", "(23) not authorized"},
      // Code from a file, or from a pointer in a blob.
      {"SQL:SELECT load_extension('" + other + "')",
       "(1) not authorized to use function: load_extension",
       "(1) no such function: load_extension"},
      {"SQL:SELECT fts3_tokenizer('simple', x'0000000000000000')",
       "(1) not authorized to use function: fts3_tokenizer",
       "(1) no such function: fts3_tokenizer"},
  });
}

// Values past the length limit, and work past the engine's heap, fail.
TEST_F(Guard, StatementsPastTheMemoryBoundsFailWithNothingChanged) {
  std::string many = "zeroblob(1000000)";
  for (int i = 0; i < 24; i++) many += ",zeroblob(1000000)";
  expect_failing_with_nothing_changed({
      {"SQL:SELECT zeroblob(400000000)", "(18) string or blob too big"},
      {"SQL:SELECT length(zeroblob(1048577))", "(18) string or blob too big"},
      {"SQL:INSERT INTO channelinfo VALUES(3, hex(randomblob(600000)))",
       "(18) string or blob too big"},
      // Items of 1 KB: past half the limit the engine grows the text by
      // one item at a time, which the sanitizers' realloc copies whole
      // every time (tiny items took longer than a statement may run).
      {"SQL:WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5000) "
       "SELECT length(group_concat(i || hex(zeroblob(500)))) FROM n",
       "(18) string or blob too big"},
      // Many values, each below the limit.
      {"SQL:SELECT " + many, "(7) out of memory"},
  });
}

// The front end's statements: reads, changes of the channel data, reads of
// the attached EPG database, the pragmas that describe the schema; and the
// program's own attach of a later CURRVIEW still works after them.
TEST_F(Guard, FrontEndStatementsStillWork) {
  RunResult r = run_query(
      "SQL:SELECT name FROM channelinfo WHERE ch_id=1;"
      "SQL:INSERT INTO channelinfo VALUES(3, 'Drittes');"
      "SQL:UPDATE channelinfo SET name='Eins' WHERE ch_id=1;"
      "SQL:DELETE FROM channelinfo WHERE ch_id=2;"
      "SQL:SELECT c.name, e.event_name FROM channelinfo c JOIN epg.epginfo e USING(ch_id);"
      "SQL:PRAGMA table_info(channelinfo);"
      "SQL:PRAGMA user_version;"
      "SQL:SELECT length(zeroblob(1048576)) AS n;"
      "SQL:CREATE TEMP TABLE scratch AS SELECT * FROM channelinfo",
      env);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(body_of(r.out),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<tree>"
            "<row><name>Erstes</name></row>"
            "<row><name>Eins</name><event_name>Nachrichten</event_name></row>"
            "<row><cid>0</cid><name>ch_id</name><type>INTEGER</type><notnull>0</notnull>"
            "<dflt_value></dflt_value><pk>1</pk></row>"
            "<row><cid>1</cid><name>name</name><type>TEXT</type><notnull>0</notnull>"
            "<dflt_value></dflt_value><pk>0</pk></row>"
            "<row><user_version>0</user_version></row>"
            "<row><n>1048576</n></row>"
            "</tree>\n");
  EXPECT_EQ(query_one(db, "SELECT group_concat(ch_id || name) FROM channelinfo"), "1Eins,3Drittes");

  r = run_query("SQL:SELECT 1 AS one;CURRVIEW:", env);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.ends_with("<row><one>1</one></row><sqlrow><start_time>100</start_time>"
                              "<end_time>4000000000</end_time><event_name>Nachrichten"
                              "</event_name><story></story><ext_story1></ext_story1>"
                              "<ext_story2></ext_story2><ch_name>Eins</ch_name></sqlrow>"
                              "</tree>\n"))
      << r.out;
}

// Work far beyond the heap limit that the engine can do in temporary
// files, or that it cuts, stays within the memory bound and comes out whole.
TEST_F(Guard, MemoryStaysBoundedForLargeWork) {
  struct {
    std::string query, tail;
    size_t rows;
  } cases[] = {
      // A sort of about 15 MB, far beyond the page cache, spills to a
      // temporary file; every row comes out.
      {"SQL:WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50000) "
       "SELECT i, printf('%.300c', 'x') AS pad FROM n ORDER BY i DESC",
       "<row><i>1</i><pad>" + std::string(300, 'x') + "</pad></row></tree>\n", 50000},
      {"SQL:WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50000) "
       "SELECT count(DISTINCT printf('%.300c', 'x') || i) AS n FROM n",
       "<row><n>50000</n></row></tree>\n", 1},
      // The engine's printf gives NULL for a result past the length limit.
      {"SQL:SELECT printf('%.*c', 3000000, 'x') IS NULL AS cut", "<row><cut>1</cut></row></tree>\n",
       1},
  };
  for (const auto &c : cases) {
    RunResult r = run_query(c.query, env);
    EXPECT_EQ(r.status, 0) << c.query << "\n" << r.out.substr(0, 2000);
    EXPECT_TRUE(r.out.ends_with(c.tail)) << c.query;
    size_t rows = 0;
    for (size_t at = r.out.find("<row>"); at != std::string::npos; at = r.out.find("<row>", at + 1))
      rows++;
    EXPECT_EQ(rows, c.rows) << c.query;
    if (rss_is_meaningful()) {
      EXPECT_LT(r.peak_rss_kb, MAX_RSS_KB) << c.query;
    }
  }
}

// The front door as `request` applies it: SQL and POWER run only for the
// receiver's own page (its key in a POST body, its Origin or Referer) and
// scripts; refused, a command text is refused whole before anything runs;
// reading commands run for anyone. From the command line (no
// REQUEST_METHOD) a request needs no sign. Which headers count is the
// admission rule's table (tests/origin); these rows show that the program
// gathers them, reads its body and answers each refusal.
TEST_F(Guard, OnlyTheReceiversOwnPagesAndScriptsChangeTheReceiver) {
  auto forbidden = [&](const std::string &text) {
    return "Status: 403 Forbidden\r\n" + SECURITY_HEADERS +
           "Content-Type: text/plain; charset=utf-8\r\n" + "Cache-control: no-store\r\n\r\n" +
           text;
  };
  const std::string foreign = "SQL and POWER commands are not accepted from a page of another";
  const std::string unshown = "SQL and POWER commands run only for the receiver's own page";
  const std::string in_url = "SQL and POWER commands do not take the page key in the URL";
  const std::string navigation = "SQL and POWER commands do not run from a link, a form";
  const std::string stale = error_text::PAGE_KEY_OUT_OF_DATE;
  // The key the receiver's page read from PAGEKEY.
  Env cgi = env;
  cgi["REQUEST_METHOD"] = "GET";
  const std::string key = page_key(cgi);
  ASSERT_EQ(key.size(), 32u);
  std::string other = key;
  other[0] = other[0] == '0' ? '1' : '0';

  const Env page{{"HTTP_HOST", "receiver.lan:8080"}, {"RECEIVER_WEB_HOSTS", "receiver.lan"}};
  auto with = [&](Env e, const Env &more) {
    for (auto &[k, v] : more) e[k] = v;
    return e;
  };
  const std::string keyed = "KEY:" + key + ";POWER:REBOOT";
  const std::string wrong = "KEY:" + other + ";POWER:REBOOT";
  enum How { GET, POST, CLI };
  struct {
    const char *what;
    Env headers;
    std::string text;
    How how;
    const std::string *refusal;  // null: runs
  } cases[] = {
      // Signs of another origin refuse, with or without a web server.
      {"cross-site", {{"HTTP_SEC_FETCH_SITE", "cross-site"}}, "POWER:POWEROFF", GET, &foreign},
      {"cross-site, command line", {{"HTTP_SEC_FETCH_SITE", "cross-site"}},
       "SQL:DELETE FROM channelinfo", CLI, &foreign},
      {"the third command", {{"HTTP_SEC_FETCH_SITE", "cross-site"}},
       "TIMEINFO:;CHECKON:;sql:DELETE FROM channelinfo", GET, &foreign},
      {"a keyword by prefix", {{"HTTP_SEC_FETCH_SITE", "cross-site"}},
       "TIMEINFO:;DISKSTAT:;POWERX:REBOOT", GET, &foreign},
      {"another Origin beside a script's sign",
       with(page, {{"HTTP_ORIGIN", "http://evil.test"}, {"HTTP_X_REQUESTED_WITH", "curl"}}),
       "POWER:REBOOT", GET, &foreign},
      {"another port's Referer beside the key in a body",
       with(page, {{"HTTP_REFERER", "http://receiver.lan:9000/"}}), keyed, POST, &foreign},
      // No sign at all: refused as a CGI program only.
      {"no sign", {}, "SQL:DELETE FROM channelinfo", GET, &unshown},
      {"no sign in a body", {}, "SQL:DELETE FROM channelinfo", POST, &unshown},
      {"empty headers, no Host (Python's CGI server)",
       {{"HTTP_REFERER", ""}, {"HTTP_COOKIE", ""}}, "POWER:REBOOT", GET, &unshown},
      {"a link from a mail (the address bar)", {{"HTTP_SEC_FETCH_SITE", "none"}},
       "SQL:SELECT 1", GET, &unshown},
      // The key in a URL stands in logs and copied links: it never acts,
      // whatever else the request shows.
      {"the page's key in the query", {}, keyed, GET, &in_url},
      {"the key in the query beside a script's sign", {{"HTTP_X_REQUESTED_WITH", "x"}}, keyed,
       GET, &in_url},
      {"a wrong key in the query", {}, wrong, GET, &in_url},
      // A navigation (a link followed, a form sent) carries no script of
      // ours: the key in its body does not count.
      {"a form's body", {{"HTTP_UPGRADE_INSECURE_REQUESTS", "1"}}, keyed, POST, &navigation},
      {"a form's body, by its Accept", {{"HTTP_ACCEPT", "text/html,*/*;q=0.8"}}, keyed, POST,
       &navigation},
      {"Sec-Fetch-Mode navigate", {{"HTTP_SEC_FETCH_MODE", "navigate"}}, keyed, POST,
       &navigation},
      // A key that is not the receiver's: refused whatever else shows, and
      // whatever the commands.
      {"a wrong key", {{"HTTP_X_REQUESTED_WITH", "x"}}, wrong, POST, &stale},
      {"a wrong key, reads only", {}, "KEY:" + other + ";TIMEINFO:", GET, &stale},
      {"a malformed key", {}, "KEY:zz;TIMEINFO:", GET, &stale},
      {"an empty key", {}, "KEY:;SQL:SELECT 1", POST, &stale},
      {"a right and a wrong key", {}, keyed + ";KEY:" + other, POST, &stale},
      // Reading commands, and text that only mentions SQL.
      {"reads cross-site", {{"HTTP_SEC_FETCH_SITE", "cross-site"}}, "TIMEINFO:;CHANTREE:", GET,
       nullptr},
      {"reads in a body", {}, "TIMEINFO:", POST, nullptr},
      {"SQL as an argument", {}, "TIMEINFO:SQL", GET, nullptr},
      // The receiver's own page and scripts.
      {"same-origin", {{"HTTP_SEC_FETCH_SITE", "same-origin"}},
       "SQL:DELETE FROM channelinfo WHERE ch_id=2;POWER:REBOOT", GET, nullptr},
      {"the page's key in a body", {}, keyed, POST, nullptr},
      {"the page's key after the commands", {}, "POWER:REBOOT;key:" + key, POST, nullptr},
      {"the page's Origin", with(page, {{"HTTP_ORIGIN", "http://receiver.lan:8080"}}),
       "SQL:SELECT 1", GET, nullptr},
      {"the page's Referer", with(page, {{"HTTP_REFERER", "http://receiver.lan:8080/"}}),
       "SQL:SELECT 1", GET, nullptr},
      {"a link of the maker's own pages", with(page, {{"HTTP_REFERER", "http://receiver.lan:8080/"},
                                                      {"HTTP_UPGRADE_INSECURE_REQUESTS", "1"}}),
       "SQL:SELECT 1", GET, nullptr},
      {"a script", {{"HTTP_X_REQUESTED_WITH", "curl"}}, "SQL:SELECT 1", GET, nullptr},
      {"the command line", {}, "POWER:SWITCHON", CLI, nullptr},
      {"the command line with a key", {}, keyed, CLI, nullptr},
  };
  for (const auto &c : cases) {
    Env e = with(env, c.headers);
    e["PATH_VIDEO"] = dir.path;
    const std::string before = state(), calls = power_log();
    RunResult r;
    if (c.how == POST) {
      r = run_post(c.text, e);
    } else {
      if (c.how == GET) e["REQUEST_METHOD"] = "GET";
      r = run_query(c.text, e);
    }
    if (c.refusal) {
      EXPECT_TRUE(r.out.starts_with(forbidden(*c.refusal))) << c.what << "\n" << r.out;
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(state(), before) << c.what;
      EXPECT_EQ(power_log(), calls) << c.what;
    } else {
      // No cookie any more: the header is the one the command line gets.
      EXPECT_TRUE(r.out.starts_with(HEAD)) << c.what << "\n" << r.out;
      EXPECT_EQ(r.out.find("Set-Cookie"), std::string::npos) << c.what;
      EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
    }
  }
  // The same-origin request ran both of its commands.
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM channelinfo"), "1");
  EXPECT_NE(power_log().find("--job reboot"), std::string::npos);
}

// A command text from the web is bounded before anything runs: in its
// length, in its number of commands, and in where it comes from; the
// command line keeps no such bound.
TEST_F(Guard, ACommandTextFromTheWebIsBounded) {
  std::string many;
  for (size_t i = 0; i <= MAX_COMMANDS; i++) many += "TIMEINFO:;";
  std::string enough;
  for (size_t i = 0; i < MAX_COMMANDS; i++) enough += "TIMEINFO:;";
  struct {
    const char *what;
    std::string text;
    Env extra;
    bool post;
    const char *status;  // null: runs
  } cases[] = {
      {"one command past the bound", many, {}, false, "400 Bad Request"},
      {"in a body", many, {}, true, "400 Bad Request"},
      {"the bound itself", enough, {}, false, nullptr},
      {"a body past the length", std::string(MAX_COMMAND_TEXT + 1, ' '), {}, true,
       "413 Payload Too Large"},
      {"a query past the length", "TIMEINFO:" + std::string(MAX_COMMAND_TEXT, ' '), {}, false,
       "413 Payload Too Large"},
      {"a body cut short", "TIMEINFO:", {{"CONTENT_LENGTH", "50"}}, true, "400 Bad Request"},
      {"a length that is no number", "TIMEINFO:", {{"CONTENT_LENGTH", "9x"}}, true,
       "400 Bad Request"},
      {"a body beside a query", "TIMEINFO:", {{"QUERY_STRING", "CHANTREE:"}}, true,
       "400 Bad Request"},
      {"another method", "TIMEINFO:", {{"REQUEST_METHOD", "PUT"}}, false,
       "405 Method Not Allowed"},
  };
  for (const auto &c : cases) {
    Env e = env;
    for (auto &[k, v] : c.extra) e[k] = v;
    RunResult r;
    if (c.post) {
      r = run_post(c.text, e);
    } else {
      e.emplace("REQUEST_METHOD", "GET");
      r = run_query(c.text, e);
    }
    if (c.status) {
      EXPECT_TRUE(r.out.starts_with("Status: " + std::string(c.status) + "\r\n" + SECURITY_HEADERS))
          << c.what << "\n" << r.out.substr(0, 300);
      EXPECT_EQ(r.out.find("<tree>"), std::string::npos) << c.what;
      EXPECT_EQ(r.status, 1) << c.what;
    } else {
      EXPECT_TRUE(r.out.starts_with(HEAD)) << c.what << "\n" << r.out.substr(0, 300);
      EXPECT_EQ(r.status, 0) << c.what;
    }
  }
  RunResult r = run_request({many}, env);
  EXPECT_EQ(r.status, 0) << r.out.substr(0, 300);
}

// Repeated commands start their programs once a request: the status is
// asked of mount and ps once, and a second power word fails before its
// program starts.
TEST_F(Guard, OutsideProgramsRunOnceARequest) {
  Env e = env;
  e["PATH_VIDEO"] = dir.path;
  RunResult r = run_request({"POWER:REBOOT;POWER:POWEROFF"}, e);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("one POWER command a request"), std::string::npos) << r.out;
  EXPECT_NE(power_log().find("--job reboot"), std::string::npos) << power_log();
  EXPECT_EQ(power_log().find("--job poweroff"), std::string::npos) << power_log();
}

// PAGEKEY makes the key beside the channel database on first need, with
// no one but the owner able to read it, and answers the same key after.
TEST_F(Guard, PagekeyMakesOneKeyAndKeepsIt) {
  Env e = env;
  e["REQUEST_METHOD"] = "GET";
  const std::string path = dir.file("receiver-web.key");
  ASSERT_FALSE(std::filesystem::exists(path));
  const std::string key = page_key(e);
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  EXPECT_EQ(read_file(path), key + "\n");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(page_key(e), key);
  // Only the key file is left beside the database: no temporary one.
  size_t entries = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path))
    entries += entry.path().filename().string().starts_with("receiver-web.key");
  EXPECT_EQ(entries, 1u);
  // JSON, as a script reads it.
  e["HTTP_ACCEPT"] = "application/json";
  RunResult r = run_query("PAGEKEY:", e);
  EXPECT_NE(r.out.find("{\"tree\":[{\"element\":\"pagekey\",\"key\":\"" + key + "\"}]}"),
            std::string::npos)
      << r.out;
}

// LINKS gives each recording the token that opens it (made independently
// with Python's hmac under the key below), and no link for a name the
// answer would change: XML cuts "Film>Directors cut.vux" at its '>', which
// would make a link to the recording "Film"; neither format carries bytes
// that are not UTF-8. NEWKEY makes every token given before useless.
TEST_F(Guard, LinksOpenOnlyTheRecordingTheyName) {
  const std::string video = dir.file("video");
  std::filesystem::create_directory(video);
  for (const char *name : {"film.vux", "Film>Directors cut.vux", "Film", "bad\xff.vux", ".hidden"})
    std::ofstream(video + "/" + name) << "x";
  std::ofstream(dir.file("receiver-web.key")) << "0123456789abcdef0123456789abcdef\n";
  Env e = env;
  e["PATH_VIDEO"] = video;
  const std::string film = "<link><name>film.vux</name><token>83bd001621197a5becd8e39ab0fbef43"
                           "</token></link>";
  RunResult r = run_request({"LINKS:"}, e);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(film), std::string::npos) << r.out;
  // "Film" once: its own link, not the cut name's.
  const size_t first = r.out.find("<name>Film</name>");
  EXPECT_NE(first, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("<name>Film</name>", first + 1), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("bad"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("hidden"), std::string::npos) << r.out;
  e["HTTP_ACCEPT"] = "application/json";
  r = run_request({"LINKS:"}, e);
  EXPECT_NE(r.out.find("\"name\":\"Film>Directors cut.vux\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("bad"), std::string::npos) << r.out;
  e.erase("HTTP_ACCEPT");

  r = run_request({"NEWKEY:"}, e);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string key = read_file(dir.file("receiver-web.key"));
  EXPECT_NE(key, "0123456789abcdef0123456789abcdef\n");
  EXPECT_NE(r.out.find("<pagekey><key>" + key.substr(0, 32) + "</key></pagekey>"),
            std::string::npos)
      << r.out;
  r = run_request({"LINKS:"}, e);
  EXPECT_EQ(r.out.find(film), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<name>film.vux</name>"), std::string::npos) << r.out;
  // NEWKEY acts: from the web it needs what SQL and POWER need.
  e["REQUEST_METHOD"] = "GET";
  r = run_query("NEWKEY:", e);
  EXPECT_TRUE(r.out.starts_with("Status: 403 Forbidden\r\n")) << r.out;
  EXPECT_EQ(read_file(dir.file("receiver-web.key")), key);
}

// A key file of any other form is an error that says what to do, and is
// never replaced behind the owner's back.
TEST_F(Guard, ADamagedKeyFileIsAnErrorNotReplaced) {
  Env e = env;
  e["REQUEST_METHOD"] = "GET";
  const std::string path = dir.file("receiver-web.key");
  for (const std::string &damaged :
       {std::string(""), std::string(32, 'a'), std::string(32, 'A') + "\n",
        std::string(32, 'a') + "\n\n", std::string(31, 'a') + "g\n"}) {
    std::ofstream(path, std::ios::trunc) << damaged;
    RunResult r = run_query("PAGEKEY:", e);
    EXPECT_NE(r.out.find("ERROR: the page key file " + path + " is damaged"), std::string::npos)
        << r.out;
    r = run_query("KEY:" + std::string(32, 'a') + ";POWER:REBOOT", e);
    EXPECT_TRUE(r.out.starts_with("Status: 500 Internal Server Error\r\n" + SECURITY_HEADERS)) << r.out;
    EXPECT_NE(r.out.find("remove it, a new one is made"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(path), damaged);
  }
  EXPECT_EQ(power_log(), "");
}

// Every request, reads included, names the receiver in its Host, or none.
TEST_F(Guard, AForeignHostIsRefusedBeforeAnything) {
  struct {
    const char *host, *allowed;
    bool refused;
  } cases[] = {
      {"attacker.test:8080", "", true},
      {"attacker.test", "receiver.fritz.box", true},
      {"receiver.fritz.box", "receiver receiver.fritz.box", false},
      {"192.168.1.20:8080", "", false},
      {"receiver.local", "", true},
      {"receiver.local", "receiver receiver.local", false},
      {"", "", false},
  };
  for (const auto &c : cases) {
    Env e = env;
    e["REQUEST_METHOD"] = "GET";
    e["HTTP_HOST"] = c.host;
    e["RECEIVER_WEB_HOSTS"] = c.allowed;
    e["HTTP_X_REQUESTED_WITH"] = "x";
    RunResult r = run_query("TIMEINFO:;SQL:SELECT 1", e);
    EXPECT_EQ(r.out.starts_with("Status: 403 Forbidden\r\n" + SECURITY_HEADERS), c.refused) << c.host << r.out;
    if (c.refused) {
      EXPECT_NE(r.out.find("'" + std::string(c.host).substr(0, std::string(c.host).find(':')) + "'"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("RECEIVER_WEB_HOSTS"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(ANSWER_SECURITY_HEADERS), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 0) << c.host << r.out;
    }
  }
  // A Host that is no name does not come back in the refusal.
  Env e = env;
  e["HTTP_HOST"] = "<b>x</b>";
  RunResult r = run_query("TIMEINFO:", e);
  EXPECT_EQ(r.out.find("<b>"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("in this request's Host header"), std::string::npos) << r.out;
}

// A JSON answer as a CGI program: no cookie, the header as before it.
TEST_F(Guard, AJsonAnswerAsACgiProgramSetsNoCookie) {
  Env e = env;
  e["REQUEST_METHOD"] = "GET";
  e["HTTP_ACCEPT"] = "application/json";
  RunResult r = run_query("SQL:SELECT 1 AS one", e);
  EXPECT_EQ(r.status, 1) << r.out;
  e["HTTP_X_REQUESTED_WITH"] = "XMLHttpRequest";
  r = run_query("SQL:SELECT 1 AS one", e);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            SECURITY_HEADERS +
            "Content-Type: application/json\r\n"
            "Cache-control: no-cache\r\nCache-control: no-store\r\nPragma: no-cache\r\n"
            "Expires: 0\r\n\r\n{\"tree\":[{\"element\":\"row\",\"one\":1}]}\n");
  EXPECT_EQ(r.out.find("Set-Cookie"), std::string::npos) << r.out;
}

}  // namespace
