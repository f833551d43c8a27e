// Runs HALVORA_AT and the modem emulator as child processes and collects their output.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ToolRun {
  std::string output;  // standard output, byte for byte
  int exit_status;     // 128 + signal number when the tool was killed
};

// Blocks until count bytes have been read from fd or it reached its end; returns what was read.
std::string ReadUpTo(int fd, size_t count);

// Runs HALVORA_AT with the given arguments and waits for it; as the user and group run_as when
// given (the test must then run as root).
ToolRun RunTool(const std::vector<std::string>& arguments,
                std::optional<std::pair<uid_t, gid_t>> run_as = std::nullopt);

// HALVORA_AT started with its standard output on a pipe, to be read while it runs.
class ToolProcess {
 public:
  explicit ToolProcess(const std::vector<std::string>& arguments,
                       std::optional<std::pair<uid_t, gid_t>> run_as = std::nullopt);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Blocks until count bytes have arrived or the output ended; returns what arrived.
  std::string Read(size_t count);
  // Sends the tool a signal.
  void Signal(int signal);
  // Reads the rest of the output and waits for the end.
  ToolRun Finish();

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
};

// A modem emulator serving one pseudo-terminal for the lifetime of the object.
class ModemEmulator {
 public:
  explicit ModemEmulator(const std::vector<std::string>& options = {});
  ~ModemEmulator();
  ModemEmulator(const ModemEmulator&) = delete;
  ModemEmulator& operator=(const ModemEmulator&) = delete;

  const std::string& pty_path() const { return pty_path_; }
  // Stops the emulator and returns everything it logged after the pty's path.
  std::string Stop();

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
  std::string pty_path_;
};

// Every byte the emulator logged as received, in order, with its quoting undone.
std::string ReceivedBytes(const std::string& emulator_log);
// The emulator's lines that start with the given prefix.
std::vector<std::string> LinesStartingWith(const std::string& log, const std::string& prefix);
// Replaces the line numbers of "[E] file: +123 function(): " lines with "+N".
std::string WithoutLineNumbers(const std::string& output);
