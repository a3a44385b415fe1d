/* A library as someone might leave it in the working folder: loaded into a program, it leaves
 * a marker file in that program's current folder. The tests check that it never loads into the
 * host's children. Only libc, so it loads into any program. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void mark_the_load(void) {
  const int fd = open("planted-library-loaded", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}
