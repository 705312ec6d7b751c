// Admits command transactions only while the reader that stores their answers
// runs. A transaction that wrote a frame must be able to wait for its answer:
// otherwise the device carries out a command the host is told has failed.
// The opening opens the gate once its reader runs; the closing shuts it
// before anything else and lets the transaction in flight end first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CommandGate {
 public:
  void Open();
  // Shuts the gate and waits up to `timeoutMs` for the transaction in flight,
  // if any. True once none is in flight.
  bool Shut(uint32_t timeoutMs);
  bool WaitIdle(uint32_t timeoutMs);

  // A transaction, on the thread that holds the command lock: Enter() before
  // its write, false when the gate is shut; Leave() once it has ended.
  bool Enter();
  void Leave();

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  bool open_ = false;      // guarded by mutex_
  bool inFlight_ = false;  // guarded by mutex_
};
