// A seam for the fuzz targets: one more implementation of platform.h, in which nothing touches the
// system. Reads and writes go to handlers the target sets, threads are recorded and never run,
// sleeps only move a clock that the target owns, and files are sizes in memory. Everything runs on
// the fuzzing thread, so a run is deterministic.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace scripted {

// ReadPipe and WritePipe on any pipe: the result, as the seam's contract has it.
using ReadHandler = std::function<uint32_t(uint8_t* buffer, uint32_t capacity, uint32_t* read)>;
using WriteHandler = std::function<uint32_t(const uint8_t* data, uint32_t length)>;
// Each AppendToFile: the path and the bytes.
using AppendHandler =
    std::function<void(const std::wstring& path, const char* data, size_t length)>;

void SetReadHandler(ReadHandler handler);
void SetWriteHandler(WriteHandler handler);
void SetAppendHandler(AppendHandler handler);

// A UsbHandle that the scripted pipes accept.
platform::UsbHandle Usb();

// The performance counter, in nanoseconds. SleepMs moves it too.
int64_t Now();
void Advance(int64_t nanoseconds);

// Threads started since the last Reset; none of them ever ran.
unsigned ThreadsStarted();

// Clears handlers, threads, files and the clock's steps (the clock never goes back).
void Reset();

}  // namespace scripted
