/* modem-emulator: a modem's AT port on a pseudo-terminal, for trying HALVORA_AT and scripts
 * without hardware. Prints the pty's path on the first line of standard output, then one line
 * per event (bytes received, line settings, answers) until SIGINT or SIGTERM. */
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* Plays the modem in a single thread: main opens the pty, polls its master end and gathers
   incoming bytes into a line, and a CR or LF hands a non-empty line to answer_command. That
   function records the command and the line settings, looks up a reply and writes it to the
   master, in chunks if asked. The slave descriptor is used for queries: the settings and the count
   of unread bytes. Options are parsed once, before the pty exists. The stop flag set by the signal
   handler ends the main loop and cuts short the waits nested inside it. */
enum { kMaxAnswers = 32, kLineCapacity = 4096, kDrainWaitMs = 2000 };

/* Borrows both strings: they point at literals or into argv, which last as long as the process, so
   nothing is freed. */
struct answer {
  const char *command;
  const char *text;
};

struct options {
  int delay_ms; /* pause between a command and its answer */
  int chunk;    /* bytes per write of an answer, 0 for all at once */
  int gap_ms;   /* pause between chunks */
  int silent;   /* receive and record, never answer */
  struct answer custom[kMaxAnswers];
  int custom_count;
};

static const struct answer kBuiltinAnswers[] = {
    {"AT", "\r\nOK\r\n"},
    {"ATI",
     "\r\nManufacturer: HALVORA\r\nModel: EMULATED-MODEM\r\nRevision: EMU 1.0\r\n\r\nOK\r\n"},
    {"AT+CSQ", "\r\n+CSQ: 23,99\r\n\r\nOK\r\n"},
    {"AT+CGMI", "\r\nHALVORA\r\n\r\nOK\r\n"},
};
static const char kErrorAnswer[] = "\r\nERROR\r\n";

/* Once set, the flag is never cleared, so a stop stays in force through each nested sleep and loop
   on the way out. */
static volatile sig_atomic_t stop_requested = 0;

/* Does no more than set the flag, because stdio calls are not async-signal-safe; the loops notice
   it and main leaves by its normal path. */
static void on_stop_signal(int signal_number) {
  (void)signal_number;
  stop_requested = 1;
}

static void usage(FILE *out) {
  fprintf(out,
          "usage: modem-emulator [--delay MS] [--chunk N] [--gap MS] [--silent]\n"
          "                      [--answer COMMAND=TEXT]...\n"
          "  --delay MS        answer MS milliseconds after the command arrived (default 0)\n"
          "  --chunk N         write each answer N bytes at a time (default: all at once)\n"
          "  --gap MS          pause between chunks (default 50); each chunk also waits until\n"
          "                    the previous one has been read\n"
          "  --silent          never answer\n"
          "  --answer C=TEXT   answer command C with TEXT, byte for byte (CR and LF included)\n"
          "Built-in commands: AT, ATI, AT+CSQ, AT+CGMI; anything else is answered with ERROR.\n"
          "The settings line shows what the client applied to the line; a pty always shows\n"
          "8 data bits and no parity.\n");
}

/* Stores a number only when the whole text is a decimal from 0 to 3600000. "12x" fails because
   strtol stops at the x, and an empty text because nothing was consumed. errno is cleared first,
   since strtol sets it on overflow but does not reset it on success. */
static int parse_int(const char *text, int *value) {
  char *end;
  errno = 0;
  long parsed = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < 0 || parsed > 3600000) return -1;
  *value = (int)parsed;
  return 0;
}

