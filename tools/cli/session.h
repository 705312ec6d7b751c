// The device opened for the lifetime of one command.
#pragma once

#include "commands.h"
#include "sensordata_quillmere.h"

class Session {
 public:
  explicit Session(const GlobalOptions& global)
      : open_(initial(global.protocol, global.log ? 1 : 0) == 0) {}
  // Also after a failed initial(), which may leave part of the device open.
  ~Session() { release(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool open() const { return open_; }

 private:
  bool open_;
};
