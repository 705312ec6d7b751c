/*
 * Starts a child process with its standard output on a pipe, takes the first line as the device
 * path, and then steers the child by signals until the destructor ends it and waits for it.
 */
#include "emulator_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

EmulatorProcess::EmulatorProcess(const std::string& program,
                                 const std::vector<std::string>& arguments) {
  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("no pipe for the emulator");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // The child needs the pipe only as its standard output, so it closes both original descriptors.
  posix_spawn_file_actions_addclose(&actions, output[0]);
  posix_spawn_file_actions_addclose(&actions, output[1]);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the read loop below would never see the end of file
  // when the child exits without printing a line.
  close(output[1]);
  if (spawned != 0) {
    close(output[0]);
    throw std::runtime_error("cannot start " + program);
  }
  // The first line is the device path; nothing else is printed without -v.
  char c = 0;
  while (read(output[0], &c, 1) == 1 && c != '\n') devicePath_ += c;
  close(output[0]);
  if (devicePath_.empty()) throw std::runtime_error(program + " printed no device path");
}

EmulatorProcess::~EmulatorProcess() {
  kill(pid_, SIGTERM);
  // Waiting reaps the child, so no zombie is left.
  int status = 0;
  waitpid(pid_, &status, 0);
}

void EmulatorProcess::Silence() const { kill(pid_, SIGUSR1); }
void EmulatorProcess::Unplug() const { kill(pid_, SIGUSR2); }
