// sdq-soak: a host on the public header alone, run for as long as asked against sdq-emulator in a
// process of its own at 1 kHz poses and 1 kHz IMU samples. Four host threads call every export
// but stop, release and initial over and over; the main thread reopens the device, silences its
// stream until the watchdog fires, and unplugs it until it comes back. Once a minute and at the
// end it prints the samples sent and delivered while the device was open, the calls and the
// slowest, the process's memory, descriptors and threads, and the log's size. It exits non-zero on
// any sample lost, duplicated or reordered while the device was open, any call that failed while
// the device was there, any call longer than the library promises for its transactions, a wrong
// answer, a fault that did not have its effect, or growth of memory, descriptors or threads.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "emulator_process.h"
#include "host_calls.h"
#include "log_follower.h"
#include "process_figures.h"
#include "sample_sequence.h"
#include "sensordata_quillmere.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kEventPeriod(10);
constexpr seconds kFaultEffect(15);  // a generous bound for a fault to show
constexpr int kHostThreads = 4;
// Those that may send commands at once: the host threads, the main thread and the restart.
constexpr unsigned kCallers = kHostThreads + 2;
constexpr uint64_t kMemorySlack = uint64_t{16} << 20;
constexpr int32_t kUnpluggedCount = -1167;

SampleSequence poses;
SampleSequence imu;
std::atomic<bool> unplugNoticed{false};
std::atomic<uint64_t> errorNotices{0};

