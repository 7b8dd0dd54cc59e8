// What part of a converted recording a request asks for: the Range header
// and its If-Range condition, and the validators (ETag, Last-Modified) the
// answer carries. Pure functions over header values.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "seek_map.h"

namespace rec {

// How a request's Range header is answered, for a stream of known length.
enum class RangeAnswer {
  whole,          // 200: no Range, one that is not understood, or several ranges
  partial,        // 206 with `first` and `last`
  unsatisfiable,  // 416: no requested byte exists
};

struct ByteRange {
  uint64_t first = 0, last = 0;  // both included
};

// Reads the value of a Range header (null or empty: none) for a stream of
// `length` bytes. Understood forms: "bytes=A-B", "bytes=A-" and
// "bytes=-N", blanks allowed around the ranges and the unit in any case.
// One range that holds at least one byte of the stream is answered
// partially, cut at the stream's end ("A-B" with B beyond it, "-N" with N
// beyond the length). Several ranges are answered with the whole stream (one
// body, no multipart), unless none of them holds a byte. Anything not
// understood (another unit, a bad number, B below A) is ignored, as HTTP
// allows, and the whole stream is sent.
RangeAnswer parse_range(const char *header, uint64_t length, ByteRange *out);

// True when an If-Range value (null: none) lets the Range apply: none
// given, the current strong `etag` exactly, or the `last_modified` date
// exactly. Anything else (an older ETag or date, a weak ETag) means the
// client holds another version: it gets the whole new stream.
bool if_range_holds(const char *if_range, std::string_view etag, std::string_view last_modified);

// The strong ETag of the converted stream of recording `file` (quotes
// included): it changes with the recording's device, inode, size and
// modification time and with the converter's output rules.
std::string etag_of(const seekmap::Identity &file);

// `t` as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date(time_t t);

}  // namespace rec
