#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "output.h"
#include "sensordata_quillmere.h"
#include "session.h"
#include "system.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

struct BlobExport {
  const char* label;
  const char* key;
  int(SDQ_CALL* read)(int32_t* size, uint8_t* buffer);
};

// A value other than CameraCalibration gets the SDK configuration.
BlobExport ExportFor(Blob blob) {
  if (blob == Blob::CameraCalibration) {
    return {"tracking-camera calibration", "calibration", &get_tracking_camera_calibration};
  }
  return {"SDK configuration", "sdk", &get_sdk_config};
}

// The library reads a blob from its start in one call and reports no
// progress, so a progress bar needs reads of growing prefixes. Doubling them
// keeps the traffic within twice the blob.
std::vector<int32_t> ReadSizes(int32_t total, bool progressive) {
  constexpr int32_t kFirstRead = 1024;
  std::vector<int32_t> sizes;
  if (total <= 0) return sizes;
  if (progressive) {
    // For 5000 bytes the sizes are 1024, 2048 and 5000, 8072 bytes in all. Comparing with half the
    // total also keeps the doubling from overflowing.
    for (int32_t size = kFirstRead; size <= total / 2; size *= 2) {
      sizes.push_back(size);
    }
  }
  sizes.push_back(total);
  return sizes;
}

void DrawProgress(int32_t done, int32_t total) {
  constexpr int kWidth = 40;
  // Widened before multiplying, since done * 40 would overflow an int beyond about 53 million
  // bytes. The total must not be 0, which the caller ensures.
  const int filled = static_cast<int>(static_cast<long long>(done) * kWidth / total);
  std::fprintf(stderr, "\r[%s%s] %3lld%%  %d/%d bytes", std::string(filled, '#').c_str(),
               std::string(kWidth - filled, '.').c_str(),
               static_cast<long long>(done) * 100 / total, done, total);
  std::fflush(stderr);
}

// 0 when written, otherwise the errno of what failed.
int WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = Out();
  if (!path.empty()) {
    file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return errno;
  } else {
#ifdef _WIN32
    // In text mode Windows would write each LF byte of the blob as CR LF.
    _setmode(_fileno(file), _O_BINARY);
#endif
  }
  errno = 0;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int error = written ? 0 : errno;
  // Buffered bytes may fail to reach the disk as late as the flush or close, so that result counts
  // too, but an earlier error is kept. Standard output is flushed and left open.
  if ((path.empty() ? std::fflush(file) : std::fclose(file)) != 0 && error == 0) error = errno;
  // A short write that set no errno.
  return error == 0 && !written ? EIO : error;
}

}  // namespace

int RunConfig(const GlobalOptions& global, const ConfigOptions& options) {
  if (global.json && options.outputPath.empty()) {
    return Fail(global, kExitUsage, "--json needs -o FILE: standard output would carry the blob");
  }
  if (options.outputPath.empty() && sys::IsTerminal(Out())) {
    return Fail(global, kExitUsage,
                "the blob is binary: give -o FILE, or redirect standard output");
  }
  const BlobExport blob = ExportFor(options.blob);
  Session session(global);
  if (!session.open()) return session.ReportOpeningFailure();

  int32_t total = 0;
  if (!session.Run([&] { return blob.read(&total, nullptr) == 0; })) {
    return session.ReportCommandFailure(std::string("the size query of the ") + blob.label);
  }
  if (total < 0) return Fail(global, kExitFailure, std::string("the device has no ") + blob.label);

  std::vector<uint8_t> bytes(static_cast<size_t>(total));
  const bool progress = total > 0 && sys::IsTerminal(stderr);
  if (progress) DrawProgress(0, total);
  for (const int32_t size : ReadSizes(total, progress)) {
    int32_t wanted = size;
    if (!session.Run([&] { return blob.read(&wanted, bytes.data()) == 0; })) {
      if (progress) std::fputc('\n', stderr);
      return session.ReportCommandFailure(std::string("the read of the ") + blob.label);
    }
    if (progress) DrawProgress(size, total);
  }
  if (progress) std::fputc('\n', stderr);

  const std::string destination =
      options.outputPath.empty() ? std::string("standard output") : options.outputPath;
  if (const int error = WriteBytes(options.outputPath, bytes); error != 0) {
    return Fail(global, kExitFailure,
                "could not write " + destination + ": " + std::strerror(error));
  }
  if (global.json) {
    PrintJson(Json{{"blob", blob.key}, {"bytes", total}, {"file", destination}});
  } else {
    // Beside a blob on standard output, the note goes to standard error.
    std::fprintf(options.outputPath.empty() ? stderr : Out(), "wrote %d bytes of the %s to %s\n",
                 total, blob.label, destination.c_str());
  }
  return kExitOk;
}
