// The schema is data: anyone with the SQL command can put a view where the
// channel tree reads a table. Such a view may call only functions without
// side effects and no pragma, whether the channel tree or the SQL command
// reads through it; the receiver's own schema (the demo's databases,
// tables only) works as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

TEST(UntrustedSchema, ViewsRunOnlyInnocuousFunctions) {
  TempDir dir;
  const std::string db = dir.file("chan.db");
  const std::string mkdb = std::string(PYTHON3) + " " SOURCE_DIR "/scripts/mkdb.py --demo "
                           "--seed 3 --now 1700000000 --db " + db + " --epg " + dir.file("epg.db");
  ASSERT_EQ(system(mkdb.c_str()), 0);
  const Env env{{"PATH_DB_DAT", db}};
  const std::string tree = "CHANTREE:LISTPROV 100";
  const std::string count = "SQL:SELECT count(*) AS n FROM channelinfo";
  const RunResult plain = run_request({tree}, env), counted = run_request({count}, env);
  ASSERT_EQ(plain.status, 0) << plain.out;
  ASSERT_EQ(counted.status, 0) << counted.out;

  exec_sql(db, "ALTER TABLE channelinfo RENAME TO ci");
  struct Case {
    std::string view;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM ci WHERE abs(ch_id) > 0 AND lower(name) = lower(name)", false},
      {"SELECT ci.* FROM ci, pragma_table_info('ci') p WHERE p.cid = 0", true},
      {"SELECT * FROM ci WHERE (SELECT count(*) FROM pragma_integrity_check) > 0", true},
  };
  for (const Case &c : cases) {
    exec_sql(db, "DROP VIEW IF EXISTS channelinfo; CREATE VIEW channelinfo AS " + c.view);
    for (const std::string &query : {tree, count}) {
      const RunResult r = run_request({query}, env);
      if (c.refused) {
        EXPECT_EQ(r.status, 1) << c.view << "\n" << query;
        EXPECT_NE(r.out.find("unsafe use of virtual table"), std::string::npos)
            << c.view << "\n" << query << "\n" << r.out;
      } else {
        EXPECT_EQ(r.out, (query == tree ? plain : counted).out) << c.view << "\n" << query;
      }
    }
  }
}

}  // namespace
