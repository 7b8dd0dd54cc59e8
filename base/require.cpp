// The failure of a checked contract (require.h).
#include "base/require.h"

#ifndef NDEBUG
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {
void put(const char *s) { (void)!write(STDERR_FILENO, s, strlen(s)); }
}  // namespace

void require_failed(const char *cond, const char *file, int line) {
  char digits[12];
  size_t n = sizeof digits;
  digits[--n] = '\0';
  unsigned v = line > 0 ? static_cast<unsigned>(line) : 0;
  do digits[--n] = static_cast<char>('0' + v % 10);
  while ((v /= 10) != 0 && n > 0);
  put(file);
  put(":");
  put(digits + n);
  put(": requirement failed: ");
  put(cond);
  put("\n");
  abort();
}
#endif
