#include "cli/render/processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace {

// Moves the calling thread to the `index`th processor of `allowed`, and
// then lets it run on any of them again: a new thread starts on its
// maker's processor and may share it for milliseconds before the scheduler
// moves it to an idle one.
void Place(const cpu_set_t& allowed, int index) {
  const int count = CPU_COUNT(&allowed);
  if (count < 2) return;
  for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed) || seen++ != index % count) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) sched_setaffinity(0, sizeof allowed, &allowed);
    return;
  }
}

}  // namespace

RenderThreads ProcessorThreads() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
    return {std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 16)};
  return {std::clamp(CPU_COUNT(&allowed), 1, 16), [allowed](int thread) { Place(allowed, thread); }};
}
