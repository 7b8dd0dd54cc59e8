// The few pieces of the C++ library that the programs use, for the build
// that links without libstdc++ and libsupc++ (the PowerPC release without
// FPU instructions, cmake/powerpc-nofpu.cmake): operator new and delete
// over malloc with the new-handler, the handlers that libstdc++'s headers
// call where a build with exceptions would throw, and the std::string
// members that the headers leave to the library. Built without exceptions:
// each handler ends the program with a message on stderr and status 1,
// never in abort().
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

std::new_handler current_new_handler = nullptr;

// Writes "receiver-web: WHAT[: DETAIL]" to stderr and ends with status 1.
// No stdio: it may be what failed.
[[noreturn]] void stop(const char *what, const char *detail = nullptr) {
  char line[256];
  size_t n = 0;
  // A long detail is cut; the newline always ends the line.
  auto add = [&](const char *s) {
    size_t len = strlen(s);
    if (len > sizeof line - 1 - n) len = sizeof line - 1 - n;
    memcpy(line + n, s, len);
    n += len;
  };
  add("receiver-web: ");
  add(what);
  if (detail && *detail) {
    add(": ");
    add(detail);
  }
  line[n++] = '\n';
  (void)!write(STDERR_FILENO, line, n);
  _exit(1);
}

// malloc, and while it fails the new-handler (request's ends the request
// with "out of memory"); without one, the program ends with that message.
void *allocate(size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void *p = malloc(size)) return p;
    if (!current_new_handler) stop("out of memory");
    current_new_handler();
  }
}

}  // namespace

namespace std {

new_handler set_new_handler(new_handler handler) noexcept {
  new_handler old = current_new_handler;
  current_new_handler = handler;
  return old;
}

new_handler get_new_handler() noexcept { return current_new_handler; }

const nothrow_t nothrow{};

// Where libstdc++'s headers would throw. A request larger than memory
// (bad_alloc from a container's max_size) is an allocation that failed.
void __throw_bad_alloc() {
  if (current_new_handler) current_new_handler();
  stop("out of memory");
}
void __throw_bad_array_new_length() { stop("out of memory", "array length"); }
void __throw_bad_exception() { stop("bad exception"); }
void __throw_bad_cast() { stop("bad cast"); }
void __throw_bad_typeid() { stop("bad typeid"); }
void __throw_bad_function_call() { stop("empty function called"); }
void __throw_logic_error(const char *s) { stop("logic error", s); }
void __throw_domain_error(const char *s) { stop("domain error", s); }
void __throw_invalid_argument(const char *s) { stop("invalid argument", s); }
void __throw_length_error(const char *s) { stop("length error", s); }
void __throw_out_of_range(const char *s) { stop("out of range", s); }
void __throw_runtime_error(const char *s) { stop("runtime error", s); }
void __throw_range_error(const char *s) { stop("range error", s); }
void __throw_overflow_error(const char *s) { stop("overflow error", s); }
void __throw_underflow_error(const char *s) { stop("underflow error", s); }
void __throw_system_error(int e) { stop("system error", strerror(e)); }

// FMT uses %zu and %s only (libstdc++'s bounds messages).
void __throw_out_of_range_fmt(const char *fmt, ...) {
  char detail[160];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(detail, sizeof detail, fmt, ap);
  va_end(ap);
  stop("out of range", detail);
}

// The headers declare std::string's members as instantiated in the
// library (extern template); here is that instantiation.
template class basic_string<char>;

}  // namespace std

void *operator new(size_t size) { return allocate(size); }
void *operator new[](size_t size) { return allocate(size); }
// As in libstdc++, the nothrow forms also call the new-handler first.
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  if (size == 0) size = 1;
  for (;;) {
    if (void *p = malloc(size)) return p;
    if (!current_new_handler) return nullptr;
    current_new_handler();
  }
}
void *operator new[](size_t size, const std::nothrow_t &t) noexcept {
  return operator new(size, t);
}
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }

extern "C" {

// A pure virtual function called from a constructor or destructor.
void __cxa_pure_virtual() { stop("pure virtual function called"); }

// The handle that static objects' destructors are registered under:
// gcc's crtbegin.o defines it, musl's start files do not; weak, so that
// crtbegin.o's wins where it is linked.
[[gnu::weak, gnu::visibility("hidden")]] void *__dso_handle = nullptr;

}
