// Threads on POSIX. A handle is a heap record shared by the handle and the
// thread itself: whichever lets go last frees it, so a closed handle of a
// thread that still runs costs nothing and a finished thread's handle can
// still be waited for.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "platform/platform.h"
#include "platform/posix/test_hooks.h"

namespace platform {

struct Thread {
  Thread(ThreadEntry function, void* value) : entry(function), argument(value) {}

  const ThreadEntry entry;
  void* const argument;
  pthread_t id{};
  std::atomic<int> owners{2};  // the handle and the running thread

  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;      // guarded by mutex
  bool released = false;  // joined or detached; guarded by mutex
};

namespace {

std::atomic<bool> failNextStart{false};

void Release(Thread* thread) {
  if (--thread->owners == 0) delete thread;
}

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// A new thread inherits its creator's nice value, and so the reader's raised
// one when the watchdog starts a restart. Windows starts every thread at
// normal priority; here that is the process's own, the main thread's.
void TakeNormalPriority() {
  errno = 0;
  const int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), normal);
}

void* Run(void* record) {
  auto* thread = static_cast<Thread*>(record);
  TakeNormalPriority();
  test::RunHookAt(test::HookPoint::kThreadEntry);
  thread->entry(thread->argument);
  {
    std::lock_guard<std::mutex> lock(thread->mutex);
    thread->done = true;
  }
  thread->ended.notify_all();
  Release(thread);
  return nullptr;
}

}  // namespace

namespace test {
void FailNextThreadStart() { failNextStart = true; }
}  // namespace test

ThreadHandle StartThread(ThreadEntry entry, void* argument) {
  if (failNextStart.exchange(false)) return nullptr;
  auto* thread = new Thread(entry, argument);
  if (pthread_create(&thread->id, nullptr, Run, thread) != 0) {
    delete thread;
    return nullptr;
  }
  test::RunHookAt(test::HookPoint::kThreadStarted);
  return thread;
}

bool WaitThread(ThreadHandle thread, uint32_t timeoutMs) {
  if (thread == nullptr) return false;
  std::unique_lock<std::mutex> lock(thread->mutex);
  auto isDone = [thread] { return thread->done; };
  if (timeoutMs == kInfinite) {
    thread->ended.wait(lock, isDone);
  } else if (!thread->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), isDone)) {
    return false;
  }
  if (!thread->released) {
    thread->released = true;
    lock.unlock();
    pthread_join(thread->id, nullptr);
  }
  return true;
}

void CloseThread(ThreadHandle thread) {
  if (thread == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(thread->mutex);
    if (!thread->released) {
      thread->released = true;
      pthread_detach(thread->id);
    }
  }
  Release(thread);
}

void RaiseCurrentThreadToTimeCritical() {
  // Windows' time-critical level is the top of the normal class, not a
  // real-time class, so the top nice value is its match here; a thread of a
  // real-time policy could starve the machine. Without the right the thread
  // keeps its priority.
  setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), -20);
}

void SleepMs(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
