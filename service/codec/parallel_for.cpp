#include "parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quillow::service {
namespace {

// Joins the helpers on every path, also when starting one of them failed.
class Helpers {
 public:
  ~Helpers() {
    for (std::thread& thread : threads) thread.join();
  }
  std::vector<std::thread> threads;
};

}  // namespace

void parallel_for(std::size_t count, unsigned max_threads,
                  const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  auto take_pieces = [&] {
    for (std::size_t i = next++; i < count && !failed; i = next++) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  {
    Helpers helpers;
    const std::size_t helper_count = std::min<std::size_t>(count, std::max(1u, max_threads)) - 1;
    try {
      for (std::size_t i = 0; i < helper_count; ++i) helpers.threads.emplace_back(take_pieces);
    } catch (const std::system_error&) {
      // No more threads to be had: the ones running and this one do the rest.
    }
    take_pieces();
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace quillow::service
