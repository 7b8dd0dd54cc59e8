// The deadlines and the bounds on what one request may write: temporary
// files, growth of the databases, a statement of the SQL command and the
// request as a whole. The limits are shortened through the test variant of
// the program (request_short_limits), which the release does not have: for
// programs built elsewhere these tests are skipped.
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Endless rows: only a bound ends a statement over them.
const std::string ENDLESS = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) ";

// A channel database with a little data, an EPG database, and the variant
// with a limit given per test.
struct Bounds : ::testing::Test {
  TempDir dir;
  std::string db = dir.file("chan.db"), epg = dir.file("epg.db");
  Env env{{"PATH_DB_DAT", db}, {"PATH_DBEPG_DAT", epg}};

  void SetUp() override {
    if (!*SHORT_LIMITS_BIN) GTEST_SKIP() << "no test variant for programs built elsewhere";
    exec_sql(db, "CREATE TABLE channelinfo(ch_id INTEGER PRIMARY KEY, name TEXT);"
                 "INSERT INTO channelinfo VALUES(1, 'Erstes'), (2, 'Zweites');");
    exec_sql(epg, "CREATE TABLE epginfo(ch_id INTEGER, event_name TEXT);"
                  "INSERT INTO epginfo VALUES(1, 'Nachrichten');");
  }
  RunResult run(const std::string &query, Env extra) {
    Env e = env;
    e.insert(extra.begin(), extra.end());
    e["QUERY_STRING"] = query;
    return run_program(SHORT_LIMITS_BIN, {}, e);
  }
  // The tables of both databases and their rows: what a failed statement
  // must leave as it was.
  std::string state() {
    return query_one(db, "SELECT group_concat(name) FROM sqlite_master").value_or("?") + "/" +
           query_one(db, "SELECT group_concat(ch_id || name) FROM channelinfo").value_or("?") +
           "/" + query_one(epg, "SELECT group_concat(name) FROM sqlite_master").value_or("?") +
           "/" + query_one(db, "PRAGMA integrity_check").value_or("?");
  }
};

bool under_wrapper() { return getenv("TEST_EXEC_WRAPPER") && *getenv("TEST_EXEC_WRAPPER"); }

