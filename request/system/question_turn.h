// One question to the main application at a time.
//
// Its command and report devices carry one exchange: two requests asking
// at once may each read the other's answer, or one read both and the other
// none (a household's phones and tabs ask at the same moment). A request
// waits for its turn before it asks and gives it back once it has read the
// answer. The turn is an fcntl lock on a file of its own in the data folder
// (beside the page key, not the places file: closing it must drop no
// place); the kernel drops it when the process ends, however it ends, so
// the watchdog bounds the wait and a killed request hands the turn on.
#pragma once

#include <string_view>

inline constexpr std::string_view QUESTION_TURN_FILE = "receiver-web.question";

// Waits for the turn in the data folder of `db_path` (PATH_DB_DAT). Returns
// the descriptor that holds it, or -1 when no lock could be had (no data
// folder, a read-only one, a file system without locks): the question is
// asked anyway, as a receiver without the folder always did.
int wait_question_turn(std::string_view db_path);

// Gives the turn back (nothing for -1).
void end_question_turn(int turn);
