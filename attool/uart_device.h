// UART layer of HALVORA_AT: a serial device node behind a small handle with its operations.
#pragma once

#include <termios.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "unique_fd.h"

struct uart_t;

// Opens the node read-write, non-blocking and without becoming its controlling terminal, and
// keeps the line's settings as found, to be put back when the handle is closed. The line is left
// as it is. Returns no handle on failure, also when the path is not a terminal (ENOTTY); errno
// then says why, as the failing call left it.
std::unique_ptr<uart_t> uart_open(const char* path);
// Puts the line's original settings back, closes the descriptor and returns what closing
// returned; the handle itself stays.
int uart_close(uart_t& uart);
// Until the handle is closed, SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE first put the line's
// original settings back and then end the program as they would have (killed by that signal).
void uart_restore_on_signals(const uart_t& uart);
// Applies data bits (7, 8), stop bits (1, 2), parity letter (N, E, O, S in either case) and a
// baud rate of the termios table, raw and with VMIN 0 / VTIME 0. Returns 0, or -1 with the
// device's settings untouched.
int uart_config(uart_t& uart, int data_bits, int stop_bits, int parity, int baud_rate);
// One write call; returns the count written or the negative result.
int uart_write(uart_t& uart, std::span<const char> data);
// One read call of at most the buffer's size; 0 when nothing is waiting, -1 on a real error.
int uart_read(uart_t& uart, std::span<char> buffer);
// Writes the command, then polls retry_count times, interval_ms apart; returns the size of the
// first chunk that arrived, or -1 when none did.
int uart_write_read(uart_t& uart, std::span<const char> command, std::span<char> answer);
// Hex dump of the bytes to standard output, for debugging.
void uart_dump(const char* label, std::span<const char> data);

// One open device node with its polling settings and its operations.
struct uart_t {
  static constexpr int kDefaultIntervalMs = 20;
  static constexpr int kDefaultRetryCount = 250;

  uart_t() = default;
  uart_t(const uart_t&) = delete;
  uart_t& operator=(const uart_t&) = delete;
  // A handle dropped without uart_close still leaves the line as it found it.
  ~uart_t() {
    if (fd.valid()) uart_close(*this);
  }

  unique_fd fd;
  std::optional<termios> original_settings;  // the line as uart_open found it
  int interval_ms = kDefaultIntervalMs;      // pause before each poll of write_read
  int retry_count = kDefaultRetryCount;      // number of polls of write_read
  int (*close)(uart_t& uart) = uart_close;
  int (*config)(uart_t& uart, int data_bits, int stop_bits, int parity,
                int baud_rate) = uart_config;
  int (*write)(uart_t& uart, std::span<const char> data) = uart_write;
  int (*read)(uart_t& uart, std::span<char> buffer) = uart_read;
  int (*write_read)(uart_t& uart, std::span<const char> command,
                    std::span<char> answer) = uart_write_read;
};

// Error lines: "[E] <source file>: +<line> <function>(): <message>". Every module that logs
// defines its own `log_level`; nothing is printed while it is 0.
inline const char* uart_log_file_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

#define UART_LOG_E(format, ...)                                                        \
  do {                                                                                 \
    if (log_level > 0)                                                                 \
      std::printf("[E] %s: +%d %s(): " format, uart_log_file_name(__FILE__), __LINE__, \
                  __func__ __VA_OPT__(, ) __VA_ARGS__);                                \
  } while (0)
