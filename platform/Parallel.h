#pragma once
// Work split in parts over the cores the process may use.

#include <functional>

// The cores this process may run on (its affinity, not the machine's
// count), at most 8: past that the listing and the sorts gain nothing.
unsigned UsableCores();
// Runs Work(Part) for Part in 0..Parts-1, on threads where it can, and
// returns when all are done.
void RunParts(unsigned Parts, const std::function<void(unsigned)>& Work);
