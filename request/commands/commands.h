// The command handlers of `request`, one source per family.
//
// Each takes the command's argument as a NUL-terminated string, describes
// its elements (element.h), which the response's writer renders as XML or
// JSON, and returns; on failure it ends the request through fail_request
// and does not return.
#pragma once

// sql_command.cpp: a statement (the command's or the program's own) that
// failed with `rc`, as run_sql and pragma_value return it: ends the
// request with COULD_NOT_EXECUTE_QUERY, the code and the engine's words.
[[noreturn]] void fail_query(int rc);

// epg_database.cpp: the EPG database named by PATH_DBEPG_DAT attached as
// `epg`, for a command text that names epginfo and for CURRVIEW; ends the
// request when the variable is unset or the attach fails.
void require_epg_database();

// sql_command.cpp: the SQL command. The argument is one SQL text whose
// result rows are printed as "row" elements; what the authorizer
// (authorizer.h) refuses fails with "(23) not authorized", a statement past
// its deadline with "(9) interrupted".
void sql_command(const char *arg);

// chantree.cpp: the channel tree.
void chantree_command(const char *arg);

// currview.cpp: the current programme view (arms the watchdog).
void currview_command(const char *arg);

// The handler of the watchdog's alarm (SIGALRM) that currview_command
// installs: writes what is committed, closes the document unless that is
// done already, and exits 0. Never returns, never blocks.
[[noreturn]] void watchdog_expired(int);

// listrec.cpp: the recording list.
void listrec_command(const char *arg);

// status.cpp: receiver status and power control. DISKSTAT and TIMEINFO
// ignore their argument, CHECKON too.
void diskstat_command(const char *arg);
void timeinfo_command(const char *arg);
void checkon_command(const char *arg);
void power_command(const char *arg);

// pagekey.cpp: PAGEKEY answers the receiver's page key (made on first
// need), one "pagekey" element with its "key"; KEY:HEX prints nothing (the
// front door has checked its value before any command ran); NEWKEY makes
// a new key and answers it as PAGEKEY does; LINKS answers a "link" element
// (its "name" and "token") per recording of the directory LISTREC's
// argument would choose.
void pagekey_command(const char *arg);
void key_command(const char *arg);
void newkey_command(const char *arg);
void links_command(const char *arg);
