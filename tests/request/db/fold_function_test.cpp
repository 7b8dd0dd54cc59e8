// folded_contains as statements call it: over a table's rows with one
// needle made ready once (its rows' answers must not leak from one row to
// the next), with a needle that changes per row, with NULLs, and with a
// needle too long to make ready.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

TEST(FoldFunction, AnswersPerRowAndPerNeedle) {
  TempDir dir;
  const std::string db = dir.file("chan.db");
  exec_sql(db, "CREATE TABLE t(k INTEGER, title TEXT, find TEXT);"
               "INSERT INTO t VALUES (1, 'Über Leben', 'LEBEN'), (2, 'Schöne Ärzte', 'über'),"
               "(3, NULL, 'x'), (4, 'ΚΌΣΜΟΣ', 'κόσμος'), (5, 'Дом', NULL);");
  const Env env{{"PATH_DB_DAT", db}, {"HTTP_ACCEPT", "application/json"}};
  struct Case {
    std::string sql, rows;
  };
  const Case cases[] = {
      {"SELECT k FROM t WHERE folded_contains(title, 'ÜBER') OR folded_contains(title, 'ärzte')",
       R"({"tree":[{"element":"row","k":1},{"element":"row","k":2}]})"},
      {"SELECT k, folded_contains(title, find) AS f FROM t ORDER BY k",
       R"({"tree":[{"element":"row","k":1,"f":1},{"element":"row","k":2,"f":0},)"
       R"({"element":"row","k":3,"f":0},{"element":"row","k":4,"f":1},)"
       R"({"element":"row","k":5,"f":null}]})"},
  };
  for (const Case &c : cases) {
    const RunResult r = run_request({"SQL:" + c.sql}, env);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(body_of(r.out).find(c.rows), std::string::npos) << c.sql << "\n" << r.out;
  }
  const RunResult r = run_request(
      {"SQL:SELECT folded_contains('a', printf('%.*c', 2049, 'x')) AS f"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("the text to find is too long"), std::string::npos) << r.out;
}

}  // namespace
