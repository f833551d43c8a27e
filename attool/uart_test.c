/* HALVORA_AT: sends one AT command to a modem's serial port and prints what comes back. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "uart_device.h"

static int log_level = 3;

enum {
  kBufferSize = 128,
  /* The command is sent with CR LF and kept zero-terminated in the command buffer. */
  kMaxCommandLength = kBufferSize - 3,
  kListenPolls = 150,
  kListenIntervalUs = 20000,
};

/* Prints exactly the bytes of one read, never what an earlier, longer chunk left in the buffer. */
static void print_answer(const char *answer, int count) {
  fputs("[<--]:", stdout);
  fwrite(answer, 1, (size_t)count, stdout);
  fputc('\n', stdout);
}

int main(int argc, char *argv[]) {
  /* Line by line also into a pipe or a file, so that whoever reads the output sees each answer
   * when it comes, not when the tool ends. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  char command[kBufferSize];
  char answer[kBufferSize];
  memset(command, 0, sizeof command);
  memset(answer, 0, sizeof answer);

  if (argc < 3) {
    printf("哈沃测试AT指令小工具\n");
    printf("\n用法: HALVORA_AT /devttyUSBX AT_CMD\n\n");
    return 0;
  }

  const char *device = argv[1];
  size_t command_length = strlen(argv[2]);
  if (command_length > kMaxCommandLength) {
    UART_LOG_E("AT command too long (%zu bytes, at most %d)\n", command_length, kMaxCommandLength);
    return -1;
  }
  snprintf(command, sizeof command, "%s\r\n", argv[2]);
  printf("[-->]:%s\n", command);

  uart_t *uart = uart_open(device);
  if (uart == NULL) {
    UART_LOG_E("uart open failed!!\n");
    return -1;
  }
  /* A refusal has been logged; the tool goes on with the line as it is. */
  uart->config(uart, 8, 1, 'n', 1152000);

  int count = uart->write_read(uart, command, (int)strlen(command), answer, sizeof answer);
  if (count > 0) print_answer(answer, count);

  for (int poll = 0; poll < kListenPolls; ++poll) {
    usleep(kListenIntervalUs);
    count = uart->read(uart, answer, sizeof answer);
    if (count > 0) print_answer(answer, count);
  }

  uart->close(uart);
  free(uart);
  return 0;
}
