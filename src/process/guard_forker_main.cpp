// quellora-guard: forks the guards of the host's process groups on request (see
// process/group_guard.h). Started by the host with its end of the request socket as
// descriptor 3 and the host's pid as the one argument.
#include <stdlib.h>
#include <unistd.h>

#include "process/guard_loop.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  quellora::serve_guards(3, static_cast<pid_t>(atoi(argv[1])));
}