static int parse_options(int argc, char *argv[], struct options *options) {
  memset(options, 0, sizeof *options);
  options->gap_ms = 50;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : NULL;
    if (strcmp(arg, "--silent") == 0) {
      options->silent = 1;
      continue;
    }
    if (strcmp(arg, "--help") == 0) {
      usage(stdout);
      exit(0);
    }
    /* The options that take no value were handled above, so whatever is left needs one. An unknown
       word in last place also ends here, hence the two causes in the message. */
    if (value == NULL) {
      fprintf(stderr, "modem-emulator: unknown option or missing value: %s\n", arg);
      return -1;
    }
    ++i;
    int ok = 0;
    if (strcmp(arg, "--delay") == 0) {
      ok = parse_int(value, &options->delay_ms) == 0;
    } else if (strcmp(arg, "--chunk") == 0) {
      ok = parse_int(value, &options->chunk) == 0;
    } else if (strcmp(arg, "--gap") == 0) {
      ok = parse_int(value, &options->gap_ms) == 0;
    } else if (strcmp(arg, "--answer") == 0) {
      /* Splits at the first '=', so the text may contain more of them: "ATX=a=b" gives command
         "ATX" and text "a=b". The NUL is written into argv itself, and both pointers refer to that
         memory. An empty command or a 33rd definition is refused; an empty text is accepted. */
      char *equals = strchr(value, '=');
      if (equals != NULL && equals != value && options->custom_count < kMaxAnswers) {
        *equals = '\0';
        options->custom[options->custom_count].command = value;
        options->custom[options->custom_count].text = equals + 1;
        ++options->custom_count;
        ok = 1;
      }
    }
    if (!ok) {
      fprintf(stderr, "modem-emulator: invalid value for %s: %s\n", arg, value);
      return -1;
    }
  }
  return 0;
}

/* Prints bytes as a C string literal, so CR, LF and any binary byte stay visible. */
static void print_quoted(const char *bytes, size_t length) {
  putchar('"');
  for (size_t i = 0; i < length; ++i) {
    /* With a signed char, byte 0x80 would be negative and print as ffffff80 instead of 80. */
    unsigned char c = (unsigned char)bytes[i];
    if (c == '\r') {
      fputs("\\r", stdout);
    } else if (c == '\n') {
      fputs("\\n", stdout);
    } else if (c == '"' || c == '\\') {
      printf("\\%c", c);
    } else if (c < 0x20 || c >= 0x7f) {
      printf("\\x%02x", c);
    } else {
      putchar(c);
    }
  }
  putchar('"');
}

/* On Linux the B constants are codes, not bits per second, so a table search turns them back into
   rates. A speed outside the table gives -1, which then appears in the settings line. */
static long speed_to_rate(speed_t speed) {
  static const struct {
    speed_t speed;
    long rate;
  } kRates[] = {
      {B0, 0},
      {B50, 50},
      {B75, 75},
      {B110, 110},
      {B134, 134},
      {B150, 150},
      {B200, 200},
      {B300, 300},
      {B600, 600},
      {B1200, 1200},
      {B1800, 1800},
      {B2400, 2400},
      {B4800, 4800},
      {B9600, 9600},
      {B19200, 19200},
      {B38400, 38400},
      {B57600, 57600},
      {B115200, 115200},
      {B230400, 230400},
      {B460800, 460800},
      {B500000, 500000},
      {B576000, 576000},
      {B921600, 921600},
      {B1000000, 1000000},
      {B1152000, 1152000},
      {B1500000, 1500000},
      {B2000000, 2000000},
      {B2500000, 2500000},
      {B3000000, 3000000},
      {B3500000, 3500000},
      {B4000000, 4000000},
  };
  for (size_t i = 0; i < sizeof kRates / sizeof kRates[0]; ++i) {
    if (kRates[i].speed == speed) return kRates[i].rate;
  }
  return -1;
}

/* The settings the program on the other side applied, read from our own slave descriptor. A pty
 * keeps speeds, stop bits and the mode flags as set, but always reports 8 data bits and no
 * parity, whatever was asked for. */
