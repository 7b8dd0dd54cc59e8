// Seek maps as files: building a recording's map beside the others in the
// map folder (one builder per recording at a time, the folder kept within
// its bound), and converting a byte range of a recording from the map's
// nearest entry.
#pragma once

#include <cstdint>

#include "driver.h"

namespace vux {

// Builds the seek map of the recording open on `in_fd` (a regular file)
// into `map_path`: first into `map_path`.part, locked so that a second
// builder of the same map gives way, then renamed into place; then removes
// the maps used longest ago while the folder is beyond its bound. With
// `detach`, once the lock is held the work goes on in a child of its own
// session and this process returns at once. Returns the exit status: 0
// when the map was built, or is valid already, or another builder holds
// it; 1 when it could not be built (said on standard error), also when
// the recording changed while it was read; 3 when the map file cannot be
// made.
int build_map(int in_fd, const char *map_path, bool detach, const Buffers &bufs);

// Writes bytes `first` to `last` (both included) of the converted stream
// of the recording open on `in_fd` to `out_fd`, starting at the latest
// entry of the map at `map_path` at or before `first`. The map must
// describe the recording as it is; the recording is checked against it
// before every write, so that a recording that changes while it is served
// ends the output short. Returns the exit status: 0 when all those bytes
// went out; 1 (said on standard error) when the map does not fit, the
// range lies beyond the stream, a read or write failed, or the stream ended
// short; 3 when the map cannot be opened.
int convert_range(int in_fd, int out_fd, const char *map_path, uint64_t first, uint64_t last,
                  const Buffers &bufs);

}  // namespace vux
