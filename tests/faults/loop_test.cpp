// Every fault point of every command that touches the databases: the test
// variant of `request` (inject.cpp) fails the N-th I/O call or allocation,
// for N = 1, 2, ... until a run meets no fault. After every run the
// process has ended with status 0 or 1 and nothing on standard error (no
// sanitizer report), its output is what that phase of the request prints
// (the whole answer; or the items so far and the error text after the
// header; or the bare error text before it), both databases pass
// PRAGMA integrity_check, and the channel database holds the state before
// or after each command of the text, never a mix within one.
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "../exec_wrapper.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

// The receiver: channel and EPG databases (made once, copied fresh for
// every run), a video directory whose first recordings have media rows,
// and the main application's devices as plain files.
struct Receiver {
  TempDir dir;
  std::string pristine_db = dir.file("pristine.db"), pristine_epg = dir.file("pristine_epg.db");
  std::string db = dir.file("chan.db"), epg = dir.file("epg.db");
  std::string video = dir.file("video");
  std::string channel;  // the channel on screen

  Receiver() {
    const std::string cmd = std::string(PYTHON3) + " " SOURCE_DIR "/scripts/mkdb.py --demo" +
                            " --channels 60 --seed 3 --db " + pristine_db + " --epg " +
                            pristine_epg;
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    channel = query_one(pristine_db, "SELECT name FROM channelinfo WHERE ch_id = 1").value_or("");
    fs::create_directory(video);
    for (int id : {1, 2, 3, 40}) {
      std::string name =
          query_one(pristine_db, "SELECT replace(name, ' ', '_') FROM channelinfo WHERE ch_id = " +
                                     std::to_string(id))
              .value_or("x");
      std::ofstream(video + "/" + name + ".vux") << std::string(1000 * id, 'v');
    }
    std::ofstream(dir.file("weboutput")) << "CUR_CH " << channel << "\n";
    std::ofstream(dir.file("commander"));
  }

  void fresh() {
    for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
      fs::remove(db + suffix);
      fs::remove(epg + suffix);
    }
    fs::copy_file(pristine_db, db);
    fs::copy_file(pristine_epg, epg);
  }

  Env env(bool json) const {
    Env e = {{"PATH_DB_DAT", db},
             {"PATH_DBEPG_DAT", epg},
             {"PATH_VIDEO", video},
             {"PATH_AUDIO", video},
             {"PATH_COMMANDER", dir.file("commander")},
             {"PATH_WEBOUTPUT", dir.file("weboutput")},
             {"TZ", "UTC"}};
    if (json) e["HTTP_ACCEPT"] = "application/json";
    return e;
  }

  // The channel database's data, to tell its states apart.
  std::string state() const {
    return query_one(db,
                     "SELECT count(*) || ':' || group_concat(ch_id || ',' || name || ',' || "
                     "ch_order, ';') FROM (SELECT * FROM channelinfo ORDER BY ch_id)")
        .value_or("(unreadable)");
  }
};

// Offsets in `out` at which the document holds only whole items: right
// after the opening of the list and after each item (and the line feed
// that may follow it). XML items are the elements inside "<tree>"; JSON
// items the objects of the tree's array.
std::set<size_t> item_ends(const std::string &out, size_t body, bool json) {
  std::set<size_t> ends = {body};
  int depth = 0;
  bool in_string = false;
  for (size_t i = body; i < out.size(); i++) {
    const char c = out[i];
    if (json) {
      if (in_string) {
        if (c == '\\') i++;
        else if (c == '"') in_string = false;
        continue;
      }
      if (c == '"') in_string = true;
      if (c == '{' || c == '[') depth++;
      if (c == '}' || c == ']') {
        depth--;
        if (depth == 0 && c == '}') ends.insert(i + 1);
      }
      continue;
    }
    if (c != '<') continue;
    const size_t close = out.find('>', i);
    if (close == std::string::npos) break;
    const bool end_tag = out[i + 1] == '/', empty = out[close - 1] == '/';
    depth += end_tag ? -1 : empty ? 0 : 1;
    i = close;
    if (depth == 0) ends.insert(out.compare(close + 1, 1, "\n") == 0 ? close + 2 : close + 1);
  }
  return ends;
}