uint32_t Le32(const void* at) {
  const auto* bytes = static_cast<const uint8_t*>(at);
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void PoseArrived(int32_t count, const float* pose, const float* /*position*/,
                 const float (* /*vectors*/)[3], double /*deviceTime*/, double /*hostTime*/,
                 void* /*userData*/) {
  if (count < 0) {
    errorNotices.fetch_add(1);
    if (count == kUnpluggedCount) unplugNoticed = true;
    return;
  }
  poses.Deliver(Le32(reinterpret_cast<const uint8_t*>(pose) + 28));
}

void ImuArrived(uint32_t /*count*/, const uint8_t* data1, const uint8_t* /*data2*/,
                const void* /*data3*/, double /*scalar*/, double /*deviceTime*/,
                double /*hostTime*/, void* /*userData*/) {
  imu.Deliver(Le32(data1));
}

bool WaitUntil(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return done();
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

std::string Directory(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

std::string ExecutableDirectory() {
  char path[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? Directory(std::string(path, static_cast<size_t>(length))) : "./";
}

double Mib(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

class Soak {
 public:
  Soak(const std::string& emulatorPath, const std::string& deviceDirectory)
      : emulator_(emulatorPath, {"--dir", deviceDirectory, "--protocol", "1.2", "--pose-hz", "1000",
                                 "--imu-hz", "1000"}),
        calls_(&PoseArrived, &ImuArrived, kCallers),
        logPath_(ExecutableDirectory() + "log_SensorData.txt"),
        oldLogPath_(ExecutableDirectory() + "log_SensorData.old.txt"),
        watchdog_(logPath_, oldLogPath_, "Pose data stopped, need to restart VR Mode") {}

  bool Run(double minutes) {
    register_pose_callback(&PoseArrived, nullptr);
    register_imu_callback(&ImuArrived, nullptr);
    if (Open() != 0 || Start() != 0) {
      Fail("the first opening failed");
      return false;
    }
    std::vector<std::thread> hosts;
    hosts.reserve(kHostThreads);
    for (int index = 0; index < kHostThreads; ++index) {
      hosts.emplace_back([this, index] { Host(index); });
    }
    began_ = Clock::now();
    const auto end = began_ + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(minutes * 60));
    auto nextEvent = began_ + kEventPeriod;
    auto nextReport = began_ + seconds(60);
    for (unsigned event = 0; Clock::now() < end;) {
      const auto now = Clock::now();
      if (now >= nextEvent) {
        Event(event++);
        nextEvent += kEventPeriod;
      } else if (now >= nextReport) {
        Report("minute " + std::to_string(++minute_));
        nextReport += seconds(60);
      } else {
        std::this_thread::sleep_for(milliseconds(50));
      }
    }
    {
      const Quiet quiet(this);
      final_ = CurrentProcessFigures();
    }
    done_ = true;
    for (std::thread& host : hosts) host.join();
    Stop();
    Release();
    Report("end");
    return Verdict();
  }

 private:
  void Host(int index) {
    for (auto turn = static_cast<unsigned>(index); !done_; ++turn) {
      // The lock prefers readers: a host that takes it again at once would starve the main thread.
      while (quietWanted_.load()) std::this_thread::sleep_for(milliseconds(1));
      std::shared_lock<std::shared_mutex> open(hostsMayCall_);
      calls_.Call(turn % HostCalls::kKinds);
    }
  }

  // The host threads between two calls, for as long as it lives.
  class Quiet {
   public:
    explicit Quiet(Soak* soak) : soak_(soak) {
      soak_->quietWanted_ = true;
      soak_->hostsMayCall_.lock();
    }
    ~Quiet() {
      soak_->hostsMayCall_.unlock();
      soak_->quietWanted_ = false;
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

   private:
    Soak* soak_;
  };

  void Event(unsigned event) {
    switch (event % 4) {
      case 1:
        Silence();
        break;
      case 3:
        Unplug();
        break;
      default:
        Reopen();
        break;
    }
  }

  // Under the lock the host threads wait in, so nothing is in flight: every sample sent before
  // the stop's answer is delivered before it, and the next start goes on with the next number.
  void Reopen() {
    const Quiet quiet(this);
    if (Stop() != 0) Fail("stop failed");
    Release();
    if (Open() != 0) Fail("initial failed");
    if (Start() != 0) Fail("start failed");
    ++reopenings_;
    // The quiet point: the reader, the host threads, nothing else.
    const ProcessFigures figures = CurrentProcessFigures();
    if (Clock::now() - began_ < seconds(60) || !baseline_) baseline_ = figures;
  }

  // The host threads wait too: any answer to a command would end the time-out streak.
  void Silence() {
    const Quiet quiet(this);
    const uint64_t fired = watchdog_.Poll();
    emulator_.Silence();
    ++silences_;
    if (!WaitUntil([&] { return watchdog_.Poll() > fired; }, kFaultEffect)) {
      Fail("a silence did not fire the watchdog");
    }
    const uint64_t delivered = poses.delivered();
    if (!WaitUntil([&] { return poses.delivered() > delivered; }, kFaultEffect)) {
      Fail("the stream did not come back after a silence");
    }
  }

  // Samples still on their way when the cable goes are gone with it; the new device numbers from
  // 0 again.
  void Unplug() {
    unplugNoticed = false;
    calls_.BeginOutage();
    emulator_.Unplug();
    ++unplugs_;
    if (!WaitUntil([] { return unplugNoticed.load(); }, kFaultEffect)) {
      Fail("an unplug was not reported");
    }
    Release();
    const Quiet quiet(this);
    poses.NewDevice();
    imu.NewDevice();
    const bool back = WaitUntil([this] { return Open() == 0; }, kFaultEffect);
    calls_.EndOutage();
    if (!back) {
      Fail("the device did not come back after an unplug");
      return;
    }
    if (Start() != 0) Fail("start failed after an unplug");
  }

  // The main thread's calls, timed like the host threads'.
  template <typename Call>
  int Timed(const char* name, Call call) {
    const auto began = Clock::now();
    const int result = call();
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began);
    ++controlCalls_;
    // Each waits for at most one transaction of every other caller, or its closing does.
    if (took > CallPromise(1, kCallers)) ++controlOverdue_;
    if (static_cast<uint64_t>(took.count()) > controlSlowestUs_) {
      controlSlowestUs_ = static_cast<uint64_t>(took.count());
      controlSlowestName_ = name;
    }
    return result;
  }
  int Open() {
    return Timed("initial", [] { return initial(SDQ_PROTOCOL_1_2, 1); });
  }
  int Start() {
    return Timed("start", [] { return start(); });
  }
  int Stop() {
    return Timed("stop", [] { return stop(); });
  }
  int Release() {
    return Timed("release", [] { return release(); });
  }

  void Report(const std::string& when) {
    const char* slowestName = nullptr;
    uint64_t slowest = calls_.slowestUs(&slowestName);
    if (controlSlowestUs_ > slowest) {
      slowest = controlSlowestUs_;
      slowestName = controlSlowestName_;
    }
    const ProcessFigures figures = CurrentProcessFigures();
    std::printf(
        "%s: poses sent %llu delivered %llu lost %llu disordered %llu | imu sent %llu delivered "
        "%llu lost %llu disordered %llu | calls %llu failed %llu (while up %llu) wrong %llu "
        "slowest "
        "%.1f ms (%s) | "
        "reopenings %u silences %u (watchdog %llu) unplugs %u errors %llu | rss %.1f MiB fds %u "
        "threads %u | log %.1f MiB + old %.1f MiB\n",
        when.c_str(), Count(poses.sent()), Count(poses.delivered()), Count(poses.lost()),
        Count(poses.disordered()), Count(imu.sent()), Count(imu.delivered()), Count(imu.lost()),
        Count(imu.disordered()), Count(calls_.calls() + controlCalls_), Count(calls_.failed()),
        Count(calls_.failedWhileUp()), Count(calls_.wrong()), static_cast<double>(slowest) / 1000.0,
        slowestName, reopenings_, silences_, Count(watchdog_.Poll()), unplugs_,
        Count(errorNotices.load()), Mib(figures.rssBytes), figures.descriptors, figures.threads,
        Mib(FileBytes(logPath_)), Mib(FileBytes(oldLogPath_)));
    std::fflush(stdout);
  }

  static unsigned long long Count(uint64_t value) { return value; }

  void Fail(const std::string& why) {
    std::printf("FAULT: %s\n", why.c_str());
    std::fflush(stdout);
    faults_.push_back(why);
  }

  bool Verdict() {
    if (poses.lost() + imu.lost() > 0) Fail("samples lost while the device was open");
    if (poses.disordered() + imu.disordered() > 0) Fail("samples duplicated or reordered");
    if (calls_.wrong() > 0) Fail("calls answered wrongly");
    if (calls_.failedWhileUp() > 0) {
      Fail(std::to_string(calls_.failedWhileUp()) + " calls failed while the device was there");
    }
    if (calls_.overdue() + controlOverdue_ > 0) {
      Fail("a call took longer than the library promises for its transactions");
    }
    if (baseline_) {
      if (final_.descriptors > baseline_->descriptors) Fail("descriptors grew");
      if (final_.threads > baseline_->threads) Fail("threads grew");
      if (final_.rssBytes > baseline_->rssBytes + kMemorySlack) Fail("memory grew");
      std::printf("growth: rss %.1f -> %.1f MiB, fds %u -> %u, threads %u -> %u\n",
                  Mib(baseline_->rssBytes), Mib(final_.rssBytes), baseline_->descriptors,
                  final_.descriptors, baseline_->threads, final_.threads);
    } else {
      Fail("no quiet point was measured");
    }
    std::printf("soak: %s\n", faults_.empty() ? "PASSED" : "FAILED");
    for (const std::string& fault : faults_) std::printf("  %s\n", fault.c_str());
    return faults_.empty();
  }

  EmulatorProcess emulator_;
  HostCalls calls_;
  std::string logPath_;
  std::string oldLogPath_;
  LogFollower watchdog_;
  std::shared_mutex hostsMayCall_;
  std::atomic<bool> quietWanted_{false};
  std::atomic<bool> done_{false};
  Clock::time_point began_;
  unsigned minute_ = 0;
  unsigned reopenings_ = 0;
  unsigned silences_ = 0;
  unsigned unplugs_ = 0;
  uint64_t controlCalls_ = 0;
  uint64_t controlSlowestUs_ = 0;
  uint64_t controlOverdue_ = 0;
  const char* controlSlowestName_ = "none";
  std::optional<ProcessFigures> baseline_;
  ProcessFigures final_;
  std::vector<std::string> faults_;
};

int Run(int argc, char** argv) {
  CLI::App app{"Soak of SensorDataQuillmere against sdq-emulator"};
  std::string emulatorPath;
  std::string deviceDirectory;
  double minutes = 20;
  app.add_option("--emulator", emulatorPath, "sdq-emulator to run")->required();
  app.add_option("--dir", deviceDirectory, "Device directory (default: a new one, removed after)");
  app.add_option("--minutes", minutes, "Minutes to run")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  std::string made;
  if (deviceDirectory.empty()) {
    std::string pattern = std::filesystem::temp_directory_path() / "sdq-soak-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no device directory");
    deviceDirectory = made = pattern;
  }
  setenv("SDQ_DEVICE_DIR", deviceDirectory.c_str(), 1);
  bool passed = false;
  {
    Soak soak(emulatorPath, deviceDirectory);
    passed = soak.Run(minutes);
  }
  if (!made.empty()) std::filesystem::remove_all(made);
  return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "sdq-soak: %s\n", failure.what());
    return 2;
  }
}
