#pragma once
// The processors this process may run on: its affinity mask (taskset, cgroups' cpusets), not every
// processor of the machine, so that thread counts follow what the process is really given.

namespace quindrell {

// At least 1.
unsigned usableCores();

}  // namespace quindrell
