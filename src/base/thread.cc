/*
 * Starts a named pthread with a stack size chosen by the caller, runs a job on it and blocks until
 * the job ends. A heap-allocated Start carries the name and job across pthread_create. The caller
 * keeps it until creation succeeds; after that, Trampoline's unique_ptr frees it once the job
 * returns.
 */
#include "base/thread.h"

#include <pthread.h>

#include <memory>

namespace halvora {
namespace {

struct Start {
  std::string name;
  std::function<void()> job;
};

void* Trampoline(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Linux limits thread names to 15 bytes plus the terminator.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->job();
  return nullptr;
}

}  // namespace

Result<void> RunOnNewThread(const std::string& name, std::size_t stack_bytes,
                            std::function<void()> job) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return Fail(Error::FromErrno(rc));
  // std::thread cannot choose its stack size; pthreads can.
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return Fail(Error::FromErrno(rc));
  }
  auto start = std::make_unique<Start>(Start{name, std::move(job)});
  pthread_t thread;
  rc = pthread_create(&thread, &attr, Trampoline, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return Fail(Error::FromErrno(rc));
  start.release();  // the thread owns it now
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace halvora