struct Command {
  const char *what;
  std::string text;
  // The channel database's states the text may leave: before, and after
  // each command (given as statements run on a copy).
  std::vector<std::string> steps;
  // A recording whose media lookup meets an I/O error (or a busy database)
  // is listed without its media data, by design: such a run is whole.
  bool lookup_may_miss = false;
};

// `out` without the recordings' media data.
std::string without_media(const std::string &out) {
  static const std::regex media(
      "<playtime>[^<]*</playtime><lock>[^<]*</lock>|,\"playtime\":-?[0-9]+,\"lock\":-?[0-9]+");
  return std::regex_replace(out, media, "");
}

enum class Kind { io, io_persistent, short_write, full, sqlite_malloc, op_new };

struct KindName {
  Kind kind;
  const char *fault;  // REQUEST_FAULT without its count
  bool memory;
};
const std::vector<KindName> IO_KINDS = {
    {Kind::io, "io", false},
    {Kind::io_persistent, "io-persistent", false},
    {Kind::short_write, "short", false},
    {Kind::full, "full", false},
};
const std::vector<KindName> MEMORY_KINDS = {
    {Kind::sqlite_malloc, "sqlite-malloc", true},
    {Kind::op_new, "new", true},
};

std::vector<Command> commands(const Receiver &rx) {
  return {
      {"SQL write",
       "SQL:UPDATE channelinfo SET ch_order = ch_order + 1000, name = name || ' (old)';"
       "SQL:INSERT INTO channelinfo (ch_id, name, ch_order, cas_type, media_mode, sat_id, sdt_id)"
       " SELECT ch_id + 100, upper(name), ch_order, cas_type, media_mode, sat_id, sdt_id"
       " FROM channelinfo",
       {"UPDATE channelinfo SET ch_order = ch_order + 1000, name = name || ' (old)'",
        "INSERT INTO channelinfo (ch_id, name, ch_order, cas_type, media_mode, sat_id, sdt_id)"
        " SELECT ch_id + 100, upper(name), ch_order, cas_type, media_mode, sat_id, sdt_id"
        " FROM channelinfo"}},
      {"SQL read", "SQL:SELECT ch_id, name, ch_order FROM channelinfo ORDER BY name", {}},
      {"CHANTREE", "CHANTREE:LISTSATTV 1", {}},
      {"CURRVIEW", "CURRVIEW:", {}},
      {"LISTREC", "LISTREC:", {}, true},
  };
  (void)rx;
}

