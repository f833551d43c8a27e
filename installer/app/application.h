// One run of the installer: parse the command line, check the program's own path, print the
// edition line, then install or remove, and turn the outcome into the process exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CLodestar64App {
 public:
  virtual ~CLodestar64App() = default;

  // Runs the whole job. False when the run ended before the device manager was built.
  virtual bool InitInstance(const std::vector<std::u16string>& arguments);
  // The process exit code: 0 success, 1 failure, 2 invalid command line.
  virtual int ExitInstance();

  int32_t mExitCode = 1;
};

// The framework's contract: InitInstance once, then ExitInstance, whose result is the exit code.
// The run is appended to the run log (app/run_log.h). `arguments` are the program's arguments
// after its own name.
int RunLodestar64(const std::vector<std::u16string>& arguments);

// The process-wide state (the globals of the purge and the cleaner, the failed-step count) as a
// new process has it. lodestar64.exe runs once per process; whatever runs the program again in
// one thread (a fleet's worker, a test) calls this before each run.
void ResetProcessState();
