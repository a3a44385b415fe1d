// How many malloc arenas the host and the WebKit processes it starts may make.
#pragma once

namespace quellora {

// glibc gives a thread that meets a busy arena an arena of its own, up to eight per core, and
// each keeps its freed pages; the host and WebKit's processes run some thirty threads each,
// nearly all idle. Two arenas serve them. Caps this process now and, through the environment,
// the processes it starts (unless the user's environment says otherwise). Call first in
// main, before any other thread runs.
void limit_malloc_arenas();

}  // namespace quellora
