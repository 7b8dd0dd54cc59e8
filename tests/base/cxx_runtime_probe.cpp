// A program linked with base/cxx_runtime.cpp and without the C++
// library, as the PowerPC programs without FPU instructions are: each case
// (argv[1]) meets one piece of the runtime. cxx_runtime_test.sh runs them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

int handler_calls = 0;

// Ends the program as request's handler ends the request.
[[noreturn]] void end_request() {
  printf("handler called\n");
  fflush(stdout);
  exit(3);
}

// Frees nothing and asks to be called again, twice, then gives up.
void retry_twice() {
  if (++handler_calls == 3) end_request();
}

// An allocation no machine grants; volatile so that the compiler keeps it.
volatile size_t huge = SIZE_MAX / 2;

}  // namespace

int main(int argc, char **argv) {
  const char *c = argc > 1 ? argv[1] : "";
  if (!strcmp(c, "strings")) {
    // std::string and std::vector whose members the library would supply.
    std::string s = "receiver";
    std::vector<std::string> v;
    for (int i = 0; i < 100; i++) v.push_back(s + std::to_string(i));
    s.append(v[99]).insert(0, "-");
    printf("%s %zu\n", s.c_str(), v.size());
    return 0;
  }
  if (!strcmp(c, "handler")) {
    std::set_new_handler(end_request);
    void *p = ::operator new(huge);
    printf("allocated %p\n", p);
    return 0;
  }
  if (!strcmp(c, "handler-retries")) {
    std::set_new_handler(retry_twice);
    void *p = ::operator new(huge);
    printf("allocated %p\n", p);
    return 0;
  }
  if (!strcmp(c, "no-handler")) {
    void *p = ::operator new(huge);
    printf("allocated %p\n", p);
    return 0;
  }
  if (!strcmp(c, "nothrow")) {
    char *p = new (std::nothrow) char[huge];
    printf("%s\n", p ? "allocated" : "null");
    return 0;
  }
  if (!strcmp(c, "too-long")) {
    std::string s;
    s.reserve(huge * 2);
    printf("reserved %zu\n", s.capacity());
    return 0;
  }
  if (!strcmp(c, "out-of-range")) {
    std::string s = "abc";
    printf("%c\n", s.at(7));
    return 0;
  }
  fprintf(stderr, "unknown case '%s'\n", c);
  return 2;
}
