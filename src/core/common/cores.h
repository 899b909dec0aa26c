#pragma once
// The processors this process may run on, and a loop spread over them.

#include <cstddef>
#include <functional>

namespace quindrell {

// The processors of the process's affinity mask (taskset, cgroups' cpusets), not every processor
// of the machine, so that thread counts follow what the process is really given. At least 1.
unsigned usableCores();

// Calls work(i) once for every i in [0, count): the calling thread and, when there are enough
// runs of `run` indexes to share, helpers up to usableCores() (at most 8 threads in all) take
// runs in turn. Returns when every call has returned. The calls must not depend on each other.
void forEachInParallel(std::size_t count, std::size_t run, const std::function<void(std::size_t)>& work);

}  // namespace quindrell