// One command in one format through every fault of every kind; returns the
// fault points per kind.
std::map<std::string, int> walk(Receiver &rx, const Command &cmd, bool json,
                                const std::vector<KindName> &kinds) {
  const std::string where = std::string(cmd.what) + (json ? " (JSON)" : " (XML)");
  // The states it may leave, from a copy worked by the test's own engine.
  rx.fresh();
  std::set<std::string> states = {rx.state()};
  for (const std::string &step : cmd.steps) {
    exec_sql(rx.db, step);
    states.insert(rx.state());
  }
  rx.fresh();
  const RunResult whole = run_query(cmd.text, rx.env(json));
  EXPECT_EQ(whole.status, 0) << where << ": " << whole.out << whole.err;
  const std::string open = json ? "{\"tree\":[" : "<tree>";
  const size_t body = whole.out.find(open) + open.size();
  EXPECT_NE(whole.out.find(open), std::string::npos) << where;
  const std::set<size_t> ends = item_ends(whole.out, body, json);
  const std::string log = rx.dir.file("fault.log");

  std::map<std::string, int> points;
  int failures = 0;
  for (const KindName &k : kinds) {
    for (int n = 1;; n++) {
      rx.fresh();
      fs::remove(log);
      Env env = rx.env(json);
      env["REQUEST_FAULT"] = std::string(k.fault) + " " + std::to_string(n);
      env["REQUEST_FAULT_LOG"] = log;
      const RunResult r = run_query(cmd.text, env);
      if (!fs::exists(log)) break;  // past the last such call: no fault met
      points[k.fault] = n;
      const std::string at = where + ", " + k.fault + " " + std::to_string(n) + ": ";
      bool ok = true;
      auto check = [&ok, &at](bool cond, const std::string &what) {
        if (!cond) {
          ADD_FAILURE() << at << what;
          ok = false;
        }
      };
      check(r.status == 0 || r.status == 1, "status " + std::to_string(r.status));
      check(r.err.empty(), "standard error: " + r.err);
      if (r.status == 0) {
        const bool same = r.out == whole.out || (cmd.lookup_may_miss && !k.memory &&
                                                 without_media(r.out) == without_media(whole.out));
        check(same, "a run reported as success differs:\n" + r.out);
      } else {
        // The error text and what came before it.
        std::string msg;
        size_t cut;
        if (r.out.starts_with(SECURITY_HEADERS + "ERROR: ")) {  // before the header: the bare text
          cut = 0;
          msg = r.out.substr(SECURITY_HEADERS.size() + 7);
          check(msg.ends_with("\n\n"), "bare error text not ended:\n" + r.out);
        } else if (json) {
          const std::string tail = "],\"error\":\"";
          cut = r.out.rfind(tail);
          check(cut != std::string::npos && r.out.ends_with("\"}\n"),
                "document not closed with the error:\n" + r.out);
          if (cut != std::string::npos) msg = r.out.substr(cut + tail.size());
        } else {
          cut = r.out.rfind("ERROR: ");
          check(cut != std::string::npos && r.out.ends_with("\n\n"),
                "no error text after the header:\n" + r.out);
          if (cut != std::string::npos) msg = r.out.substr(cut + 7);
        }
        if (cut != std::string::npos && cut != 0) {
          check(whole.out.compare(0, cut, r.out, 0, cut) == 0 && ends.count(cut),
                "not the whole answer's items up to the error:\n" + r.out);
        }
        if (k.memory)
          check(msg.find("out of memory") != std::string::npos,
                "a failed allocation not told as such: " + msg);
      }
      for (const std::string &f : {rx.db, rx.epg}) {
        const auto integrity = query_one(f, "PRAGMA integrity_check");
        check(integrity == "ok", f + ": " + integrity.value_or("(cannot be opened)"));
      }
      const std::string state = rx.state();
      check(states.count(state) == 1, "the channel database holds a state between commands");
      if (!ok && ++failures >= 5) return points;  // enough to see the fault
    }
  }
  return points;
}

// Every command of the table in XML and JSON through every fault of
// `kinds`; prints the fault points of each and the time the walk took.
void walk_all(const std::vector<KindName> &kinds) {
  if (!exec_wrapper().empty())
    GTEST_SKIP() << "thousands of runs: not under a checker or an emulator (TEST_EXEC_WRAPPER)";
  Receiver rx;
  for (const Command &cmd : commands(rx)) {
    for (bool json : {false, true}) {
      const auto start = std::chrono::steady_clock::now();
      const std::map<std::string, int> points = walk(rx, cmd, json, kinds);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::ostringstream line;
      line << cmd.what << (json ? " JSON" : " XML") << ":";
      for (const auto &[kind, n] : points) line << " " << kind << " " << n;
      line << " (" << seconds << " s)";
      std::cout << line.str() << std::endl;
      EXPECT_FALSE(points.empty()) << cmd.what << ": no fault point met";
    }
  }
}

TEST(FaultLoop, EveryIoFault) { walk_all(IO_KINDS); }
TEST(FaultLoop, EveryAllocationFault) { walk_all(MEMORY_KINDS); }

}  // namespace
