// Attaching the EPG database.
#include "db/epg_attach.h"

#include "db/run_sql.h"
#include "db/statement.h"

int attach_epg_database(const char *path) {
  // The path is data: quoted, so a quote in it cannot end the literal.
  return run_sql(sql_printf("ATTACH DATABASE %Q AS epg", path).c_str(), nullptr);
}