long long file_size(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Whatever spills to temporary files stops at their bound with the
// engine's "database or disk is full", and nothing of the statement stays;
// the same statement over fewer rows, within the bound, runs.
TEST_F(Bounds, TemporaryFilesStopAtTheirBound) {
  struct Case {
    std::string statement;  // over ROWS: rows of about 1 KiB
    std::string result;     // its answer when the rows fit
  };
  const std::vector<Case> cases = {
      {"SELECT count(*) AS n FROM (SELECT x FROM ROWS ORDER BY b)", "<row><n>300</n></row>"},
      {"SELECT count(*) AS n FROM (SELECT b FROM ROWS GROUP BY b)", "<row><n>300</n></row>"},
      {"SELECT count(DISTINCT b) AS n FROM ROWS", "<row><n>300</n></row>"},
      {"CREATE TEMP TABLE t AS SELECT * FROM ROWS", ""},
      {"INSERT INTO channelinfo SELECT x + 2, b FROM ROWS ORDER BY b", ""},
  };
  // Rows without end, and 300 KiB of them.
  const std::string endless = "(" + ENDLESS + "SELECT x, randomblob(1000) AS b FROM c)";
  const std::string fitting =
      "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 300) "
      "SELECT x, randomblob(1000) AS b FROM c)";
  auto with_rows = [](std::string statement, const std::string &rows) {
    return statement.replace(statement.find("ROWS"), 4, rows);
  };
  const Env bound{{"TEST_TEMP_BYTES", "4000000"}};
  const std::string before = state();
  for (const Case &c : cases) {
    RunResult r = run("SQL:" + with_rows(c.statement, endless), bound);
    EXPECT_EQ(r.status, 1) << c.statement;
    EXPECT_EQ(r.out, HEAD + "ERROR: could not execute query: (13) database or disk is full\n\n")
        << c.statement;
    EXPECT_EQ(state(), before) << c.statement;

    r = run("SQL:" + with_rows(c.statement, fitting), bound);
    EXPECT_EQ(r.status, 0) << c.statement << "\n" << r.out;
    EXPECT_EQ(r.out, HEAD + c.result + "</tree>\n") << c.statement;
    exec_sql(db, "DELETE FROM channelinfo WHERE ch_id > 2");
  }
}

// Each database may grow by its bound in one request: past it the write
// fails with "database or disk is full", nothing of it stays and the file
// is no larger than the bound allows; below it, writes go through.
TEST_F(Bounds, DatabasesGrowByTheirBoundAtMost) {
  const long long BOUND = 200000;
  const Env bound{{"TEST_GROWTH_BYTES", std::to_string(BOUND)}};
  struct Case {
    std::string file, table;
    std::string query_tail;  // names epginfo where the EPG database must be attached
  };
  const std::vector<Case> cases = {
      {db, "junk", ""},
      {epg, "epg.junk", " -- epginfo"},
  };
  const std::string before = state();
  for (const Case &c : cases) {
    const long long size = file_size(c.file);
    RunResult r = run("SQL:CREATE TABLE " + c.table + " AS " + ENDLESS +
                          "SELECT randomblob(1000) AS b FROM c" + c.query_tail,
                      bound);
    EXPECT_EQ(r.status, 1) << c.table;
    EXPECT_EQ(r.out, HEAD + "ERROR: could not execute query: (13) database or disk is full\n\n")
        << c.table;
    EXPECT_EQ(state(), before) << c.table;
    EXPECT_LE(file_size(c.file), size + BOUND) << c.table;

    r = run("SQL:CREATE TABLE " + c.table + " AS " + ENDLESS +
                "SELECT randomblob(1000) AS b FROM c LIMIT 100" + c.query_tail,
            bound);
    EXPECT_EQ(r.status, 0) << c.table << "\n" << r.out;
    r = run("SQL:DROP TABLE " + c.table + c.query_tail, bound);
    EXPECT_EQ(r.status, 0) << c.table << "\n" << r.out;
  }
  // The bound counts from the size at the start of each request: a
  // database larger than one bound is still written.
  for (int i = 0; i < 3; i++) {
    RunResult r = run("SQL:INSERT INTO channelinfo SELECT NULL, hex(randomblob(500)) FROM (" +
                          ENDLESS + "SELECT x FROM c LIMIT 100)",
                      bound);
    EXPECT_EQ(r.status, 0) << r.out;
  }
  EXPECT_GT(file_size(db), BOUND);
}

// A statement of the SQL command ends at its deadline with the engine's
// "interrupted", waiting for a lock included, and leaves no lock behind:
// the database is writable at once after the request.
TEST_F(Bounds, StatementsEndAtTheirDeadline) {
  const Env deadline{{"TEST_STATEMENT_MS", "1500"}};
  const std::string interrupted = "ERROR: could not execute query: (9) interrupted\n\n";
  // Endless, with the database locked by the request itself.
  RunResult r = run("SQL:BEGIN EXCLUSIVE;SQL:" + ENDLESS + "SELECT count(*) FROM c", deadline);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, HEAD + interrupted);
  exec_sql(db, "INSERT INTO channelinfo VALUES(3, 'Drittes')");

  // Waiting for a lock that another program holds: the retries stop at the
  // deadline, not after their six seconds.
  sqlite3 *holder = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  r = run("SQL:INSERT INTO channelinfo VALUES(4, 'Viertes')", deadline);
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, HEAD + interrupted);
  EXPECT_EQ(query_one(db, "SELECT group_concat(ch_id) FROM channelinfo"), "1,2,3");
}

