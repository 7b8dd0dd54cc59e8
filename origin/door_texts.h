// The front door's texts that callers match, each once, with who matches
// it: a change to any byte of them breaks a caller.
#pragma once

namespace door_text {

// A page key that is not the receiver's (403): the page matches "page key"
// to fetch the key again and retry once.
inline constexpr char PAGE_KEY_OUT_OF_DATE[] =
    "The receiver's page key is out of date: reload the page.";

// PATH_DB_DAT unset (both programs, 500 at the door or "ERROR: " in a
// document). The installer runs `request` without it and knows ours from
// the one it replaces by these words.
inline constexpr char PATH_DB_DAT_NOT_SET[] = "PATH_DB_DAT not set";

// Every place taken (503): the page matches "try again" and asks again
// after the Retry-After it was given.
inline constexpr char BUSY[] =
    "The receiver is answering as many requests as it can at once: try again in a moment.";

}  // namespace door_text
