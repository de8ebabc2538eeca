/*
 * Runs queued tasks on a fixed set of threads. Post appends under the mutex and wakes one thread,
 * and each thread's Loop pops tasks and runs them. Shutdown sets stopping_, wakes every thread and
 * joins each one once the queue is drained.
 */
#include "base/worker_pool.h"

#include <pthread.h>

#include <algorithm>

namespace halvora {

WorkerPool::WorkerPool(std::size_t threads, std::string name) {
  const std::string thread_name = name.substr(0, 15);
  threads_.reserve(std::max<std::size_t>(threads, 1));
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    threads_.emplace_back([this, thread_name] {
      pthread_setname_np(pthread_self(), thread_name.c_str());
      Loop();
    });
  }
}

WorkerPool::~WorkerPool() { Shutdown(); }

bool WorkerPool::Post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    // A repeated call after the threads were joined returns here.
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

bool WorkerPool::IsWorkerThread() const {
  const auto self = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(),
                     [&](const std::thread& t) { return t.get_id() == self; });
}

void WorkerPool::Loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Drain the queue before honouring shutdown: nothing posted is lost.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so Post and the other workers carry on meanwhile, and a task may
    // itself Post.
    task();
  }
}

}  // namespace halvora
