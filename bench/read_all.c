/* The yardstick of bench/seek.py on another CPU: reads the file named by
   its argument to the end in 48 KiB reads (the receiver's block size, as
   `dd bs=48k of=/dev/null` does) and discards it. Built with the cross
   compiler and run under the same emulator as the programs it stands
   beside. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv) {
  static char buf[48 * 1024];
  int fd = argc == 2 ? open(argv[1], O_RDONLY) : -1;
  ssize_t n;
  if (fd < 0) return 2;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
  }
  return n < 0;
}
