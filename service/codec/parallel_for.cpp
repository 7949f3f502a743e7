#include "parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "service/util/idle_threads.h"
#include "service/util/usable_cpus.h"

namespace quillow::service {
namespace {

// The CPUs this process may run on, read once: threads beyond them would
// only take turns (a service held to two CPUs encodes a piece per CPU).
std::size_t cpu_count() {
  static const std::size_t count = std::max<std::size_t>(1, usable_cpus().size());
  return count;
}

// One call's pieces, shared with the helpers that join it. A helper that
// comes after the caller has finished leaves at once: what the pieces point
// at lives in the caller's frame.
struct Call {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* work = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::condition_variable helpers_left;
  std::exception_ptr error;
  std::size_t helping = 0;
  bool closed = false;

  void take_pieces() {
    for (std::size_t i = next++; i < count && !failed; i = next++) {
      try {
        (*work)(i);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  }
  void help() {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      ++helping;
    }
    take_pieces();
    std::lock_guard lock(mutex);
    if (--helping == 0) helpers_left.notify_all();
  }
  // After the caller's own pieces: no helper joins from now on, and those
  // still working are waited for.
  void close() {
    std::unique_lock lock(mutex);
    closed = true;
    helpers_left.wait(lock, [this] { return helping == 0; });
  }
};

// Threads kept for the pieces of every call, one fewer than the CPUs: a new
// thread for each large image cost its clone, its stack and a fresh malloc
// arena's page faults every time. When they are all busy, a caller does its
// pieces itself, so the pieces of many images never take more than the CPUs.
class Helpers {
 public:
  static Helpers& shared() {
    static Helpers helpers(cpu_count() - 1);
    return helpers;
  }
  ~Helpers() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      idle.wake_all();
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::size_t size() const { return threads.size(); }
  void offer(const std::shared_ptr<Call>& call, std::size_t helpers) {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < helpers; ++i) {
      calls.push_back(call);
      idle.wake_newest();
    }
  }

 private:
  explicit Helpers(std::size_t count) {
    try {
      for (std::size_t i = 0; i < count; ++i) threads.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      // No more threads to be had: the callers do more pieces themselves.
    }
  }
  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      idle.wait(lock, [this] { return stopping || !calls.empty(); });
      if (stopping) return;
      std::shared_ptr<Call> call = std::move(calls.front());
      calls.pop_front();
      lock.unlock();
      call->help();
      call.reset();
      lock.lock();
    }
  }

  std::mutex mutex;
  IdleThreads idle;
  std::deque<std::shared_ptr<Call>> calls;  // one entry per helper asked for
  bool stopping = false;
  std::vector<std::thread> threads;
};

}  // namespace

void parallel_for(std::size_t count, unsigned max_threads,
                  const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  auto call = std::make_shared<Call>();
  call->count = count;
  call->work = &work;
  Helpers& helpers = Helpers::shared();
  const std::size_t wanted = std::min(count, std::size_t{std::max(1u, max_threads)}) - 1;
  if (wanted > 0) helpers.offer(call, std::min(wanted, helpers.size()));
  call->take_pieces();
  call->close();
  if (call->error) std::rethrow_exception(call->error);
}

}  // namespace quillow::service
