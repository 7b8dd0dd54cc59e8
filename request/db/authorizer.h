// The authorizer over the SQL command's statements: what a caller's
// statement may not reach.
#pragma once

// Whose statements are prepared next on `db`.
enum class Statements {
  // The caller's (the SQL command's): each passes the authorizer that
  // refuses what could reach beyond the channel database's own data.
  callers,
  // The program's own (the EPG attach, the growth bound): unguarded.
  programs_own,
};

// Every statement prepared on `db` from now on is guarded as `whose` says.
void guard_statements(Statements whose);
