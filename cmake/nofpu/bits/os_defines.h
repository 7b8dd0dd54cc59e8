// Debian's libstdc++ headers were configured for glibc, whose version macro
// (__GLIBC_PREREQ) their os_defines.h tests. Compiled against musl (the
// PowerPC build without FPU instructions), this file is found first and
// says what holds for musl instead.
#ifndef _GLIBCXX_OS_DEFINES
#define _GLIBCXX_OS_DEFINES 1

// Keeps isalnum and the rest from being propagated as macros.
#define __NO_CTYPE 1

#include <features.h>

#define _GLIBCXX_NO_OBSOLETE_ISINF_ISNAN_DYNAMIC 1

// The locale handle by glibc's name, which the headers' locale model
// (bits/c++locale.h, from <string>) uses; musl's locale_t is the same type.
struct __locale_struct;
typedef struct __locale_struct *__locale_t;
// One thread: no pthread symbols are looked up weakly.
#define _GLIBCXX_GTHREAD_USE_WEAK 0

#endif
