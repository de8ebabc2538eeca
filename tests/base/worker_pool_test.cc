/*
 * Exercises the life cycle of WorkerPool. Shutdown runs every queued task before returning and
 * makes later Post calls return false. A one-thread pool runs tasks first in, first out and
 * accepts tasks posted from its own tasks. IsWorkerThread tells pool threads apart from the
 * calling thread.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/worker_pool.h"

namespace halvora {
namespace {

TEST(WorkerPoolTest, ShutdownRunsEveryQueuedTaskThenRefusesMore) {
  std::atomic<int> ran = 0;
  WorkerPool pool(3);
  EXPECT_EQ(pool.thread_count(), 3u);
  // The 1000 tasks are spread over three threads, so the only shared state is the atomic counter.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(pool.Post([&] { ran.fetch_add(1); }));
  }
  // The count is checked right after Shutdown with no waiting, so this fails unless Shutdown
  // drains the queue before it returns.
  pool.Shutdown();
  EXPECT_EQ(ran.load(), 1000);
  EXPECT_FALSE(pool.Post([&] { ran.fetch_add(1); }));
  pool.Shutdown();  // idempotent
  EXPECT_EQ(ran.load(), 1000);
}

TEST(WorkerPoolTest, OneThreadRunsTasksInOrderAndTasksMayPostTasks) {
  std::mutex m;
  std::condition_variable done;
  std::vector<int> order;
  WorkerPool pool(1);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.Post([&, i] {
      std::lock_guard lock(m);
      order.push_back(i);
      if (i == 4) {
        // Task 4 holds m while it posts. The inner task cannot take m until task 4 returns,
        // because the single thread is still busy, so this cannot deadlock.
        EXPECT_TRUE(pool.Post([&] {
          std::lock_guard inner(m);
          order.push_back(5);
          done.notify_one();
        }));
      }
    }));
  }
  std::unique_lock lock(m);
  // The predicate also covers the case where all six tasks finished before this thread took m, so
  // no notification is awaited.
  done.wait(lock, [&] { return order.size() == 6; });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(WorkerPoolTest, KnowsItsOwnThreads) {
  WorkerPool pool(2);
  std::atomic<bool> inside = false;
  ASSERT_TRUE(pool.Post([&] { inside = pool.IsWorkerThread(); }));
  // Shutdown comes first so that the task has run before inside is read.
  pool.Shutdown();
  EXPECT_TRUE(inside.load());
  EXPECT_FALSE(pool.IsWorkerThread());
}

}  // namespace
}  // namespace halvora
