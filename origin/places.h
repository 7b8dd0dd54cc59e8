// A bound on the programs running at once on the receiver. Each request
// holds a place for its whole life: an fcntl lock on one byte of the
// places file beside the page key, which the kernel drops when the process
// ends, however it ends (and which no child inherits). A request that
// finds every place of its kind taken is answered 503 at once, having
// started nothing.
//
// The receiver has 64 MiB and its main application beside us. A request
// takes about 3.5 MiB (its engine's page cache is kept small), at most
// about 20 MiB when a statement runs up to the engine's bound; a download
// under 4 MiB with its converter. Six requests are what a browser sends to
// one host at once, so one page never meets the bound by itself (some
// 21 MiB typical); three downloads let two players seek (each seek opens a
// new connection before the old one is closed) beside a download.
#pragma once

#include <string_view>

inline constexpr std::string_view PLACES_FILE = "receiver-web.places";
inline constexpr unsigned REQUEST_PLACES = 6;
inline constexpr unsigned DOWNLOAD_PLACES = 3;

enum class Pool { request, download };

enum class Place {
  taken,      // held until the process ends
  busy,       // every place of the pool is held by another process
  unbounded,  // no places file could be had (no data folder, or read-only):
              // the request runs without the bound rather than not at all
};

// Takes a place of `pool` in the places file of the data folder of
// `db_path` (PATH_DB_DAT). The descriptor stays open until the process
// ends; nothing else of the process may open the file.
Place take_place(std::string_view db_path, Pool pool);
