/*
 * Parses each frame, builds its line of text without the lock, then writes it whole under the
 * mutex, so lines from concurrent calls do not mix.
 */
#include "emulator/transfer_record.h"

#include <cerrno>
#include <system_error>

#include "emulator/frames.h"

namespace emulator {
namespace {

void AppendHex(std::string* line, const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    *line += kDigits[bytes[i] >> 4];
    *line += kDigits[bytes[i] & 0x0F];
  }
}

}  // namespace

TransferRecord::TransferRecord(const std::string& path, Framing framing)
    : framing_(framing), file_(std::fopen(path.c_str(), "wb")) {
  // After a throw here the destructor does not run, so fclose is not handed a null pointer.
  if (file_ == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot write " + path);
  }
}

TransferRecord::~TransferRecord() { std::fclose(file_); }

void TransferRecord::Add(const uint8_t* frame, size_t length) {
  std::string line;
  // Command 5 with payload bytes 0A FF gives "command 5 0aff".
  if (const std::optional<Request> request = ParseOutFrame(framing_, frame, length)) {
    line = "command " + std::to_string(request->command);
    if (!request->payload.empty()) line += ' ';
    AppendHex(&line, request->payload.data(), request->payload.size());
  } else {
    line = "transfer ";
    AppendHex(&line, frame, length);
  }
  line += '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  std::fputs(line.c_str(), file_);
  // Flushed per line, so a reader sees it while the emulator still runs.
  std::fflush(file_);
}

}  // namespace emulator
