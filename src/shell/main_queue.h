#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace halvora::shell {

// The main thread's task queue and exit state, shared by the backends.
// Intake stops at the exit request; tasks queued before it still run; what
// is left when the loop stops is dropped, which ends any RunOnMain wait
// with an error instead of a hang.
class MainQueue {
 public:
  using Task = std::function<void()>;

  MainQueue() : main_thread_(std::this_thread::get_id()) {}

  // Queues `task`; false, dropping it, once exit was requested. Sets
  // `*was_empty` to whether the queue was empty, for backends that schedule
  // one wake-up per batch.
  bool Post(Task task, bool* was_empty = nullptr);
  // Runs queued tasks, including those they queue, until none is left.
  std::size_t RunAll();
  // Waits for a task or the exit request; runs the task. False once exit
  // was requested and nothing is left to run.
  bool RunNextOrWait();
  // The first request's status wins. False once the loop has stopped.
  bool RequestExit(int status);
  [[nodiscard]] bool exit_requested() const;
  // Marks the loop stopped, drops what is left and returns the status.
  int Stop();

  void SetMainThread();
  [[nodiscard]] bool IsMainThread() const;

 private:
  // Takes the next task, if any.
  std::optional<Task> Take();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::optional<int> exit_status_;
  bool stopped_ = false;
  std::thread::id main_thread_;
};

}  // namespace halvora::shell
