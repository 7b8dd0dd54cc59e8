// The named limits of one request: how much it takes from outside and how
// long it waits for the receiver's programs, each with the reason for its
// value.
#pragma once

#include <cstddef>

// The main application's answer line is read up to its line feed or this
// many bytes, whichever comes first. "CUR_CH", its separator and the line
// feed leave 1,016 bytes for the name: a channel name of 255 characters
// fits whole when its characters take up to 3 bytes each in UTF-8, as
// every character of the world's everyday scripts does (Cyrillic and Greek
// take 2, Chinese 3); of 4-byte characters, 254 fit. A device that streams
// without a line feed costs no more.
constexpr size_t ANSWER_LINE_MAX = 1024;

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
