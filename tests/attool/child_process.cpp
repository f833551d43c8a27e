/*
 * Forks and execs a program with its standard output on a pipe, collects what it prints and reaps
 * it. ToolProcess and ModemEmulator each own one child and the pipe's read end. Finish and Stop
 * drain the pipe, wait, then set pid_ to -1, so the destructors that call them again do nothing.
 * The functions at the end pick apart the collected text.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace {

// Starts a program with standard output on a pipe; returns its pid and the pipe's read end.
pid_t Spawn(const char* program, const std::vector<std::string>& arguments, int* output_fd,
            std::optional<std::pair<uid_t, gid_t>> run_as = std::nullopt) {
  int pipe_fds[2];
  // Close-on-exec, so that no other child holds the pipe open; dup2 clears it for the child.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // Groups go first, the user last: once setuid has given up root, the process may no longer
    // change its groups.
    if (run_as &&
        (setgroups(0, nullptr) != 0 || setgid(run_as->second) != 0 || setuid(run_as->first) != 0)) {
      _exit(126);
    }
    execv(program, argv.data());
    _exit(127);
  }
  // While the parent held this end, its own reads would never see the end of the output.
  close(pipe_fds[1]);
  *output_fd = pipe_fds[0];
  return pid;
}

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof buffer)) != 0) {
    if (count < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(count));
  }
  close(fd);
  return text;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string ReadUpTo(int fd, size_t count) {
  std::string text(count, '\0');
  size_t received = 0;
  while (received < count) {
    ssize_t result = read(fd, text.data() + received, count - received);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) break;
    received += static_cast<size_t>(result);
  }
  text.resize(received);
  return text;
}

ToolRun RunTool(const std::vector<std::string>& arguments,
                std::optional<std::pair<uid_t, gid_t>> run_as) {
  return ToolProcess(arguments, run_as).Finish();
}

ToolProcess::ToolProcess(const std::vector<std::string>& arguments,
                         std::optional<std::pair<uid_t, gid_t>> run_as) {
  pid_ = Spawn(HALVORA_AT_PATH, arguments, &output_fd_, run_as);
}

void ToolProcess::Signal(int signal) {
  // After Finish pid_ is -1, and kill with -1 would signal every process the user may signal.
  if (pid_ >= 0) kill(pid_, signal);
}

ToolProcess::~ToolProcess() { Finish(); }

std::string ToolProcess::Read(size_t count) { return ReadUpTo(output_fd_, count); }

ToolRun ToolProcess::Finish() {
  if (pid_ < 0) return {};
  // Read before waiting: a child that fills the pipe blocks until someone empties it, so waiting
  // first could hang. This also closes output_fd_, so Read belongs before Finish.
  std::string output = ReadToEnd(output_fd_);
  int status = Wait(pid_);
  pid_ = -1;
  return {output, status};
}

ModemEmulator::ModemEmulator(const std::vector<std::string>& options) {
  pid_ = Spawn(MODEM_EMULATOR_PATH, options, &output_fd_);
  // Single-byte reads stop exactly at the newline, leaving the later log in the pipe for Stop.
  char c;
  while (read(output_fd_, &c, 1) == 1 && c != '\n') pty_path_ += c;
  if (pty_path_.empty()) throw std::runtime_error("the modem emulator did not start");
}

ModemEmulator::~ModemEmulator() { Stop(); }

std::string ModemEmulator::Stop() {
  if (pid_ < 0) return {};
  // The signal comes first because ReadToEnd returns only once the emulator's end of the pipe is
  // closed.
  kill(pid_, SIGTERM);
  std::string log = ReadToEnd(output_fd_);
  Wait(pid_);
  pid_ = -1;
  return log;
}

std::string ReceivedBytes(const std::string& emulator_log) {
  std::string bytes;
  // The prefix takes 11 characters and the closing quote one more, hence 12: an 18-character line
  // holds 6 quoted ones, such as AT\r\n.
  for (const std::string& line : LinesStartingWith(emulator_log, "received: \"")) {
    // The line is received: "<quoted bytes>"
    std::string quoted = line.substr(11, line.size() - 12);
    for (size_t i = 0; i < quoted.size(); ++i) {
      if (quoted[i] != '\\') {
        bytes += quoted[i];
        continue;
      }
      char escape = quoted[++i];
      if (escape == 'r') {
        bytes += '\r';
      } else if (escape == 'n') {
        bytes += '\n';
      } else if (escape == 'x') {
        // For \x1b, i stands on the x; adding 2 moves it to the b, and the loop's ++i steps past.
        bytes += static_cast<char>(std::strtol(quoted.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        bytes += escape;
      }
    }
  }
  return bytes;
}

std::vector<std::string> LinesStartingWith(const std::string& log, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    // Searching back from position 0 can match only at the line's start; an empty prefix matches
    // every line.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string WithoutLineNumbers(const std::string& output) {
  // Turns "[E] a.cpp: +57 main(): " into "[E] a.cpp: +N main(): "; excluding the newline keeps a
  // match within one line.
  static const std::regex kLineNumber(R"((\[E\] [^:\n]+: )\+[0-9]+ )");
  return std::regex_replace(output, kLineNumber, "$1+N ");
}