// The request ends at its deadline wherever it is, with what was committed
// before and the error text, status 1: in a statement, or waiting for the
// main application under CURRVIEW's watchdog.
TEST_F(Bounds, TheRequestEndsAtItsDeadline) {
  ASSERT_EQ(mkfifo(dir.file("weboutput").c_str(), 0600), 0);
  std::ofstream(dir.file("commander"));
  env["PATH_COMMANDER"] = dir.file("commander");
  env["PATH_WEBOUTPUT"] = dir.file("weboutput");
  // Long enough for the first statement, also under a checker or an
  // emulator; shorter than CURRVIEW's watchdog.
  const bool wrapped = getenv("TEST_EXEC_WRAPPER") && *getenv("TEST_EXEC_WRAPPER");
  const Env deadline{{"TEST_REQUEST_MS", wrapped ? "5000" : "2000"}};
  const std::string text = std::string("request took longer than ") + (wrapped ? "5" : "2") + " s";
  struct Case {
    std::string query;
    bool json;
    std::string out;
  };
  // The header block with the JSON type, and no XML declaration.
  const size_t type = HEAD.find("Content-Type:"), type_end = HEAD.find("\r\n", type) + 2,
               head_end = HEAD.find("\r\n\r\n") + 4;
  const std::string json_head = HEAD.substr(0, type) + "Content-Type: application/json\r\n" +
                                HEAD.substr(type_end, head_end - type_end);
  const std::vector<Case> cases = {
      {"SQL:SELECT 1 AS a;SQL:" + ENDLESS + "SELECT count(*) FROM c", false,
       HEAD + "<row><a>1</a></row>ERROR: " + text + "\n\n"},
      {"SQL:SELECT 1 AS a;SQL:" + ENDLESS + "SELECT count(*) FROM c", true,
       json_head + "{\"tree\":[{\"element\":\"row\",\"a\":1}],\"error\":\"" + text + "\"}\n"},
      {"SQL:SELECT 1 AS a;CURRVIEW:", false, HEAD + "<row><a>1</a></row>ERROR: " + text + "\n\n"},
  };
  for (const Case &c : cases) {
    Env e = deadline;
    if (c.json) e["HTTP_ACCEPT"] = "application/json";
    RunResult r = run(c.query, e);
    EXPECT_EQ(r.status, 1) << c.query;
    EXPECT_EQ(r.out, c.out) << c.query;
  }
}

// A request ends at its deadline whatever its client does, and soon after
// its client has gone, with status 1: what it began is rolled back and its
// locks are gone, so that the main application writes at once. The
// request's deadline is short where the client stays and long where it
// leaves (only the client's leaving ends those).
TEST_F(Bounds, ClientsThatStopReadingOrLeaveEndTheRequest) {
  const double slow = under_wrapper() ? 10 : 1;
  auto ms = [slow](long long v) { return std::to_string(static_cast<long long>(v * slow)); };
  const std::string begin = "SQL:BEGIN IMMEDIATE;SQL:INSERT INTO channelinfo VALUES(9, 'Neuntes');";
  // Rows without end, written out as they come; a count that writes
  // nothing while it steps.
  const std::string rows = begin + "SQL:" + ENDLESS + "SELECT x, randomblob(100) AS b FROM c";
  const std::string quiet = begin + "SQL:SELECT 1 AS a;SQL:" + ENDLESS + "SELECT count(*) FROM c";
  const Env short_deadline{{"TEST_REQUEST_MS", ms(2000)}, {"TEST_STATEMENT_MS", ms(600000)}};
  const Env long_deadline{{"TEST_REQUEST_MS", ms(600000)}, {"TEST_STATEMENT_MS", ms(600000)}};
  auto never_reads = [](int) { return false; };
  // 4 KiB every 2 s: far too slow for the answer, never quite silent. Gives
  // up after 16 s, half the time it takes to read the 64 KiB that the
  // program writes at once (it may be writing them still).
  auto trickles = [slow](int fd) {
    char buf[4096];
    for (int i = 0; i < 8 * slow; i++) {
      pollfd p = {fd, POLLIN, 0};
      // Hung up: the program has ended, and the rest need not be read.
      if (poll(&p, 1, -1) != 1 || (p.revents & POLLHUP) || read(fd, buf, sizeof buf) <= 0) break;
      sleep(2);
    }
    return false;
  };
  auto reads_a_little_and_leaves = [](int fd) {
    char buf[100];
    (void)!read(fd, buf, sizeof buf);
    close(fd);
    return true;
  };
  auto leaves_at_once = [](int fd) {
    close(fd);
    return true;
  };
  struct Case {
    const char *what;
    std::string query;
    Env limits;
    std::function<bool(int)> client;
    double patience;  // seconds after the client returned
  };
  const std::vector<Case> cases = {
      {"stops reading", rows, short_deadline, never_reads, 20 * slow},
      {"reads 4 KiB every 2 s", rows, short_deadline, trickles, 4 * slow},
      {"leaves while rows go out", rows, long_deadline, reads_a_little_and_leaves, 20 * slow},
      {"leaves while rows are stepped", quiet, long_deadline, leaves_at_once, 20 * slow},
  };
  for (const Case &c : cases) {
    Env e = env;
    e.insert(c.limits.begin(), c.limits.end());
    const RunResult r = run_with_client(SHORT_LIMITS_BIN, c.query, e, c.client, c.patience);
    EXPECT_EQ(r.status, 1) << c.what << " (-1: still running)";
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(query_one(db, "SELECT count(*) FROM channelinfo WHERE ch_id = 9"), "0") << c.what;
    // Fails at once (no busy timeout) while any lock is held.
    exec_sql(db, "INSERT INTO channelinfo VALUES(10, 'Zehntes'); DELETE FROM channelinfo "
                 "WHERE ch_id = 10");
  }
}

