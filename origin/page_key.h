// The receiver's page key: 128 random bits that only the receiver's own
// pages can learn (request's PAGEKEY: answers them, and no other origin may
// read that answer), sent back with every command that writes or acts and
// in download links. Shared by `request` and `recording`.
//
// It lives in the file receiver-web.key beside the channel database, never
// in the web root: exactly 32 lowercase hex digits and a line feed, mode
// 0600.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t PAGE_KEY_HEX = 32;
inline constexpr std::string_view PAGE_KEY_FILE = "receiver-web.key";

// The path of the file `name` in the data folder, the directory of the
// channel database `db_path` (PATH_DB_DAT): where the programs keep what
// the receiver's own software never looks at (the key, the places, the
// seek maps).
std::string data_folder_path(std::string_view db_path, std::string_view name);

// The key file's path for the channel database `db_path` (PATH_DB_DAT).
std::string page_key_path(std::string_view db_path);

// What load_page_key does when there is no key file yet.
enum class MissingKey {
  leave,  // reports it (KeyLoad::missing): a reader that only checks keys
  make,   // makes one: the first page that asks for a key
};

// Reads the key of `path` into `hex`. With MissingKey::make, a missing file
// is made first: 16 bytes of /dev/urandom written to a temporary file of the same
// directory, synced, then linked to the final name, so that a reader never
// sees half a key and two requests at once agree on one (the one whose link
// fails with EEXIST reads the other's). A file of any other form is never
// replaced. `error` is set to a text for the owner unless the key was read.
enum class KeyLoad { read, missing, failed };
KeyLoad load_page_key(const std::string &path, MissingKey missing, std::string &hex,
                      std::string &error);

// Replaces the key of `path` with a new one and reads it into `hex` (the
// owner's "forget every link"): every key and link token handed out before
// is out of date from then on. A reader at the same moment reads the old
// key or the new one, whole.
KeyLoad renew_page_key(const std::string &path, std::string &hex, std::string &error);

// True when `claimed` is the key `hex`; the time taken does not depend on
// where they differ.
bool page_key_equal(std::string_view claimed, std::string_view hex);
