// The named limits of one request: how long it may run, how much it may
// write and hold, how long it waits for the receiver's programs, each with
// the reason for its value. The documentation of security names each limit
// and what a caller sees when it is reached; `scripts/limits.py` prints the
// values with their reasons.
#pragma once

#include <cstddef>

// CURRVIEW: from the start of the command to the end of the request, in
// seconds. The front end asks again when a view does not come; the main
// application answers at once or never.
constexpr unsigned WATCHDOG_SECONDS = 6;

// One statement of the SQL command, busy retries included, in seconds; also
// each statement of CHANTREE and LISTREC's media lookup, which read tables
// that the SQL command may have replaced by views. The console's statements
// take milliseconds on the receiver's largest lists; a statement still
// running after this one is a runaway (a recursive query without end) and
// holds the database's lock against the main application, which must get
// it back. The engine ends a statement that steps; one stuck in a single
// call or in its prepare (3,000 nested views took 40 s to prepare) ends
// with the whole request a second later (deadline.cpp's backstop).
constexpr unsigned STATEMENT_SECONDS = 20;

// How long past its deadline a statement may run before the request's
// timer ends the request, in ms: the engine's own check (its progress
// handler, statement_deadline.cpp) ends a statement that steps; this ends
// one that is stuck in a single call or in its prepare, where that check
// never runs.
constexpr long long STATEMENT_BACKSTOP_MS = 1000;

// The whole request, in seconds. The slowest requests the front end makes,
// LISTREC of 10,000 recordings and CHANTREE of a list of 20,000 channels,
// take under 0.8 s on the receiver's CPU emulated on a PC; a receiver may
// be several times slower than that and its disk asleep (10 s to spin
// up). 60 s leaves a margin of more than ten times what that costs, so that
// nothing legitimate is cut; a request still running then only holds
// memory and a process slot beside the next ones. It holds whatever the
// client does: no write waits for the client beyond it, and the handler
// that ends the request writes for half a second at most (output.cpp).
constexpr unsigned REQUEST_SECONDS = 60;

// Temporary files of one request (sorts, GROUP BY, DISTINCT, temporary
// tables and the statement journals), all together, in bytes. The whole
// of the largest EPG table we plan for (1,000,000 events, a 49 MiB file)
// sorted by title spills 44 to 46 MiB; this leaves a third more, and stops
// a statement that would fill the disk, or the RAM where the temporary
// directory lives in memory.
constexpr long long TEMP_STORAGE_BYTES = 64LL << 20;

// How much the channel database (and the EPG database when attached) may
// grow in one request, in bytes: far above what the console's edits add
// (the receiver's largest channel list takes a few MiB whole), far below
// the free space of the receiver's data partition. Each database's rollback
// journal or write-ahead log may grow by as much again beyond its size when
// the request opened it (temp_storage.cpp): a journal holds the pages a
// transaction changes, and a log that a reader keeps from being reset
// grows with every commit.
constexpr long long DATABASE_GROWTH_BYTES = 16LL << 20;

// The longest text or blob a statement may make or read: far above what
// the front end and the receiver store (names, EPG stories of a few KiB),
// far below what the receiver's memory holds.
constexpr int MAX_VALUE_BYTES = 1 << 20;

// The longest pattern of LIKE and GLOB, in bytes. Matching costs up to the
// text's length times the pattern's, in one call of the engine that no
// deadline check interrupts: a 50,000-byte pattern (the engine's default
// limit) against a 1 MiB text ran a minute. The program's own patterns are
// a channel name the main application reports (at most REPORT_LINE_MAX
// bytes) and a file name (at most 255), each with one '%'; the front end's
// searches are words. This leaves room above them and takes the worst call
// down by 25 times; the statement's backstop (deadline.h) ends what
// remains.
constexpr int LIKE_PATTERN_BYTES = 2048;

// All the engine may allocate at once (a hard limit: past it an allocation
// fails and the statement ends with "out of memory"). The soft limit keeps
// the page cache small and makes sorts and temporary tables spill to
// temporary files long before the hard limit is near.
constexpr long long HARD_HEAP_BYTES = 16LL << 20;
constexpr long long SOFT_HEAP_BYTES = 256 * 1024;

// The main application's report line is read up to its line feed or this
// many bytes, whichever comes first. "CUR_CH", its separator and the line
// feed leave 1,016 bytes for the name: a channel name of 255 characters
// fits whole when its characters take up to 3 bytes each in UTF-8, as
// every character of the world's everyday scripts does (Cyrillic and Greek
// take 2, Chinese 3); of 4-byte characters, 254 fit. A device that streams
// without a line feed costs no more.
constexpr size_t REPORT_LINE_MAX = 1024;

// CHECKON's outside programs (mount, then ps and grep) together, in
// seconds. A stuck request must be over before the status page asks again
// (on a timer of its own), or stuck requests pile up on a machine with tens
// of MB; 10 s is still far above what mount and ps take on a busy receiver
// (a fraction of a second).
constexpr unsigned CHECKON_SECONDS = 10;

// A power program (sendkey, killall, front_ioctl), in seconds. They are
// never killed (front_ioctl may be syncing the disk on its way to power
// off); past this the request stops waiting and says the program is still
// running. Sending a key or starting a reboot takes well under a second.
constexpr unsigned POWER_SECONDS = 10;

// How long the statements of one text may wait for locks in all, in
// milliseconds: as long as six tries one second apart did. The main
// application holds its write locks for moments only; a lock still held
// after this is held for good.
constexpr long long BUSY_WAIT_MS = 6000;

// A busy statement waits in steps of this much and a random part of as
// much again (2 to 4 ms), in microseconds, trying the lock after each: it
// goes on moments after the lock is free, and requests that wait together
// do not all try together.
constexpr long long BUSY_STEP_US = 2000;

// Steps of the engine's machine between two looks at the clock: a fraction
// of a millisecond of work, and a clock read costs far less than that.
constexpr int PROGRESS_STEPS = 10000;

// How often, at most, in milliseconds, a running statement asks whether
// the client has gone: a statement that only steps and buffers rows for a
// client that left ends within this, and a poll(2) this rare costs nothing.
constexpr long long READER_CHECK_MS = 100;
// How long a program whose output has ended may take to end by itself
// (CHECKON's), in ms: it has nothing more to say, and the programs after it
// keep their time.
constexpr long long PROGRAM_LINGER_MS = 1000;

// How long a killed program may take to go, in ms: one stuck in the kernel
// dies only when it leaves it, and is then left to init.
constexpr long long PROGRAM_REAP_MS = 1000;

// The limits above that the program enforces at run time, as they are in
// force. Always the constants in the released program; the test variant
// (request_short_limits, built with the tests and never released) shortens
// them from its environment before main runs, so that the tests of the
// deadlines and bounds take moments, not minutes.
struct Limits {
  long long statement_ms;
  long long backstop_ms;
  long long request_ms;
  long long temp_bytes;
  long long growth_bytes;
  long long busy_wait_ms;
  long long busy_step_us;
  int progress_steps;
  long long reader_check_ms;
  long long watchdog_ms;
  long long checkon_ms;
  long long power_ms;
  long long linger_ms;
  long long reap_ms;
};
extern Limits limits;
