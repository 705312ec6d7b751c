#include "session.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "output.h"
#include "sensordata_quillmere.h"

namespace {

using Clock = std::chrono::steady_clock;

// Tried in this order: most devices speak the newest.
constexpr int kProbeOrder[] = {SDQ_PROTOCOL_1_2, SDQ_PROTOCOL_1_1, SDQ_PROTOCOL_1_0};

// A device answers the VR mode query within a millisecond. Past this bound the probe ends the
// query with release(), which lets it finish for a second more before it cancels it: a version
// without an answer in those two seconds is taken not to be the device's, and costs about that
// much, where the library's own wait is 12 s.
constexpr std::chrono::milliseconds kProbeBound(1000);

enum class Probe {
  Answered,      // open in the version that answered
  AnsweredLate,  // within the closing's grace: the version is right, the device closed
  Failed,        // a wrong answer, or a failure of the transport
  Unanswered,    // no answer before release() ended the wait
};

bool AskVrMode() {
  int mode = -1;
  get_vr_mode(&mode);
  return mode >= 0;
}

// The VR mode query under sdq's own short bound.
Probe AskBriefly() {
  std::promise<bool> asked;
  std::future<bool> answer = asked.get_future();
  std::thread asker([&asked] { asked.set_value(AskVrMode()); });
  const bool inTime = answer.wait_for(kProbeBound) == std::future_status::ready;
  if (!inTime) release();
  asker.join();
  const bool answered = answer.get();
  if (inTime) return answered ? Probe::Answered : Probe::Failed;
  return answered ? Probe::AnsweredLate : Probe::Unanswered;
}

}  // namespace

Session::Session(const GlobalOptions& global) : global_(global) {
  if (global.protocol == kProtocolAuto) {
    FindProtocol();
  } else {
    OpenIn(global.protocol);
  }
}

Session::~Session() { release(); }

bool Session::OpenIn(int protocol) {
  // The mark comes first: the opening's messages are what follows it.
  log_.Mark();
  protocol_ = protocol;
  open_ = initial(protocol, global_.log ? 1 : 0) == 0;
  openingLog_ = log_.MessagesSinceMark();
  return open_;
}

std::optional<Failure> Session::DeviceFault(const std::vector<std::string>& probeLog) const {
  CommandAttempt attempt;
  attempt.what = "the VR mode query";
  attempt.first = true;
  attempt.log = probeLog;
  attempt.openingLog = openingLog_;
  if (!FailedInEveryProtocol(attempt)) return std::nullopt;
  return DiagnoseCommand(global_, attempt);
}

void Session::FindProtocol() {
  std::vector<int> unanswered;
  for (const int protocol : kProbeOrder) {
    // The opening sends no frame: if it fails, it fails in every version.
    if (!OpenIn(protocol)) return;
    log_.Mark();
    const Probe probe = AskBriefly();
    if (probe == Probe::Answered) return;
    if (probe == Probe::AnsweredLate) {
      OpenIn(protocol);
      return;
    }
    const std::vector<std::string> probeLog = log_.MessagesSinceMark();
    if (probe == Probe::Failed) release();
    open_ = false;
    if (std::optional<Failure> fault = DeviceFault(probeLog)) {
      probeFailure_ = fault;
      return;
    }
    if (probe == Probe::Unanswered) unanswered.push_back(protocol);
  }
  // A machine so busy that the right version missed its two seconds: each version that gave
  // no answer gets the library's own 12 s.
  if (!unanswered.empty()) {
    std::fprintf(stderr, "sdq: no protocol version answered within 2 s; waiting up to 12 s\n");
  }
  for (const int protocol : unanswered) {
    if (!OpenIn(protocol)) return;
    if (Run(AskVrMode)) return;
    const std::vector<std::string> queryLog = log_.MessagesSinceMark();
    release();
    open_ = false;
    if (std::optional<Failure> fault = DeviceFault(queryLog)) {
      probeFailure_ = fault;
      return;
    }
  }
  probeFailure_ = Failure{kExitNotAnswering,
                          "the device answers the VR mode query in no protocol version",
                          {"  tried 1.2, 1.1 and 1.0; is it hung? unplug and replug it"}};
}

std::string Session::WhyNoDeviceName() const {
  if (!device().device.empty()) return {};
  return global_.log ? "the library could not write its log" : "the library's log is off";
}

Failure Session::OpeningFailure() const {
  if (probeFailure_) return *probeFailure_;
  return DiagnoseOpening(global_, openingLog_);
}

int Session::ReportOpeningFailure() const { return Report(global_, OpeningFailure()); }

bool Session::Run(const std::function<bool()>& call) {
  log_.Mark();
  const auto begin = Clock::now();
  const bool succeeded = call();
  lastSeconds_ = std::chrono::duration<double>(Clock::now() - begin).count();
  ++commandsRun_;
  return succeeded;
}

Failure Session::CommandFailure(const std::string& what) const {
  CommandAttempt attempt;
  attempt.what = what;
  attempt.first = commandsRun_ == 1;
  attempt.seconds = lastSeconds_;
  attempt.log = log_.MessagesSinceMark();
  attempt.openingLog = openingLog_;
  return DiagnoseCommand(global_, attempt);
}

int Session::ReportCommandFailure(const std::string& what) const {
  return Report(global_, CommandFailure(what));
}
