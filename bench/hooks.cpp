// The C library functions the executable defines itself, each forwarded to the C library's:
// the allocation functions count each side's allocations, pthread_create puts the library's
// threads on its side, and the socket receives stamp the read that carried each sample. A
// host pays nothing for them; in the benchmark both sides pay them alike.
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "instruments.h"
#include "sensordata_quillmere.h"

// The C library's own allocator, under the names it exports for this use.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace bench {
namespace {

int Index(Side side) { return side == Side::kLibrary ? 1 : 0; }

// ---- Allocations ----------------------------------------------------------------------

// One counter per side; a thread that belongs to no side counts nowhere.
std::atomic<uint64_t> g_allocations[2];
thread_local std::atomic<uint64_t>* t_allocations = nullptr;

void NoteAllocation() {
  if (t_allocations != nullptr) t_allocations->fetch_add(1, std::memory_order_relaxed);
}

// ---- Threads --------------------------------------------------------------------------

constexpr size_t kSlots = 64;
constexpr int kFramesLooked = 16;

struct Slot {
  bool used = false;
  Side side = Side::kFloor;
  clockid_t clock{};
  pid_t thread = 0;
};

std::mutex g_threadsMutex;
std::array<Slot, kSlots> g_slots;
uint64_t g_endedCpuNs[2] = {};

// Leaves the registry when its thread ends, handing on the thread's CPU time.
class Membership {
 public:
  void Enter(Side side) {
    clockid_t clock{};
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return;
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    for (Slot& slot : g_slots) {
      if (slot.used) continue;
      slot = {true, side, clock, gettid()};
      slot_ = &slot;
      return;
    }
  }
  ~Membership() {
    if (slot_ == nullptr) return;
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    g_endedCpuNs[Index(slot_->side)] += ClockNs(slot_->clock);
    slot_->used = false;
  }

 private:
  Slot* slot_ = nullptr;
};

thread_local Membership t_membership;

bool InLibrary(void* address) {
  static const void* const library = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&initial), &info) != 0 ? info.dli_fbase : nullptr;
  }();
  Dl_info info{};
  return library != nullptr && dladdr(address, &info) != 0 && info.dli_fbase == library;
}

// Whether the library's code asked for the thread, directly or through the C++ run time.
bool CalledFromLibrary() {
  void* frames[kFramesLooked];
  const int depth = backtrace(frames, kFramesLooked);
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
    const allocations::Uncounted ours;
    auto* owned = static_cast<Launch*>(record);
    launch = *owned;
    delete owned;
  }
  threads::Join(Side::kLibrary);
  return launch.start(launch.argument);
}

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFunction CLibraryCreate() {
  static const auto function = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
  return function;
}

// ---- Reads ----------------------------------------------------------------------------

// The last few samples each thread received, newest last: a host that reads ahead still
// finds the read of each.
constexpr size_t kCarriedKept = 8;

struct Carried {
  frames::SampleKey key;
  uint64_t returnNs = 0;
};

thread_local std::array<Carried, kCarriedKept> t_carried{};
thread_local size_t t_carriedNext = 0;
std::atomic<uint64_t> g_lastResponseNs{0};

// A receive that brought in a pose, an IMU sample or a response is noted with the time it
// returned.
void NoteReceived(const iovec* parts, size_t count, ssize_t result, uint64_t returnNs) {
  if (result <= 0) return;
  const std::optional<frames::SampleKey> carried =
      frames::CarriedBy(parts, count, static_cast<size_t>(result));
  if (!carried) return;
  if (carried->type == frames::kTypeResponse) {
    g_lastResponseNs.store(returnNs, std::memory_order_relaxed);
    return;
  }
  t_carried[t_carriedNext] = {*carried, returnNs};
  t_carriedNext = (t_carriedNext + 1) % kCarriedKept;
}

