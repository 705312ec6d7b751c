// A registration may stand still halfway, its thread preempted, while the reader delivers at a
// higher priority. The reader must not wait for it: it goes on with the pair registered before,
// and takes the new pair as one once the registration is through.
#include "sensor/callback_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "harness/wait.h"

namespace {

using Callback = void (*)();

void Old() {}
void New() {}

int g_oldUser = 0;
int g_newUser = 0;

// Holds a registration between its callback and its user pointer until released.
struct StandStill {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool enabled = false;
  static inline bool reached = false;
  static inline bool released = false;

  static void Midway() {
    std::unique_lock<std::mutex> lock(mutex);
    if (!enabled) return;
    reached = true;
    changed.notify_all();
    changed.wait(lock, [] { return released; });
  }
  static bool WaitReached() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, harness::kGenerousWait, [] { return reached; });
  }
  static void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
};

TEST(CallbackPairTest, AReaderTakesThePreviousPairWhileARegistrationStandsStillHalfway) {
  CallbackPair<Callback, StandStill> pair;
  pair.Store(&Old, &g_oldUser);
  StandStill::enabled = true;
  std::future<void> registration =
      std::async(std::launch::async, [&] { pair.Store(&New, &g_newUser); });
  ASSERT_TRUE(StandStill::WaitReached());

  void* user = nullptr;
  const Callback during = harness::ReturnsWithin(
      "a load during the registration", harness::kGenerousWait, [&] { return pair.Load(&user); });
  EXPECT_EQ(during, &Old);
  EXPECT_EQ(user, &g_oldUser);
  EXPECT_EQ(pair.LoadCallback(), &Old);

  StandStill::Release();
  registration.get();
  EXPECT_EQ(pair.Load(&user), &New);
  EXPECT_EQ(user, &g_newUser);
}

}  // namespace
