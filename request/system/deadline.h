// The deadline of the whole request.
#pragma once

// Arms a timer on the monotonic clock that ends the request once it has run
// limits.request_ms: like the watchdog of CURRVIEW (everything committed is
// written, nothing after it, async-signal-safe calls only) but with the
// error text "request took longer than N s" and exit status 1. Its signal
// is held back wherever the watchdog's is (alarm_set). Call first thing.
// Returns false, errno set, when the timer cannot be made: the caller then
// ends the request, which has no deadline.
bool arm_request_deadline();

// From now on the deadline ends the document with its error text as a
// failure after the header does (in JSON it closes it); before, the text
// follows bare. Call right after response_begin, with the alarms held back
// (alarm_set) around both.
void deadline_enters_document();

// Makes the same timer also end the request one second after
// `statement_end` (ms of the monotonic clock; 0: no statement runs, back to
// the request's deadline alone), with the error text "statement took longer
// than N s". The statement's own deadline is the engine's to keep
// (db/statement_deadline.h); this catches a statement that the engine does not look at in time: one
// long call of a function, or a prepare that expands views without end.
// Its transaction is rolled back by the engine's journal when the next
// connection opens the file.
void arm_statement_backstop(long long statement_end);
