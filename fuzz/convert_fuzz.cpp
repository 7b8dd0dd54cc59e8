// The whole converter over any bytes taken as a recording container, on
// small inputs: the first block or two, header fields and area contents as
// they come. blocks_fuzz reaches the longer containers.
#include "convert.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  // Longer inputs add time, not paths.
  if (size > 16384) return 0;
  fuzz::check_conversion(data, size);
  return 0;
}