// The statement deadline holds where the engine asks no progress handler:
// in one long call (LIKE, bounded in pattern length, and a row of such
// calls within the engine's steps between two looks at the clock) and in
// the prepare of a statement over thousands of views. The timer ends the
// request then, for the SQL command and for CHANTREE alike; a short
// pattern (the page's EPG search) still runs.
TEST_F(Bounds, StatementsEndInOneCallAndInPrepare) {
  const Env deadline{{"TEST_STATEMENT_MS", "300"}, {"TEST_REQUEST_MS", "600000"}};
  // The channel table as the top of a chain of 3,000 views, in a file of
  // its own: the fixture's checks read the other.
  const std::string chain = dir.file("chain.db");
  std::string views =
      "BEGIN;CREATE TABLE ci(ch_id INTEGER PRIMARY KEY, name TEXT, ch_order, cas_type, "
      "media_mode);INSERT INTO ci VALUES(1, 'Erstes', 1, '0', 0);"
      "CREATE VIEW v0 AS SELECT * FROM ci;";
  for (int i = 1; i < 3000; i++)
    views += "CREATE VIEW v" + std::to_string(i) + " AS SELECT * FROM v" + std::to_string(i - 1) +
             ";";
  views += "CREATE VIEW channelinfo AS SELECT * FROM v2999;COMMIT;";
  exec_sql(chain, views);

  const std::string mib = "printf('%.*c', 1000000, 'a')";
  auto pattern = [](int n) { return "'%'||printf('%.*c'," + std::to_string(n) + ",'a')||'b'"; };
  const std::string too_complex =
      "ERROR: could not execute query: (1) LIKE or GLOB pattern too complex\n\n";
  const std::string too_long = "ERROR: statement took longer than 0.3 s\n\n";
  struct Case {
    std::string database, query, out;
    bool json = false;
  };
  // The header block with the JSON type, and no XML declaration.
  const size_t type = HEAD.find("Content-Type:"), type_end = HEAD.find("\r\n", type) + 2,
               head_end = HEAD.find("\r\n\r\n") + 4;
  const std::string json_head = HEAD.substr(0, type) + "Content-Type: application/json\r\n" +
                                HEAD.substr(type_end, head_end - type_end);
  const std::vector<Case> cases = {
      {db, "SQL:SELECT " + mib + " LIKE " + pattern(49998) + " AS x", too_complex},
      {db, "SQL:SELECT " + mib + " GLOB '*'||printf('%.*c',49998,'a')||'b' AS x", too_complex},
      // Patterns within the bound, fifty calls of a second or more each.
      {db,
       "SQL:WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 50) "
       "SELECT count(*) AS n FROM c WHERE (" + mib + "||x) LIKE " + pattern(2000),
       too_long},
      {chain, "SQL:SELECT count(*) AS n FROM channelinfo", too_long},
      {chain, "CHANTREE:ALLTVCHAN a", too_long},
      {chain, "SQL:SELECT 1 AS a;SQL:SELECT count(*) AS n FROM channelinfo",
       "{\"tree\":[{\"element\":\"row\",\"a\":1}],\"error\":\"statement took longer than "
       "0.3 s\"}\n",
       true},
      // The page's EPG search: short patterns over names.
      {db, "SQL:SELECT name FROM channelinfo WHERE name LIKE '%rst%' OR name GLOB '*weit*'",
       "<row><name>Erstes</name></row><row><name>Zweites</name></row></tree>\n"},
  };
  for (const Case &c : cases) {
    Env e = env;
    e["PATH_DB_DAT"] = c.database;
    e.insert(deadline.begin(), deadline.end());
    e["QUERY_STRING"] = c.query;
    if (c.json) e["HTTP_ACCEPT"] = "application/json";
    const RunResult r = run_program(SHORT_LIMITS_BIN, {}, e);
    std::string want = (c.json ? json_head : HEAD) + c.out;
    // Under valgrind or an emulator the engine's own check may come first:
    // the statement ends within its deadline either way, by the other text.
    if (under_wrapper() && r.out != want && c.out.find("took longer") != std::string::npos) {
      const std::string engine = c.query.starts_with("CHANTREE")
                                     ? "failed executing query: interrupted"
                                     : "could not execute query: (9) interrupted";
      want.replace(want.find("statement took longer than 0.3 s"), 32, engine);
    }
    EXPECT_EQ(r.out, want) << c.query.substr(0, 80);
    EXPECT_EQ(r.status, c.out.ends_with("</tree>\n") ? 0 : 1) << c.query.substr(0, 80);
  }
}

