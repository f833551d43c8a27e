// The installer's process-wide state: the IDs the purge spares, the cleaner's mode, its count of
// INF files, the two file buffers and the count of steps that did not happen. On Windows each run
// of the program starts with it fresh; the tests run many in one process and must put it back.
#pragma once

#include <gtest/gtest.h>

// Sets the state as a new process has it.
void StartFreshProcess();

// A fresh state while it lives, and again after it.
class FreshProcess {
 public:
  FreshProcess() { StartFreshProcess(); }
  ~FreshProcess() { StartFreshProcess(); }
  FreshProcess(const FreshProcess&) = delete;
  FreshProcess& operator=(const FreshProcess&) = delete;
};

// The fixture of tests that read or change that state.
class FreshProcessTest : public ::testing::Test {
 private:
  FreshProcess fresh_;
};
