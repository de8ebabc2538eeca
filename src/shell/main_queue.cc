/*
 * A mutex-guarded deque of tasks, an exit status and a stopped flag, shared between threads that
 * post and the main thread that runs. Post adds under the lock and wakes waiters. RunAll and
 * RunNextOrWait pop one task under the lock and run it outside, so a task may post more without
 * deadlock. RequestExit closes intake, and Stop closes everything and drops what is left.
 */
#include "shell/main_queue.h"

namespace halvora::shell {

bool MainQueue::Post(Task task, bool* was_empty) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || exit_status_) return false;
    if (was_empty != nullptr) *was_empty = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
  return true;
}

std::optional<MainQueue::Task> MainQueue::Take() {
  std::lock_guard lock(mutex_);
  if (tasks_.empty()) return std::nullopt;
  Task task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

std::size_t MainQueue::RunAll() {
  std::size_t ran = 0;
  while (auto task = Take()) {
    (*task)();
    ++ran;
  }
  return ran;
}

bool MainQueue::RunNextOrWait() {
  Task task;
  {
    std::unique_lock lock(mutex_);
    // Woken by Post or RequestExit; after the exit request, queued tasks still run one per call
    // until the deque is empty.
    wake_.wait(lock, [this] { return !tasks_.empty() || exit_status_; });
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  task();
  return true;
}

bool MainQueue::RequestExit(int status) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    if (!exit_status_) exit_status_ = status;
  }
  wake_.notify_all();
  return true;
}

bool MainQueue::exit_requested() const {
  std::lock_guard lock(mutex_);
  return exit_status_.has_value();
}

int MainQueue::Stop() {
  // Leftover tasks are destroyed when `dropped` goes out of scope after the lock is released, so a
  // dropped RunOnMain task breaks its promise without the mutex held.
  std::deque<Task> dropped;
  int status;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(tasks_);
    status = exit_status_.value_or(0);
  }
  return status;  // `dropped` goes here, outside the lock
}

void MainQueue::SetMainThread() {
  std::lock_guard lock(mutex_);
  main_thread_ = std::this_thread::get_id();
}

bool MainQueue::IsMainThread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

}  // namespace halvora::shell
