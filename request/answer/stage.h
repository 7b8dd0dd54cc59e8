// The stage: the element being written, handed to the response when it
// ends (or when it outgrows the stage, as a huge value does). Both writers
// use it; only one of them writes a response.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// Large enough for any element of the receiver's own data, so that those
// always go out whole.
constexpr size_t STAGE_BYTES = 64 * 1024;

struct Stage {
  char bytes[STAGE_BYTES];
  size_t len;
};
extern Stage stage;

// Adds `n` bytes to the stage; false, and nothing added, when they do not
// fit in what is left of it.
inline bool stage_add(const char *p, size_t n) {
  if (n > STAGE_BYTES - stage.len) return false;
  if (n) memcpy(stage.bytes + stage.len, p, n);
  stage.len += n;
  return true;
}

// Hands the staged bytes to the response with `closes`, what closes the
// part of the document they leave open (empty: nothing), and empties the
// stage.
void stage_commit(std::string_view closes);

// Hands the staged bytes to the response as a part that leaves nothing
// open (nothing at all when the stage is empty), and empties the stage.
void stage_commit_whole();

// Empties the stage: what it holds never goes out.
inline void stage_drop() { stage.len = 0; }
