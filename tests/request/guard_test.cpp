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

// A page of another site may make the owner's browser send a request; the
// browser then says "cross-site". SQL and POWER are refused whole before
// anything runs; reading commands and other origins work as before.
TEST_F(Guard, CrossSiteRequestsCannotChangeTheReceiver) {
  const std::string forbidden =
      "Status: 403 Forbidden\r\nContent-Type: text/plain\r\nCache-control: no-store\r\n\r\n"
      "SQL and POWER commands are not accepted from a page of another web site.\n";
  struct {
    const char *site;  // null: no header
    const char *query;
    bool refused;
  } cases[] = {
      {"cross-site", "POWER:POWEROFF", true},
      {"cross-site", "SQL:DELETE FROM channelinfo", true},
      {"cross-site", "TIMEINFO:;CHECKON:;sql:DELETE FROM channelinfo", true},
      {"cross-site", "TIMEINFO:;DISKSTAT:;POWERX:REBOOT", true},
      {"Cross-Site", "POWER:REBOOT", true},
      {"cross-site", "TIMEINFO:;CHANTREE:", false},
      // "SQL" only inside another command's argument is no SQL command.
      {"cross-site", "TIMEINFO:SQL", false},
      {"same-origin", "SQL:DELETE FROM channelinfo WHERE ch_id=2;POWER:REBOOT", false},
      {"same-site", "SQL:SELECT 1", false},
      {"none", "SQL:SELECT 1", false},
      {nullptr, "POWER:SWITCHON", false},
  };
  for (const auto &c : cases) {
    Env e = env;
    if (c.site) e["HTTP_SEC_FETCH_SITE"] = c.site;
    e["PATH_VIDEO"] = dir.path;
    const std::string before = state(), calls = power_log();
    RunResult r = run_query(c.query, e);
    if (c.refused) {
      EXPECT_EQ(r.out, forbidden) << c.query;
      EXPECT_EQ(r.status, 1) << c.query;
      EXPECT_EQ(state(), before) << c.query;
      EXPECT_EQ(power_log(), calls) << c.query;
    } else {
      EXPECT_TRUE(r.out.starts_with(HEAD)) << c.query;
      EXPECT_EQ(r.status, 0) << c.query << "\n" << r.out;
    }
  }
  // The same-origin request ran both of its commands.
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM channelinfo"), "1");
  EXPECT_NE(power_log().find("--job reboot"), std::string::npos);
}

}  // namespace
