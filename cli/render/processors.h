#pragma once
// The processors this process may run on (taskset, cgroups), not all the
// machine has, as the threads of a render.
#include "signals/stretched_render.h"

// A thread for each processor, at most 16 (more only queue for them), each
// moved first to a processor of its own and then let run on any of them.
RenderThreads ProcessorThreads();
