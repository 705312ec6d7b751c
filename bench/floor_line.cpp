/*
 * Builds the line and its path once, widening the path byte by byte, so each append only passes on
 * stored buffers.
 */
#include "floor_line.h"

#include <utility>

#include "platform/platform.h"

namespace bench {

FloorLine::FloorLine(const std::string& path, std::string text)
    : path_(path.begin(), path.end()), text_(std::move(text)) {}

void FloorLine::Append() const {
  platform::AppendToFile(path_.c_str(), text_.data(), text_.size());
}

void FloorLine::Remove() const { platform::DeleteFile(path_.c_str()); }

}  // namespace bench