template <typename Function>
Function CLibrary(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// ---- What the instruments report ----------------------------------------------------------

namespace threads {

void Join(Side side) {
  // The membership first: registering its destructor may allocate.
  t_membership.Enter(side);
  allocations::CountCallingThreadFor(side);
}

uint64_t CpuNs(Side side) {
  std::lock_guard<std::mutex> lock(g_threadsMutex);
  uint64_t total = g_endedCpuNs[Index(side)];
  for (const Slot& slot : g_slots) {
    if (slot.used && slot.side == side) total += ClockNs(slot.clock);
  }
  return total;
}

std::vector<pid_t> Running(Side side) {
  std::vector<pid_t> running;
  std::lock_guard<std::mutex> lock(g_threadsMutex);
  for (const Slot& slot : g_slots) {
    if (slot.used && slot.side == side) running.push_back(slot.thread);
  }
  return running;
}

}  // namespace threads

namespace allocations {

void CountCallingThreadFor(Side side) { t_allocations = &g_allocations[Index(side)]; }

uint64_t Counted(Side side) { return g_allocations[Index(side)].load(std::memory_order_relaxed); }

Uncounted::Uncounted() : saved_(t_allocations) { t_allocations = nullptr; }

Uncounted::~Uncounted() { t_allocations = static_cast<std::atomic<uint64_t>*>(saved_); }

bool HookWorks() {
  uint64_t seen = 0;
  std::thread probe([&seen] {
    std::atomic<uint64_t> counter{0};
    t_allocations = &counter;
    // Through a volatile pointer, so the compiler cannot drop the pair.
    void* (*volatile allocate)(std::size_t) = ::operator new;
    void (*volatile release)(void*) noexcept = ::operator delete;
    release(allocate(16));
    t_allocations = nullptr;
    seen = counter.load();
  });
  probe.join();
  return seen == 1;
}

}  // namespace allocations

namespace reads {

uint64_t CarriedNs(const frames::SampleKey& key) {
  for (size_t i = 1; i <= kCarriedKept; ++i) {
    const Carried& carried = t_carried[(t_carriedNext + kCarriedKept - i) % kCarriedKept];
    if (carried.returnNs != 0 && carried.key == key) return carried.returnNs;
  }
  return 0;
}

uint64_t LastResponseNs() { return g_lastResponseNs.load(std::memory_order_relaxed); }

}  // namespace reads
}  // namespace bench

extern "C" {

void* malloc(size_t size) noexcept {
  bench::NoteAllocation();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  bench::NoteAllocation();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept {
  bench::NoteAllocation();
  return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
  bench::NoteAllocation();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  bench::NoteAllocation();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  bench::NoteAllocation();
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  using namespace bench;
  if (!CalledFromLibrary()) return CLibraryCreate()(thread, attributes, start, argument);
  Launch* launch = nullptr;
  {
    const allocations::Uncounted ours;
    launch = new (std::nothrow) Launch{start, argument};
  }
  if (launch == nullptr) return EAGAIN;
  const int result = CLibraryCreate()(thread, attributes, StartLibraryThread, launch);
  if (result != 0) {
    const allocations::Uncounted ours;
    delete launch;
  }
  return result;
}

ssize_t recvmsg(int fd, msghdr* message, int flags) {
  using Function = ssize_t (*)(int, msghdr*, int);
  static const auto forward = bench::CLibrary<Function>("recvmsg");
  const ssize_t result = forward(fd, message, flags);
  bench::NoteReceived(message->msg_iov, message->msg_iovlen, result, bench::NowNs());
  return result;
}

ssize_t recv(int fd, void* buffer, size_t capacity, int flags) {
  using Function = ssize_t (*)(int, void*, size_t, int);
  static const auto forward = bench::CLibrary<Function>("recv");
  const ssize_t result = forward(fd, buffer, capacity, flags);
  const iovec part{buffer, capacity};
  bench::NoteReceived(&part, 1, result, bench::NowNs());
  return result;
}

ssize_t recvfrom(int fd, void* buffer, size_t capacity, int flags, sockaddr* address,
                 socklen_t* length) {
  using Function = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);
  static const auto forward = bench::CLibrary<Function>("recvfrom");
  const ssize_t result = forward(fd, buffer, capacity, flags, address, length);
  const iovec part{buffer, capacity};
  bench::NoteReceived(&part, 1, result, bench::NowNs());
  return result;
}

}  // extern "C"
