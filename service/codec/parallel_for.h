// Runs the pieces of one job on a few threads at once: the calling thread and
// up to max_threads - 1 helpers from threads kept for this (one fewer than
// the CPUs the process may use), all done before it returns.
#pragma once

#include <cstddef>
#include <functional>

namespace quillow::service {

// Calls work(i) once for every i below count, in no fixed order. The first
// exception that any call throws is rethrown here after every thread has
// stopped; the pieces not yet started are then skipped.
void parallel_for(std::size_t count, unsigned max_threads,
                  const std::function<void(std::size_t)>& work);

}  // namespace quillow::service
