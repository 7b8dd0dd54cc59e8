// The error texts that callers of `request` match, each once, with who
// matches it. The web front end, scripts and the installer read these
// words (after "ERROR: ", or as the "error" of a JSON answer) to tell one
// failure from another: a change to any byte of them breaks a caller, so
// they stay as they are, odd spellings and an unclosed quote included.
// Texts that no one matches stay beside the code that fails.
//
// Each is a printf format for fail_requestf (exit/exit.h); what fills its
// conversions is said beside it.
#pragma once

#include "door_texts.h"

namespace error_text {

// A command of no known keyword (the rest of the command text). The page
// asks for its key with PAGEKEY and takes this answer for a receiver that
// has no key to give.
inline constexpr char UNSUPPORTED_COMMAND[] = "Unsupported command '%s'";

// The channel database cannot be opened (its path, the engine's message).
// The page matches the words and names the database file it reports.
inline constexpr char COULD_NOT_OPEN[] = "Could not open %s: %s";

// The front door's texts, shared with `recording` (origin/door_texts.h):
// the refusal of a wrong page key, which the page matches to fetch the key
// again, and PATH_DB_DAT unset, by which the installer knows our program.
using door_text::PAGE_KEY_OUT_OF_DATE;
using door_text::PATH_DB_DAT_NOT_SET;

// A statement of the SQL command or of the program's own (the EPG attach)
// failed (the engine's result code, its message). The console shows it;
// the page matches the code and message after it ("(14) unable to open
// database") to say that the EPG database is missing; scripts match it.
inline constexpr char COULD_NOT_EXECUTE_QUERY[] = "could not execute query: (%d) %s";

// The EPG database is asked for and PATH_DBEPG_DAT unset: a setting of
// the web server missing, not a failure of the database, and said so to
// whoever reads the answer.
inline constexpr char EPG_PATH_NOT_SET[] =
    "PATH_DBEPG_DAT not set, but according to query the epg-database should be used";

// A statement of the channel tree failed (the engine's message). The tree
// control shows it; scripts match it, "database is locked" included.
inline constexpr char FAILED_EXECUTING_QUERY[] = "failed executing query: %s";

// CURRVIEW's channel lookup failed (the engine's message, then the
// statement as it ran, its pattern written in). Like the texts below, no
// caller of ours matches it, but scripts written against the command may
// match its words.
inline constexpr char FETCH_CHANNEL_NAME[] =
    "could not execute query to fetch channelname: %s (%s)";

// CURRVIEW's EPG query failed (the engine's message). The page matches "no
// such table: epginfo" in it to say that the EPG database is missing.
inline constexpr char RETRIEVE_NEXT_PROGRAMS[] = "could not retrieve next programs: %s";

// LISTREC's media lookup cannot be prepared (the engine's message).
inline constexpr char FAILED_PREPARING[] = "failed preparing of sql statement: %s";

// LISTREC cannot bind an entry's pattern (the path, the engine's message).
// The front end matches it as it stands, unclosed quote and all.
inline constexpr char COULD_NOT_BIND_SEARCHTEXT[] = "could not bind searchtext for file '%s': '%s";

}  // namespace error_text
