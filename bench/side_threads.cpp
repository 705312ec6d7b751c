/*
 * Charges threads to one of the two compared sides through a fixed table of CPU clocks under one
 * mutex. A joining thread takes a slot, and its thread-local membership moves the last clock
 * reading into a per-side total when the thread ends, so CpuNs() adds that total to the clocks
 * still live. The pthread_create() at the end looks at the call stack and, for callers in the
 * library, starts the thread through a wrapper that joins before running the real start routine.
 */
#include "side_threads.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>

#include "allocation_counter.h"
#include "sensordata_quillmere.h"

namespace bench::threads {
namespace {

constexpr size_t kSlots = 64;
constexpr int kFramesLooked = 16;

struct Slot {
  bool used = false;
  Side side = Side::kFloor;
  clockid_t clock{};
};

std::mutex g_mutex;
std::array<Slot, kSlots> g_slots;
uint64_t g_endedNs[2] = {};

uint64_t& EndedNs(Side side) { return g_endedNs[side == Side::kLibrary ? 1 : 0]; }

uint64_t Read(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000000000 + static_cast<uint64_t>(now.tv_nsec);
}

// Leaves the registry when its thread ends, handing on the thread's CPU time.
class Membership {
 public:
  // Meant for one call per thread: a second would take another slot and leave the first marked as
  // used. If all 64 are taken, slot_ stays null and the thread's CPU time is left out of CpuNs().
  void Enter(Side side) {
    clockid_t clock{};
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (size_t i = 0; i < kSlots; ++i) {
      if (g_slots[i].used) continue;
      g_slots[i] = {true, side, clock};
      slot_ = &g_slots[i];
      return;
    }
  }
  ~Membership() {
    if (slot_ == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Adding the time and freeing the slot under one lock means CpuNs() sees the thread either in
    // its slot or in the total, not in both.
    EndedNs(slot_->side) += Read(slot_->clock);
    slot_->used = false;
  }

 private:
  Slot* slot_ = nullptr;
};

thread_local Membership t_membership;

bool InLibrary(void* address) {
  // The library is recognised by the load address of the object that holds `initial`, looked up
  // once.
  static const void* const library = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&initial), &info) != 0 ? info.dli_fbase : nullptr;
  }();
  Dl_info info{};
  return library != nullptr && dladdr(address, &info) != 0 && info.dli_fbase == library;
}

// Whether the library's code asked for the thread, directly or through the
// C++ run time.
bool CalledFromLibrary() {
  void* frames[kFramesLooked];
  const int depth = backtrace(frames, kFramesLooked);
  // Frame 0 is this function. Frames of the C++ run time do not match, so the search goes on
  // outwards to their caller, up to kFramesLooked frames.
  for (int i = 1; i < depth; ++i) {
    if (InLibrary(frames[i])) return true;
  }
  return false;
}

struct Launch {
  void* (*start)(void*);
  void* argument;
};

void* StartLibraryThread(void* record) {
  Launch launch{};
  {
    // Freed before the start routine runs, since that may end the thread without returning here.
    // The scope keeps this bookkeeping out of the allocation count.
    const allocations::Uncounted ours;
    auto* owned = static_cast<Launch*>(record);
    launch = *owned;
    delete owned;
  }
  Join(Side::kLibrary);
  return launch.start(launch.argument);
}

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFunction CLibraryCreate() {
  // RTLD_NEXT skips the definition in this executable; calling pthread_create() by name would come
  // back to it.
  static const auto function = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
  return function;
}

}  // namespace

void Join(Side side) {
  // The membership first: registering its destructor may allocate.
  t_membership.Enter(side);
  allocations::CountCallingThreadFor(side);
}

uint64_t CpuNs(Side side) {
  // Holding the lock keeps a listed thread from getting past its membership's destructor, so its
  // clock is still valid when read.
  std::lock_guard<std::mutex> lock(g_mutex);
  uint64_t total = EndedNs(side);
  for (const Slot& slot : g_slots) {
    if (slot.used && slot.side == side) total += Read(slot.clock);
  }
  return total;
}

size_t Running(Side side) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t running = 0;
  for (const Slot& slot : g_slots) running += slot.used && slot.side == side ? 1 : 0;
  return running;
}

}  // namespace bench::threads

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  using namespace bench::threads;
  if (!CalledFromLibrary()) return CLibraryCreate()(thread, attributes, start, argument);
  Launch* launch = nullptr;
  {
    const bench::allocations::Uncounted ours;
    launch = new (std::nothrow) Launch{start, argument};
  }
  if (launch == nullptr) return EAGAIN;
  const int result = CLibraryCreate()(thread, attributes, StartLibraryThread, launch);
  // On success the new thread owns and deletes the record; on failure it never runs, so the record
  // is deleted here.
  if (result != 0) {
    const bench::allocations::Uncounted ours;
    delete launch;
  }
  return result;
}