// A rollback journal and a write-ahead log count against the growth bound
// as the database's own growth does: a statement that rewrites more than
// the bound of existing pages, or commits that pile up in a log, fail with
// "database or disk is full" and leave the rows as they were.
TEST_F(Bounds, JournalsAndLogsGrowByTheBoundAtMost) {
  const Env bound{{"TEST_GROWTH_BYTES", "200000"}};
  const std::string update = "SQL:UPDATE junk SET b = randomblob(1000)";
  struct Case {
    std::string mode, query;
    const char *changed;  // rows changed by the statements before the failing one
  };
  const std::string some = update + " WHERE x <= 150";
  const std::vector<Case> cases = {
      {"delete", update, "0"},
      {"wal", update, "0"},
      // Commits of 150 KB each, one after the other in one log.
      {"wal", some + ";" + some + ";" + some, "150"},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string file = dir.file("junk" + std::to_string(n++) + ".db");
    // 600 rows of 1 KB: three times the bound.
    exec_sql(file, "PRAGMA journal_mode = " + c.mode + "; CREATE TABLE junk(x INTEGER PRIMARY "
                   "KEY, b); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE "
                   "x < 600) INSERT INTO junk SELECT x, zeroblob(1000) FROM c;");
    Env e = env;
    e["PATH_DB_DAT"] = file;
    e.insert(bound.begin(), bound.end());
    e["QUERY_STRING"] = c.query;
    const RunResult r = run_program(SHORT_LIMITS_BIN, {}, e);
    EXPECT_EQ(r.status, 1) << c.mode << " " << c.query;
    EXPECT_NE(r.out.find("ERROR: could not execute query: (13) database or disk is full\n\n"),
              std::string::npos)
        << c.mode << " " << c.query << "\n" << r.out;
    // The failing statement changed nothing; those before it stay.
    EXPECT_EQ(query_one(file, "SELECT count(*) FROM junk WHERE b != zeroblob(1000)"), c.changed)
        << c.mode << " " << c.query;
  }
}

// A statement that only reads takes no lock it does not need: with the
// channel database held by another program, a bare SELECT answers at once,
// and CHANTREE after it says the database is locked, as its own statement
// does; a write waits for the lock within its deadline.
TEST_F(Bounds, ReadsTakeNoLockTheyDoNotNeed) {
  sqlite3 *holder = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; INSERT INTO channelinfo VALUES(5, 'Fuenftes')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  struct Case {
    std::string query, out;
  };
  const std::vector<Case> cases = {
      {"SQL:SELECT 1 AS a", "<row><a>1</a></row></tree>\n"},
      {"SQL:SELECT 1 AS a;CHANTREE:PROVIDERS",
       "<row><a>1</a></row>ERROR: failed executing query: database is locked\n\n"},
      {"SQL:SELECT 1 AS a;SQL:INSERT INTO channelinfo VALUES(6, 'Sechstes')",
       "<row><a>1</a></row>ERROR: could not execute query: (9) interrupted\n\n"},
  };
  for (const Case &c : cases) {
    const RunResult r = run(c.query, {{"TEST_STATEMENT_MS", "1500"}});
    EXPECT_EQ(r.out, HEAD + c.out) << c.query;
    EXPECT_EQ(r.status, c.out.find("ERROR") == std::string::npos ? 0 : 1) << c.query;
  }
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

}  // namespace
