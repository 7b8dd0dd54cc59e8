// The error exit of `request`: the one way out of a request that is not
// taken from a signal handler, for success and failure alike. It sits
// between the SQL layer (db/), whose callers end the request through it,
// and system/, whose alarms it holds back while it writes the end.
#pragma once

// The one way out of a request that is not taken from a signal handler
// (the watchdog and the deadline end theirs with async-signal-safe calls).
// Holds both alarms back for good, appends `error` (null: nothing) in the
// response's form (response_error), writes out everything committed,
// closes `db` and exits with `status` (1 when the client has left). What
// the response needs before (its closer, a refusal's header) is the
// caller's to append.
[[noreturn]] void end_request(int status, const char *error);

// The hook of out_on_reader_gone: the client has left (or not read until
// the deadline), so nothing more can be answered. Rolls back what the
// request has begun and exits with status 1; returns at once when the
// request is ending already.
void end_for_gone_reader();

// end_request(1, msg): prints "ERROR: <msg>\n\n" (in a JSON answer: closes
// the document with the message as its "error"). The message is escaped
// for where it lands (response_error), so it may quote the caller's text;
// null prints as "".
[[noreturn]] void fail_request(const char *msg);

// fail_request with the message formatted by sqlite3_vmprintf from `fmt`
// (printf conversions only, so that the compiler checks them).
[[noreturn]] void fail_requestf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The program's new handler: an allocation of its own that finds no memory
// ends the request through fail_request with "out of memory", never an
// abort. Should the failure's own text find none either, what is committed
// goes out with the bare error text.
[[noreturn]] void out_of_memory();
