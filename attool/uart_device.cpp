#include "uart_device.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <new>
#include <optional>

#include "baud_rates.h"

namespace {

constexpr int log_level = 3;

// One call moves at most this much, so that its count fits the int results of the layer.
size_t clamped_size(size_t size) { return std::min(size, static_cast<size_t>(INT_MAX)); }

// The line a signal handler puts back: set before the handlers are armed, the descriptor cleared
// once the handle has put the settings back itself and is about to close.
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
volatile sig_atomic_t signal_restore_fd = -1;
termios signal_restore_settings;

void restore_line_and_end(int signal) {
  // tcsetattr and raise are async-signal-safe. The handler was reset to the default on entry, so
  // the raised signal ends the program as it would have without us.
  const int fd = signal_restore_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &signal_restore_settings);
  raise(signal);
}

}  // namespace

std::unique_ptr<uart_t> uart_open(const char* path) {
  unique_fd fd(::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    const int error = errno;  // printing may change errno
    UART_LOG_E("open %s failed\n", path);
    errno = error;
    return nullptr;
  }
  // Only a terminal gets a handle: the command would otherwise land in whatever the path names,
  // a regular file included, once the line settings have failed.
  if (!isatty(fd.get())) {
    UART_LOG_E("open %s failed\n", path);
    UART_LOG_E("%s is not a terminal\n", path);
    errno = ENOTTY;
    return nullptr;
  }
  std::unique_ptr<uart_t> uart(new (std::nothrow) uart_t);
  if (uart == nullptr) {
    UART_LOG_E("malloc uart_t error!\n");
    errno = ENOMEM;
    return nullptr;
  }
  termios settings{};
  if (tcgetattr(fd.get(), &settings) == 0) uart->original_settings = settings;
  uart->fd = std::move(fd);
  return uart;
}

int uart_close(uart_t& uart) {
  if (uart.fd.valid() && uart.original_settings) {
    // Best effort: a line that is gone (modem unplugged) has no settings left to put back.
    tcsetattr(uart.fd.get(), TCSANOW, &*uart.original_settings);
    // Only now: a signal in between finds the line still armed and restores it once more.
    if (signal_restore_fd == uart.fd.get()) signal_restore_fd = -1;
  }
  return uart.fd.close();
}

void uart_restore_on_signals(const uart_t& uart) {
  if (!uart.fd.valid() || !uart.original_settings) return;
  signal_restore_fd = -1;
  signal_restore_settings = *uart.original_settings;
  signal_restore_fd = uart.fd.get();
  struct sigaction action {};
  action.sa_handler = restore_line_and_end;
  sigemptyset(&action.sa_mask);
  // One restore at a time: the other signals wait until the handler has ended the program.
  for (const int signal : kRestoreSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESETHAND;
  for (const int signal : kRestoreSignals) sigaction(signal, &action, nullptr);
}

int uart_config(uart_t& uart, int data_bits, int stop_bits, int parity, int baud_rate) {
  termios options{};
  if (tcgetattr(uart.fd.get(), &options) != 0) {
    UART_LOG_E("uart_set tcgetattr init fail.\n");
    return -1;
  }
  options.c_cflag |= CLOCAL | CREAD;

  switch (data_bits) {
    case 7:
      options.c_cflag &= ~CSIZE;
      options.c_cflag |= CS7;
      break;
    case 8:
      options.c_cflag &= ~CSIZE;
      options.c_cflag |= CS8;
      break;
    default:
      UART_LOG_E("uart_set Unsupported databits.\n");
      return -1;
  }

  switch (parity) {
    case 'N':
    case 'n':
      options.c_cflag &= ~PARENB;
      options.c_iflag &= ~INPCK;
      break;
    case 'E':
    case 'e':
      options.c_cflag |= PARENB;
      options.c_cflag &= ~PARODD;
      options.c_iflag |= INPCK;
      break;
    case 'O':
    case 'o':
      options.c_cflag |= PARENB | PARODD;
      options.c_iflag |= INPCK;
      break;
    case 'S':
    case 's':
      // Space parity as 8N1 framing; the stop bits below may set CSTOPB again.
      options.c_cflag &= ~(PARENB | CSTOPB);
      options.c_iflag |= INPCK;
      break;
    default:
      UART_LOG_E("uart_set Unsupported parity.\n");
      return -1;
  }

  switch (stop_bits) {
    case 1:
      options.c_cflag &= ~CSTOPB;
      break;
    case 2:
      options.c_cflag |= CSTOPB;
      break;
    default:
      UART_LOG_E("uart_set Unsupported stopbits.\n");
      return -1;
  }

  const std::optional<speed_t> speed = baud_rate_speed(baud_rate);
  if (!speed) {
    UART_LOG_E("uart_set Invalid baudrate.\n");
    return -1;
  }

  tcflush(uart.fd.get(), TCIOFLUSH);
  cfsetispeed(&options, *speed);
  cfsetospeed(&options, *speed);

  options.c_cflag |= CLOCAL | CREAD;
  options.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
  options.c_oflag &= ~OPOST;
  options.c_oflag &= ~(ONLCR | OCRNL);
  options.c_iflag &= ~(INLCR | ICRNL);
  options.c_iflag &= ~(IXON | IXOFF | IXANY);

  tcflush(uart.fd.get(), TCIFLUSH);
  // A read returns at once with whatever is there.
  options.c_cc[VTIME] = 0;
  options.c_cc[VMIN] = 0;

  if (tcsetattr(uart.fd.get(), TCSANOW, &options) != 0) {
    UART_LOG_E("uart_set tcgetattr TCSANOW fail.\n");
    return -1;
  }
  return 0;
}

int uart_write(uart_t& uart, std::span<const char> data) {
  const int written =
      static_cast<int>(::write(uart.fd.get(), data.data(), clamped_size(data.size())));
  if (written < 0) UART_LOG_E("write data failed(%d)\n", written);
  return written;
}

int uart_read(uart_t& uart, std::span<char> buffer) {
  const int count =
      static_cast<int>(::read(uart.fd.get(), buffer.data(), clamped_size(buffer.size())));
  if (count >= 0) return count;
  const int error = errno;  // printing may change errno
  UART_LOG_E("read data failed(%d)\n", count);
  // Nothing waiting on the non-blocking descriptor.
  if (error == EAGAIN) return 0;
  return count;
}

int uart_write_read(uart_t& uart, std::span<const char> command, std::span<char> answer) {
  const int retries = uart.retry_count;
  // A failed write has been logged; polling still shows whatever the modem sends.
  uart_write(uart, command);
  for (int i = 0; i < retries; ++i) {
    usleep(static_cast<useconds_t>(uart.interval_ms) * 1000);
    const int count = uart_read(uart, answer);
    if (count > 0) return count;
  }
  UART_LOG_E("timeout\n");
  return -1;
}

void uart_dump(const char* label, std::span<const char> data) {
  if (data.empty()) {
    std::printf("=");
    return;
  }
  std::printf("%s: ", label);
  for (const char byte : data) std::printf("0x%02x,", static_cast<unsigned char>(byte));
  std::printf(" (%zu)\n", data.size());
}
