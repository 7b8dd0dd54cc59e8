// What callers of `request` may not do: the limits on the engine, the
// authorizer over the SQL command's statements, and the refusal of
// requests that another web site makes the owner's browser send.
#pragma once

#include <string_view>

// Bounds the memory of the whole process's database work; call once,
// before the connection is opened.
void bound_engine_memory();

// Sets the connection `db` up against hostile statements: defensive mode,
// no extension loading, a length limit on values.
void harden_connection();

// While on, every statement prepared on `db` passes the authorizer that
// refuses what could reach beyond the channel database's own data. The
// program's own statements (the EPG attach) run with it off.
void guard_caller_sql(bool on);

// True when the command loop would meet an SQL or a POWER command in the
// text: the commands that change the receiver.
bool holds_sql_or_power(std::string_view text);

// Ends the request with "403 Forbidden" when the text holds an SQL or a
// POWER command and the request does not show that it comes from the
// receiver's own origin (origin.h): refused when any header names another
// origin or site, and, run as a CGI program (REQUEST_METHOD set), when no
// header shows anything either. Otherwise returns and nothing changes.
void refuse_cross_site(std::string_view text);
