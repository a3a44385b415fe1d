// The guard of a child's process group: a process that joins the group and kills it when the
// host's end of its pipe closes, however the host ends (kill -9 included).
//
// A guard is a fork that never execs. A fork of the host, with the toolkit and the web view
// loaded, costs milliseconds (and the sampler alone starts a program every 15 seconds), so
// guards are forked by a small program started beside the host, `quellora-guard`, and from the
// host itself only when that program is not there (a process that never started it, a fork of
// the host, or the program killed) or does not answer in time (stopped or stuck; it is then
// killed and not asked again).
#pragma once

#include <sys/types.h>

#include <string>

namespace quellora {

// Starts the guard forker, `quellora-guard` beside this process's executable (or `program`),
// when it is there. Without it every guard is forked from the calling process.
void start_guard_forker();
void start_guard_forker(const std::string& program);

// Starts the guard of `group` and answers the write end of its pipe (close-on-exec), or -1.
// Closing that end kills the group.
int start_group_guard(pid_t group);

}  // namespace quellora
