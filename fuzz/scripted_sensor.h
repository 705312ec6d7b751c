// The sensor object as a successful opening leaves it, on the scripted seam, and the device's side
// of command transactions driven by a script. No reader thread runs: a command target answers each
// write at once, as the reader's hand-off would, so a transaction never waits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "protocol/command_message.h"
#include "script.h"

// Opens the sensor object on the scripted pipes in `version` (0, 1, 2), with no callbacks, the
// watchdog off, raw recording off, an empty response slot and the log on.
void OpenScriptedSensor(int32_t version);

// The frame a request travels in, built from the wire layout of each version.
std::vector<uint8_t> ExpectedFrame(int32_t version, const CommandMessage& request);

using Message = std::array<uint8_t, kCommandMessageSize>;

// One write of the core and what the script made of it.
struct Transaction {
  std::vector<uint8_t> frame;  // as written
  uint32_t writeResult = 0;    // what the write returned
  bool signalled = false;      // the event was set: the slot holds `slot`
  Message slot{};              // the response slot when the transaction read it
};

// Answers every write from the script. Each answer is a kind byte, then its fields:
//   0 the response to the command written: length byte, count byte, that many payload bytes
//   1 the same with a code byte first, instead of the command's complement
//   2 the event set again over the slot as it is (a late or repeated answer)
//   3 no answer: the wait ends as a time-out would
//   4 the write fails: a 32-bit error code
// A script that has ended answers nothing.
class ScriptedDevice {
 public:
  explicit ScriptedDevice(script::Reader& reader);
  ~ScriptedDevice();
  ScriptedDevice(const ScriptedDevice&) = delete;
  ScriptedDevice& operator=(const ScriptedDevice&) = delete;

  // The transactions since the last call, and forgets them.
  std::vector<Transaction> Take();

  // Seed building: the answer fields above.
  static void Respond(script::Writer& out, const std::vector<uint8_t>& payload);
  static void RespondWithCode(script::Writer& out, uint8_t code,
                              const std::vector<uint8_t>& payload);
  static void RespondStale(script::Writer& out);
  static void RespondNothing(script::Writer& out);
  static void FailWrite(script::Writer& out, uint32_t error);

 private:
  uint32_t OnWrite(const uint8_t* data, uint32_t length);

  script::Reader& reader_;
  Message slot_{};
  std::vector<Transaction> transactions_;
};

// Whether the transaction delivered a response to `command`: the write went out, the event was
// set and the slot answers this command.
bool Succeeded(const Transaction& transaction, uint8_t command);

// A command target's whole input: the first byte picks the version (0, 1, 2), the sensor object is
// opened in it, and `call` makes one call after another, answered from the same script, until the
// script ends.
using ScriptedCall =
    std::function<void(script::Reader& in, ScriptedDevice& device, int32_t version)>;
void RunCommandScript(const uint8_t* data, size_t size, const ScriptedCall& call);
