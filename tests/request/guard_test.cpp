// What callers may not do: statements of the SQL command that reach beyond
// the channel database's data, statements that would take the receiver's
// memory, and SQL or POWER commands sent from another web site.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "harness.h"

namespace {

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

// A page of another site may make the owner's browser send a request. SQL
// and POWER run only when the request shows that it comes from the
// receiver's own page or from a script; refused, they are refused whole
// before anything runs. Reading commands run for anyone. From the command
// line (no REQUEST_METHOD) a request needs no sign, and the header stays
// as it always was.
TEST_F(Guard, OnlyTheReceiversOwnPagesAndScriptsChangeTheReceiver) {
  const std::string cookie = "Set-Cookie: receiver_page=1; SameSite=Strict; HttpOnly\r\n";
  auto forbidden = [&](bool cgi, const std::string &text) {
    return SECURITY_HEADERS + "Status: 403 Forbidden\r\nContent-Type: text/plain\r\n" +
           (cgi ? cookie : "") +
           "Cache-control: no-store\r\n\r\n" + text;
  };
  const std::string foreign =
      "SQL and POWER commands are not accepted from a page of another web site.\n";
  const std::string unshown =
      "SQL and POWER commands run only for the receiver's own page and for scripts that say "
      "so. A script sends the header \"X-Requested-With\" with any value (curl -H "
      "'X-Requested-With: curl'); on the receiver's page, reload it and try again.\n";
  const Env page{{"HTTP_HOST", "receiver.lan:8080"}};
  auto with = [&](Env e, const Env &more) {
    for (auto &[k, v] : more) e[k] = v;
    return e;
  };
  struct {
    const char *what;
    Env headers;
    const char *query;
    bool cgi;
    const std::string *refusal;  // null: runs
  } cases[] = {
      // Signs of another origin refuse, with or without a web server.
      {"cross-site", {{"HTTP_SEC_FETCH_SITE", "cross-site"}}, "POWER:POWEROFF", true, &foreign},
      {"cross-site, command line", {{"HTTP_SEC_FETCH_SITE", "cross-site"}},
       "SQL:DELETE FROM channelinfo", false, &foreign},
      {"the third command", {{"HTTP_SEC_FETCH_SITE", "cross-site"}},
       "TIMEINFO:;CHECKON:;sql:DELETE FROM channelinfo", true, &foreign},
      {"a keyword by prefix", {{"HTTP_SEC_FETCH_SITE", "cross-site"}},
       "TIMEINFO:;DISKSTAT:;POWERX:REBOOT", true, &foreign},
      {"merged and in capitals", {{"HTTP_SEC_FETCH_SITE", "Cross-Site, cross-site"}},
       "POWER:REBOOT", true, &foreign},
      {"same-site", {{"HTTP_SEC_FETCH_SITE", "same-site"}}, "SQL:SELECT 1", true, &foreign},
      {"another Origin beside a script's sign",
       with(page, {{"HTTP_ORIGIN", "http://evil.test"}, {"HTTP_X_REQUESTED_WITH", "curl"}}),
       "POWER:REBOOT", true, &foreign},
      {"another page's Referer beside the cookie",
       with(page, {{"HTTP_REFERER", "http://evil.test/"}, {"HTTP_COOKIE", "receiver_page=1"}}),
       "POWER:REBOOT", true, &foreign},
      // No sign at all: refused as a CGI program only.
      {"no sign", {}, "SQL:DELETE FROM channelinfo", true, &unshown},
      {"empty headers, no Host (Python's CGI server)",
       {{"HTTP_REFERER", ""}, {"HTTP_COOKIE", ""}}, "POWER:REBOOT", true, &unshown},
      {"no Host: the page's Referer cannot be compared",
       {{"HTTP_REFERER", "http://receiver.lan:8080/"}}, "POWER:REBOOT", true, &unshown},
      // Reading commands, and text that only mentions SQL.
      {"reads cross-site", {{"HTTP_SEC_FETCH_SITE", "cross-site"}}, "TIMEINFO:;CHANTREE:", true,
       nullptr},
      {"SQL as an argument", {}, "TIMEINFO:SQL", true, nullptr},
      // The receiver's own page and scripts.
      {"same-origin", {{"HTTP_SEC_FETCH_SITE", "same-origin"}},
       "SQL:DELETE FROM channelinfo WHERE ch_id=2;POWER:REBOOT", true, nullptr},
      {"the address bar", {{"HTTP_SEC_FETCH_SITE", "none"}}, "SQL:SELECT 1", true, nullptr},
      {"the page's Origin", with(page, {{"HTTP_ORIGIN", "http://receiver.lan:8080"}}),
       "SQL:SELECT 1", true, nullptr},
      {"the page's Referer", with(page, {{"HTTP_REFERER", "http://receiver.lan:8080/"}}),
       "SQL:SELECT 1", true, nullptr},
      {"a script", {{"HTTP_X_REQUESTED_WITH", "curl"}}, "SQL:SELECT 1", true, nullptr},
      {"the cookie", {{"HTTP_COOKIE", "a=b; receiver_page=1"}}, "POWER:SWITCHON", true, nullptr},
      {"the command line", {}, "POWER:SWITCHON", false, nullptr},
  };
  for (const auto &c : cases) {
    Env e = with(env, c.headers);
    if (c.cgi) e["REQUEST_METHOD"] = "GET";
    e["PATH_VIDEO"] = dir.path;
    const std::string before = state(), calls = power_log();
    RunResult r = run_query(c.query, e);
    if (c.refusal) {
      EXPECT_EQ(r.out, forbidden(c.cgi, *c.refusal)) << c.what;
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(state(), before) << c.what;
      EXPECT_EQ(power_log(), calls) << c.what;
    } else {
      // The header of a CGI answer gains the cookie, and nothing else.
      const std::string head =
          c.cgi ? std::string(HEAD).insert(HEAD.find("\r\n", HEAD.find("Content-Type:")) + 2, cookie)
                : HEAD;
      EXPECT_TRUE(r.out.starts_with(head)) << c.what << "\n" << r.out;
      EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
    }
  }
  // The same-origin request ran both of its commands.
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM channelinfo"), "1");
  EXPECT_NE(power_log().find("--job reboot"), std::string::npos);
}

// The cookie is in the JSON header too, right after Content-Type.
TEST_F(Guard, AJsonAnswerAsACgiProgramSetsTheCookie) {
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
            "Set-Cookie: receiver_page=1; SameSite=Strict; HttpOnly\r\n"
            "Cache-control: no-cache\r\nCache-control: no-store\r\nPragma: no-cache\r\n"
            "Expires: 0\r\n\r\n{\"tree\":[{\"element\":\"row\",\"one\":1}]}\n");
}

}  // namespace
