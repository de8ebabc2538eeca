#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvora {

// A fixed set of threads taking tasks from one FIFO queue. Tasks run in the
// order posted when the pool has one thread; with more, they start in order
// and may finish in any order.
//
// Shutdown stops intake, lets the threads finish every task already queued,
// and joins them. A task may post further tasks while the pool runs; once
// shutdown has begun such posts are refused.
class WorkerPool {
 public:
  using Task = std::function<void()>;

  // `threads` of 0 is taken as 1. `name` names the threads (as seen in a
  // debugger or `top -H`), cut to the 15 characters the kernel keeps.
  explicit WorkerPool(std::size_t threads, std::string name = "worker");
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`. Returns false, dropping the task, once shutdown began.
  [[nodiscard]] bool Post(Task task);

  // Waits for queued and running tasks to finish, then joins the threads.
  // Idempotent. Must not be called from one of the pool's own threads.
  void Shutdown();

  [[nodiscard]] std::size_t thread_count() const { return threads_.size(); }
  // True when called from one of this pool's threads.
  [[nodiscard]] bool IsWorkerThread() const;

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace halvora
