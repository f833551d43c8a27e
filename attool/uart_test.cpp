// HALVORA_AT: sends one AT command to a modem's serial port and prints what comes back.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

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
    UART_LOG_E("uart open failed!!\n");
    return -1;
  }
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
