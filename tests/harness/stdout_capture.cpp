/*
 * Captures standard output in a file and reads the whole file back for each query, Count and
 * WaitFor both going through Text().
 */
#include "harness/stdout_capture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

namespace harness {

StdoutCapture::StdoutCapture(std::filesystem::path file) : file_(std::move(file)) {
  redirect_.emplace(file_);
}

std::string StdoutCapture::Text() const {
  std::fflush(stdout);
  std::ifstream in(file_, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t StdoutCapture::Count(const std::string& text) const {
  const std::string captured = Text();
  size_t count = 0;
  // Matches do not overlap: "aa" is counted once in "aaa". `text` must not be empty, since the
  // search advances by its length.
  for (size_t at = captured.find(text); at != std::string::npos;
       at = captured.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

bool StdoutCapture::WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return Text().find(text) != std::string::npos; }, timeout);
}

void StdoutCapture::Stop() { redirect_.reset(); }

}  // namespace harness
