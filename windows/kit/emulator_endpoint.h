// Where the emulator kit finds sdq-emulator: a port of 127.0.0.1, from
// SDQ_EMULATOR_PORT or, without it, the emulator's default port. The device
// it presents stands as a file in the user's temporary directory, named
// after that port.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kit {

inline constexpr char kPortVariable[] = "SDQ_EMULATOR_PORT";
// How long an emulator has to accept a connection: it runs on this machine.
inline constexpr std::chrono::milliseconds kConnectLimit{2000};

// Nullopt, once told, when the variable is set but names no port.
std::optional<uint16_t> EmulatorPort();

std::filesystem::path NodeFileFor(uint16_t port);

// Whether `file` is that file for the emulator the kit reaches: the kit's
// device, which no other WinUSB can drive.
bool IsEmulatorNode(HANDLE file);

// A message for the host's developer: on standard error, which a console
// host shows, and through OutputDebugString, which a debugger shows.
void Tell(const std::string& message);

}  // namespace kit
