// The statement's deadline: how long one statement may run, busy waits
// included, and the engine's progress handler that ends it past that or
// once the client has gone. A timer one second later (the backstop of
// system/deadline.h) ends the request when the engine is stuck where it
// asks no handler: in one long call or in a prepare.
#pragma once

// Installs the connection's progress handler: from now on every statement
// on `db` ends with SQLITE_INTERRUPT past its deadline (below) and once the
// client has gone (out_reader_left). Call once, after the open.
void watch_statements();

// From here until end_statement_deadline, every statement must end within
// `ms`: the first counted from this call, each later one of a text from its
// own start (next_statement_deadline); statements run otherwise
// (read_table, a command's own steps), from this call. Past it the
// statement ends with "(9) interrupted", rolled back; stuck in one call or
// its prepare, one second later the request ends (arm_statement_backstop).
void begin_statement_deadline(long long ms);

// The program's own statements again: no deadline but the request's.
void end_statement_deadline();

// A later statement of the same text begins: it gets the whole `ms` of
// begin_statement_deadline from now. Nothing between the two calls above.
void next_statement_deadline();

// When the running statement must end, in milliseconds of the monotonic
// clock; 0 while it has no deadline of its own (the program's own
// statements and the other commands are bounded by the request's deadline
// only). The busy wait reads it so as not to wait past it.
long long statement_deadline_ms();
