/* UART layer of HALVORA_AT: a serial device node behind a small handle with its operations. */
#ifndef HALVORA_UART_DEVICE_H
#define HALVORA_UART_DEVICE_H

#include <stdio.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct uart uart_t;

struct uart {
  int fd;
  int interval_ms; /* pause before each poll of write_read */
  int retry_count; /* number of polls of write_read */
  int (*close)(uart_t *uart);
  int (*config)(uart_t *uart, int data_bits, int stop_bits, int parity, int baud_rate);
  int (*write)(uart_t *uart, const void *data, int length);
  int (*read)(uart_t *uart, void *buffer, int capacity);
  int (*write_read)(uart_t *uart, const void *command, int command_length, void *answer,
                    int answer_capacity);
};

/* Opens the node read-write, non-blocking and without becoming its controlling terminal. The line
 * is left as it is. Returns NULL on failure, also when the path is not a terminal. The handle is
 * released by the caller with free(). */
uart_t *uart_open(const char *path);
/* Closes the descriptor; the handle itself stays allocated. */
int uart_close(uart_t *uart);
/* Applies data bits (7, 8), stop bits (1, 2), parity letter (N, E, O, S in either case) and a
 * baud rate of the termios table, raw and with VMIN 0 / VTIME 0. Returns 0, or -1 with the
 * device's settings untouched. */
int uart_config(uart_t *uart, int data_bits, int stop_bits, int parity, int baud_rate);
/* One write call; returns the count written or the negative result. */
int uart_write(uart_t *uart, const void *data, int length);
/* One read call of at most capacity bytes; 0 when nothing is waiting, -1 on a real error. */
int uart_read(uart_t *uart, void *buffer, int capacity);
/* Writes the command, then polls retry_count times, interval_ms apart; returns the size of the
 * first chunk that arrived, or -1 when none did. */
int uart_write_read(uart_t *uart, const void *command, int command_length, void *answer,
                    int answer_capacity);
/* Hex dump of the bytes to standard output, for debugging. */
void uart_dump(const char *label, const void *data, int length);

/* Error lines: "[E] <source file>: +<line> <function>(): <message>". Every module that logs
 * defines its own `static int log_level`; nothing is printed while it is 0. */
static inline const char *uart_log_file_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

#define UART_LOG_E(format, ...)                                                             \
  do {                                                                                      \
    if (log_level > 0)                                                                      \
      printf("[E] %s: +%d %s(): " format, uart_log_file_name(__FILE__), __LINE__, __func__, \
             ##__VA_ARGS__);                                                                \
  } while (0)

#ifdef __cplusplus
}
#endif

#endif
