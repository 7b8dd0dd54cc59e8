// The authorizer over the SQL command's statements: what a caller's
// statement may not reach.
#pragma once

// While on, every statement prepared on `db` passes the authorizer that
// refuses what could reach beyond the channel database's own data. The
// program's own statements (the EPG attach) run with it off.
void guard_caller_sql(bool on);
