// Process-wide state of `request` and its one way out on failure.
#pragma once

#include <sqlite3.h>

// The one database connection of the process: null until the start of the
// request opens it, then used by every command.
extern sqlite3 *db;

// Prints "ERROR: <msg>\n\n" (in a JSON answer: closes the document with
// the message as its "error"), closes `db` and exits with status 1. The
// message is printed unchanged in XML (not escaped).
[[noreturn]] void fail_request(const char *msg);

// fail_request with the message formatted by sqlite3_vmprintf from `fmt`
// (printf conversions only, so that the compiler checks them).
[[noreturn]] void fail_requestf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The program's new handler: an allocation of its own that finds no memory
// ends the request through fail_request with "out of memory", never an
// abort. Should the failure's own text find none either, what is committed
// goes out with the bare error text.
[[noreturn]] void out_of_memory();

// Holds the watchdog's alarm back for the rest of the process: the end of a
// request (normal or failed) must not be interleaved with its closing of
// the document.
void block_alarm();
