// The element being written.
#include "answer/stage.h"

#include "answer/output.h"

Stage stage;

void stage_commit(std::string_view closes) {
  out_write_open(stage.bytes, stage.len, closes);
  // Emptied after the hand-over, so the next stage_add starts a fresh part.
  stage.len = 0;
}

void stage_commit_whole() {
  out_write(stage.bytes, stage.len);
  stage.len = 0;
}