static void print_line_settings(int slave) {
  struct termios t;
  if (tcgetattr(slave, &t) != 0) {
    printf("settings: unavailable (%s)\n", strerror(errno));
    return;
  }
  int csize = 8;
  switch (t.c_cflag & CSIZE) {
    case CS5:
      csize = 5;
      break;
    case CS6:
      csize = 6;
      break;
    case CS7:
      csize = 7;
      break;
  }
  const char *parity = !(t.c_cflag & PARENB) ? "none" : (t.c_cflag & PARODD) ? "odd" : "even";
/* Reduces a masked bit to 0 or 1, where CSTOPB would otherwise print as its mask value. It reads
   the local t, so it is undefined again after its one use. */
#define FLAG(field, bit) ((t.field & (bit)) ? 1 : 0)
  printf(
      "settings: ispeed=%ld ospeed=%ld csize=%d parity=%s cstopb=%d clocal=%d cread=%d inpck=%d "
      "icanon=%d echo=%d echoe=%d isig=%d opost=%d onlcr=%d ocrnl=%d inlcr=%d icrnl=%d ixon=%d "
      "ixoff=%d ixany=%d vmin=%d vtime=%d\n",
      speed_to_rate(cfgetispeed(&t)), speed_to_rate(cfgetospeed(&t)), csize, parity,
      FLAG(c_cflag, CSTOPB), FLAG(c_cflag, CLOCAL), FLAG(c_cflag, CREAD), FLAG(c_iflag, INPCK),
      FLAG(c_lflag, ICANON), FLAG(c_lflag, ECHO), FLAG(c_lflag, ECHOE), FLAG(c_lflag, ISIG),
      FLAG(c_oflag, OPOST), FLAG(c_oflag, ONLCR), FLAG(c_oflag, OCRNL), FLAG(c_iflag, INLCR),
      FLAG(c_iflag, ICRNL), FLAG(c_iflag, IXON), FLAG(c_iflag, IXOFF), FLAG(c_iflag, IXANY),
      t.c_cc[VMIN], t.c_cc[VTIME]);
#undef FLAG
}

