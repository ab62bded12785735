#pragma once
#include <functional>

// Runs body(begin, end) over [0, count) split into row bands, on a pool of its own plus the calling
// thread. Nested calls (from inside a band) run serially, so image operations can call each other
// freely. Returns when every band is done.
namespace ParallelRows {
void run(int count, const std::function<void(int begin, int end)>& body, int minRowsPerBand = 8);
// How many threads take part at most (pool + caller).
int threadCount();
}
