// HALVORA_AT: sends one AT command to a modem's serial port and prints what comes back.
//
// The port's line settings are changed for the exchange and put back on the way out: at the end,
// and on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (the layer's handlers), so the next
// program finds the line as this one did.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "uart_device.h"

namespace {

constexpr int log_level = 3;

constexpr size_t kBufferSize = 128;
// The command is sent with CR LF and kept zero-terminated in the command buffer.
constexpr size_t kMaxCommandLength = kBufferSize - 3;
constexpr int kListenPolls = 150;
constexpr useconds_t kListenIntervalUs = 20000;

// The line every modem of the family speaks.
constexpr int kDataBits = 8;
constexpr int kStopBits = 1;
constexpr int kParity = 'n';
constexpr int kBaudRate = 1152000;

// Prints exactly the bytes of one read, never what an earlier, longer chunk left in the buffer.
void print_answer(std::span<const char> chunk) {
  std::fputs("[<--]:", stdout);
  std::fwrite(chunk.data(), 1, chunk.size(), stdout);
  std::fputc('\n', stdout);
}

// Why the device could not be opened, for the line after the error lines. Serial nodes belong to
// a group (dialout on Debian) whose members may open them; name it, so the user knows what to ask
// for.
std::string open_failure_reason(const char* device, int error) {
  std::string reason = std::string(device) + ": ";
  if (error == ENOTTY)
    return reason + "not a terminal (a modem's AT port is a tty such as /dev/ttyUSB2)";
  reason += std::strerror(error);
  if (error != EACCES && error != EPERM) return reason;
  struct stat status {};
  const group* owner = stat(device, &status) == 0 ? getgrgid(status.st_gid) : nullptr;
  if (owner == nullptr) return reason + " (the user must be in the group that owns the device)";
  return reason + " (the user must be in group " + owner->gr_name +
         ", which owns the device: sudo usermod -aG " + owner->gr_name +
         " \"$USER\", then log in again)";
}

}  // namespace

int main(int argc, char* argv[]) {
  // Line by line also into a pipe or a file, so that whoever reads the output sees each answer
  // when it comes, not when the tool ends.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::array<char, kBufferSize> command{};
  std::array<char, kBufferSize> answer{};

  if (argc < 3) {
    std::printf("哈沃测试AT指令小工具\n");
    std::printf("\n用法: HALVORA_AT /devttyUSBX AT_CMD\n\n");
    return 0;
  }

  const char* device = argv[1];
  const size_t command_length = std::strlen(argv[2]);
  if (command_length > kMaxCommandLength) {
    UART_LOG_E("AT command too long (%zu bytes, at most %zu)\n", command_length, kMaxCommandLength);
    return -1;
  }
  std::snprintf(command.data(), command.size(), "%s\r\n", argv[2]);
  std::printf("[-->]:%s\n", command.data());

  std::unique_ptr<uart_t> uart = uart_open(device);
  if (uart == nullptr) {
    const int open_error = errno;  // printing may change errno
    UART_LOG_E("uart open failed!!\n");
    UART_LOG_E("%s\n", open_failure_reason(device, open_error).c_str());
    return -1;
  }
  uart_restore_on_signals(*uart);
  // A refusal has been logged; the tool goes on with the line as it is.
  uart->config(*uart, kDataBits, kStopBits, kParity, kBaudRate);

  const std::span<const char> command_text(command.data(), std::strlen(command.data()));
  int count = uart->write_read(*uart, command_text, answer);
  if (count > 0) print_answer(std::span(answer).first(static_cast<size_t>(count)));

  for (int poll = 0; poll < kListenPolls; ++poll) {
    usleep(kListenIntervalUs);
    count = uart->read(*uart, answer);
    if (count > 0) print_answer(std::span(answer).first(static_cast<size_t>(count)));
  }

  uart->close(*uart);
  return 0;
}