/* Sleeps, cut short by a stop request. */
static void sleep_ms(int ms) {
  /* 1500 ms becomes 1 s and 500000000 ns, as nanosleep rejects a nanosecond part of a full second.
     The unslept time is written back into left, so an interruption other than a stop resumes the
     remainder. */
  struct timespec left = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (!stop_requested && nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

/* Waits until the other side has read everything we sent, so the next chunk arrives alone. */
static void wait_until_read(int slave) {
  /* Checks at most 400 times (2000 / 5), counting nominal sleeps rather than measured time. When
     that runs out, or the ioctl fails, the caller simply goes on to the next chunk. */
  for (int waited = 0; waited < kDrainWaitMs && !stop_requested; waited += 5) {
    int pending = 0;
    if (ioctl(slave, FIONREAD, &pending) != 0 || pending == 0) return;
    sleep_ms(5);
  }
}

/* Loops because one write may accept only part of the bytes. An interrupted call is repeated
   unless a stop was requested; otherwise a failure returns -1 with errno kept for the caller's
   message. */
static int write_all(int master, const char *bytes, size_t length) {
  while (length > 0) {
    ssize_t written = write(master, bytes, length);
    if (written < 0) {
      if (errno == EINTR && !stop_requested) continue;
      return -1;
    }
    bytes += written;
    length -= (size_t)written;
  }
  return 0;
}

/* Compares whole commands regardless of case, so "at+csq" finds "AT+CSQ". Custom entries come
   first and can replace a built-in reply; among duplicates the earliest wins. The result is never
   null, so the caller can take its length directly. */
static const char *find_answer(const struct options *options, const char *command) {
  for (int i = 0; i < options->custom_count; ++i) {
    if (strcasecmp(options->custom[i].command, command) == 0) return options->custom[i].text;
  }
  for (size_t i = 0; i < sizeof kBuiltinAnswers / sizeof kBuiltinAnswers[0]; ++i) {
    if (strcasecmp(kBuiltinAnswers[i].command, command) == 0) return kBuiltinAnswers[i].text;
  }
  return kErrorAnswer;
}

static void answer_command(const struct options *options, int master, int slave,
                           const char *command) {
  printf("command: ");
  print_quoted(command, strlen(command));
  putchar('\n');
  print_line_settings(slave);
  if (options->silent) {
    printf("silent: no answer\n");
    return;
  }
  const char *text = find_answer(options, command);
  size_t length = strlen(text);
  if (options->delay_ms > 0) sleep_ms(options->delay_ms);
  /* With a chunk of 4, the 6 bytes of "\r\nOK\r\n" go out as 4 and 2, and offset 8 ends the loop.
     An empty text makes the step 0, but the loop is then never entered. */
  size_t chunk = options->chunk > 0 ? (size_t)options->chunk : length;
  for (size_t offset = 0; offset < length && !stop_requested; offset += chunk) {
    if (offset > 0) {
      sleep_ms(options->gap_ms);
      wait_until_read(slave);
    }
    size_t size = length - offset < chunk ? length - offset : chunk;
    if (write_all(master, text + offset, size) != 0) {
      printf("answer failed: %s\n", strerror(errno));
      return;
    }
  }
  printf("answered: ");
  print_quoted(text, length);
  putchar('\n');
}

int main(int argc, char *argv[]) {
  struct options options;
  if (parse_options(argc, argv, &options) != 0) {
    usage(stderr);
    return 2;
  }
  /* Must precede the path line: a stdout that is a pipe is otherwise fully buffered, and a script
     waiting for the path would not receive it yet. */
  setvbuf(stdout, NULL, _IOLBF, 0);

  struct sigaction action;
  /* Zeroed flags leave SA_RESTART off, so a blocked write returns EINTR and write_all can see the
     stop. */
  memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGTERM, &action, NULL);

  /* Holding the slave open keeps the master usable between clients and lets us read the line
   * settings they apply. Its defaults (canonical, echo) are left as a serial port has them. */
  int master, slave;
  char path[256];
  if (openpty(&master, &slave, path, NULL, NULL) != 0) {
    fprintf(stderr, "modem-emulator: openpty failed: %s\n", strerror(errno));
    return 1;
  }
  printf("%s\n", path);

  char line[kLineCapacity];
  /* Kept across reads, since a command may arrive in pieces: "AT+C" followed by "SQ\r" forms one
     line. */
  size_t line_length = 0;
  while (!stop_requested) {
    struct pollfd pending = {master, POLLIN, 0};
    /* The timeout bounds the wait when a signal lands between the loop's test and this call. */
    int ready = poll(&pending, 1, 200);
    if (ready < 0 && errno != EINTR) {
      fprintf(stderr, "modem-emulator: poll failed: %s\n", strerror(errno));
      break;
    }
    if (ready <= 0) continue;
    char received[512];
    /* On Linux this read would fail with EIO once the last slave descriptor was closed; our own
       slave prevents that when a client leaves. */
    ssize_t count = read(master, received, sizeof received);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      fprintf(stderr, "modem-emulator: read failed: %s\n", strerror(errno));
      break;
    }
    printf("received: ");
    print_quoted(received, (size_t)count);
    putchar('\n');
    /* A modem takes a command line up to its CR; LF and empty lines are ignored. */
    for (ssize_t i = 0; i < count; ++i) {
      char c = received[i];
      /* In "AT\r\n" the CR triggers the answer and resets the length, so the LF finds an empty
         line and causes no second one. An LF after text ends the command just as a CR does. */
      if (c == '\r' || c == '\n') {
        line[line_length] = '\0';
        if (line_length > 0) answer_command(&options, master, slave, line);
        line_length = 0;
      } else if (line_length + 1 < sizeof line) {
        line[line_length++] = c;
      }
    }
  }
  close(slave);
  close(master);
  return 0;
}
