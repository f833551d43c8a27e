// modem-emulator: a modem's AT port on a pseudo-terminal, for trying HALVORA_AT and scripts
// without hardware. Prints the pty's path on the first line of standard output, then one line
// per event (bytes received, line settings, answers) until SIGINT or SIGTERM.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "baud_rates.h"
#include "unique_fd.h"

namespace {

// Runs the emulator as one poll loop: main reads bytes from the pty's master, builds up a line and
// passes it to answer_command at a CR or LF. The reply is looked up among the custom and then the
// built-in answers and written back to the master, whole or in chunks. The slave descriptor lets
// the program inspect the line settings and see whether earlier chunks have been read. Commands
// and texts travel as string views into literals, argv or the line buffer, so those must outlive
// their use. Signals merely set a flag, which the main loop and the waits test.
constexpr int kDrainWaitMs = 2000;
constexpr int kDrainPollMs = 5;
constexpr int kDefaultGapMs = 50;
constexpr int kMaxOptionValue = 3600000;  // an hour in milliseconds
constexpr int kPollTimeoutMs = 200;

// Owns no text: the views refer to literals or to argv, both of which last for the whole run.
struct answer {
  std::string_view command;
  std::string_view text;
};

struct emulator_options {
  int delay_ms = 0;            // pause between a command and its answer
  int chunk = 0;               // bytes per write of an answer, 0 for all at once
  int gap_ms = kDefaultGapMs;  // pause between chunks
  bool silent = false;         // receive and record, never answer
  std::vector<answer> custom;  // from --answer, looked up before the built-in ones
};

// The array takes its length from the list, so a new entry needs no count changed, but the command
// list in usage is written by hand and has to follow.
constexpr std::array kBuiltinAnswers = {
    answer{"AT", "\r\nOK\r\n"},
    answer{"ATI",
           "\r\nManufacturer: HALVORA\r\nModel: EMULATED-MODEM\r\nRevision: EMU 1.0\r\n\r\nOK\r\n"},
    answer{"AT+CSQ", "\r\n+CSQ: 23,99\r\n\r\nOK\r\n"},
    answer{"AT+CGMI", "\r\nHALVORA\r\n\r\nOK\r\n"},
};
constexpr std::string_view kErrorAnswer = "\r\nERROR\r\n";

// Written by the handler and read by the loops; volatile makes each test read it afresh, and
// sig_atomic_t makes the store indivisible with respect to the signal.
volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

// Goes to stdout for --help and to stderr after a bad argument, so error text does not mix with
// the event lines. The 50 ms default is spelled out here and has to match kDefaultGapMs.
void usage(FILE* out) {
  std::fprintf(
      out,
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

// Accepts a text only if strtol consumed all of it and the result lies in 0 to kMaxOptionValue.
// "40ms" is refused because end stops at the m, and "-1" by the range test. The limit also makes
// the cast to int lossless.
std::optional<int> parse_int(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < 0 || parsed > kMaxOptionValue) {
    return std::nullopt;
  }
  return static_cast<int>(parsed);
}

// Stops at the first bad argument, prints one message and returns no options, upon which main adds
// the usage text. --help ends the process right here, before a pty is opened.
std::optional<emulator_options> parse_options(int argc, char* argv[]) {
  emulator_options parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--silent") {
      parsed.silent = true;
      continue;
    }
    if (arg == "--help") {
      usage(stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "modem-emulator: unknown option or missing value: %s\n", argv[i]);
      return std::nullopt;
    }
    const char* value = argv[++i];
    bool ok = false;
    // Points at the field a numeric option fills, so the three share one parse and one check. Null
    // means --answer or an unknown option; the latter leaves ok false.
    int* number_option = arg == "--delay"   ? &parsed.delay_ms
                         : arg == "--chunk" ? &parsed.chunk
                         : arg == "--gap"   ? &parsed.gap_ms
                                            : nullptr;
    if (number_option != nullptr) {
      const std::optional<int> number = parse_int(value);
      if (number) *number_option = *number;
      ok = number.has_value();
    } else if (arg == "--answer") {
      // The texts stay in argv for the whole run.
      const std::string_view definition = value;
      // The first '=' separates the parts: "ATX=a=b" yields "ATX" and "a=b". For "ATX=", equals +
      // 1 is the size of the view, which substr allows, and the text is empty. A missing '=' or an
      // empty command is refused.
      const size_t equals = definition.find('=');
      if (equals != std::string_view::npos && equals != 0) {
        parsed.custom.push_back({definition.substr(0, equals), definition.substr(equals + 1)});
        ok = true;
      }
    }
    if (!ok) {
      // The index already stands on the value, so the option's name is one place back.
      std::fprintf(stderr, "modem-emulator: invalid value for %s: %s\n", argv[i - 1], value);
      return std::nullopt;
    }
  }
  return parsed;
}

// Prints bytes as a C string literal, so CR, LF and any binary byte stay visible.
void print_quoted(std::string_view bytes) {
  std::putchar('"');
  for (const char byte : bytes) {
    // The range tests and %02x need values 0 to 255; a negative char would pass as below 0x20 and
    // print with extra leading f digits.
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\r') {
      std::fputs("\\r", stdout);
    } else if (c == '\n') {
      std::fputs("\\n", stdout);
    } else if (c == '"' || c == '\\') {
      std::printf("\\%c", c);
    } else if (c < 0x20 || c >= 0x7f) {
      std::printf("\\x%02x", c);
    } else {
      std::putchar(c);
    }
  }
  std::putchar('"');
}

long speed_to_rate(speed_t speed) { return baud_rate_of(speed).value_or(-1); }

// The settings the program on the other side applied, read from our own slave descriptor. A pty
// keeps speeds, stop bits and the mode flags as set, but always reports 8 data bits and no
// parity, whatever was asked for.
void print_line_settings(const unique_fd& slave) {
  termios t{};
  if (tcgetattr(slave.get(), &t) != 0) {
    std::printf("settings: unavailable (%s)\n", std::strerror(errno));
    return;
  }
  int csize = 8;
  // CS8 needs no case because csize starts at 8.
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
  // PARODD only has a meaning while PARENB is set, so PARENB is tested first.
  const char* parity = !(t.c_cflag & PARENB) ? "none" : (t.c_cflag & PARODD) ? "odd" : "even";
  const auto flag = [](tcflag_t field, tcflag_t bit) { return (field & bit) != 0 ? 1 : 0; };
  std::printf(
      "settings: ispeed=%ld ospeed=%ld csize=%d parity=%s cstopb=%d clocal=%d cread=%d inpck=%d "
      "icanon=%d echo=%d echoe=%d isig=%d opost=%d onlcr=%d ocrnl=%d inlcr=%d icrnl=%d ixon=%d "
      "ixoff=%d ixany=%d vmin=%d vtime=%d\n",
      speed_to_rate(cfgetispeed(&t)), speed_to_rate(cfgetospeed(&t)), csize, parity,
      flag(t.c_cflag, CSTOPB), flag(t.c_cflag, CLOCAL), flag(t.c_cflag, CREAD),
      flag(t.c_iflag, INPCK), flag(t.c_lflag, ICANON), flag(t.c_lflag, ECHO),
      flag(t.c_lflag, ECHOE), flag(t.c_lflag, ISIG), flag(t.c_oflag, OPOST), flag(t.c_oflag, ONLCR),
      flag(t.c_oflag, OCRNL), flag(t.c_iflag, INLCR), flag(t.c_iflag, ICRNL), flag(t.c_iflag, IXON),
      flag(t.c_iflag, IXOFF), flag(t.c_iflag, IXANY), t.c_cc[VMIN], t.c_cc[VTIME]);
}

// Sleeps, cut short by a stop request.
void sleep_ms(int ms) {
  // Splits the time because tv_nsec must stay below one second: 2050 ms becomes 2 s and 50000000
  // ns. nanosleep updates left with what remains, so the loop continues from there after an
  // interruption.
  timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (!stop_requested && nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Waits until the other side has read everything we sent, so the next chunk arrives alone.
void wait_until_read(const unique_fd& slave) {
  // Gives up after 2000 / 5 = 400 checks, so a client that has stopped reading delays the next
  // chunk but does not cancel it. A failing ioctl ends the wait at once.
  for (int waited = 0; waited < kDrainWaitMs && !stop_requested; waited += kDrainPollMs) {
    int pending = 0;
    if (ioctl(slave.get(), FIONREAD, &pending) != 0 || pending == 0) return;
    sleep_ms(kDrainPollMs);
  }
}

// Drops what each call accepted from the front of the view until it is empty. EINTR is retried
// only while no stop is requested; on false, errno still belongs to the failed write.
bool write_all(const unique_fd& master, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(master.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR && !stop_requested) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Views of different lengths are unequal, so "AT" does not match "ATI". The casts matter because
// tolower is undefined for negative values other than EOF.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Custom entries are searched first and so can override a built-in one; of two with the same
// command the earlier is used. An unmatched command gets the error text, so there is always a
// reply.
std::string_view find_answer(const emulator_options& options, std::string_view command) {
  for (const answer& entry : options.custom) {
    if (same_ignoring_case(entry.command, command)) return entry.text;
  }
  for (const answer& entry : kBuiltinAnswers) {
    if (same_ignoring_case(entry.command, command)) return entry.text;
  }
  return kErrorAnswer;
}

void answer_command(const emulator_options& options, const unique_fd& master,
                    const unique_fd& slave, std::string_view command) {
  std::printf("command: ");
  print_quoted(command);
  std::putchar('\n');
  // Taken before the delay and before the silent check, so the settings are those in force when
  // the command was handled, whether or not a reply follows.
  print_line_settings(slave);
  if (options.silent) {
    std::printf("silent: no answer\n");
    return;
  }
  const std::string_view text = find_answer(options, command);
  if (options.delay_ms > 0) sleep_ms(options.delay_ms);
  const size_t chunk = options.chunk > 0 ? static_cast<size_t>(options.chunk) : text.size();
  for (size_t offset = 0; offset < text.size() && !stop_requested; offset += chunk) {
    // The first chunk goes out without a gap; each later one sleeps first and then waits for the
    // client to catch up.
    if (offset > 0) {
      sleep_ms(options.gap_ms);
      wait_until_read(slave);
    }
    // substr shortens the last piece by itself: 6 bytes in chunks of 4 give 4, then 2.
    if (!write_all(master, text.substr(offset, chunk))) {
      std::printf("answer failed: %s\n", std::strerror(errno));
      return;
    }
  }
  std::printf("answered: ");
  print_quoted(text);
  std::putchar('\n');
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::optional<emulator_options> options = parse_options(argc, argv);
  if (!options) {
    usage(stderr);
    return 2;
  }
  // Set before anything else is printed to stdout, as the C standard requires, and so that a
  // reader on a pipe gets each line as it is completed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // The struct keyword is required, since the function of the same name hides the type. The empty
  // initialiser leaves SA_RESTART unset, so a signal interrupts a blocked write instead of
  // silently resuming it.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // Holding the slave open keeps the master usable between clients and lets us read the line
  // settings they apply. Its defaults (canonical, echo) are left as a serial port has them.
  int master_fd = -1;
  int slave_fd = -1;
  std::array<char, 256> path{};
  if (openpty(&master_fd, &slave_fd, path.data(), nullptr, nullptr) != 0) {
    std::fprintf(stderr, "modem-emulator: openpty failed: %s\n", std::strerror(errno));
    return 1;
  }
  const unique_fd master(master_fd);
  const unique_fd slave(slave_fd);
  std::printf("%s\n", path.data());

  // Lives outside the loop because a command can be spread over several reads, just as one read
  // can hold several commands.
  std::string line;
  std::array<char, 512> received{};
  while (!stop_requested) {
    pollfd pending = {master.get(), POLLIN, 0};
    // Returns at least every 200 ms, so a signal that arrives just before the call is still
    // noticed soon by the loop's test.
    const int ready = poll(&pending, 1, kPollTimeoutMs);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "modem-emulator: poll failed: %s\n", std::strerror(errno));
      break;
    }
    if (ready <= 0) continue;
    const ssize_t count = ::read(master.get(), received.data(), received.size());
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      std::fprintf(stderr, "modem-emulator: read failed: %s\n", std::strerror(errno));
      break;
    }
    // Only the first count bytes belong to this read; the rest of the buffer may hold older data.
    const std::string_view bytes(received.data(), static_cast<size_t>(count));
    std::printf("received: ");
    print_quoted(bytes);
    std::putchar('\n');
    // A modem takes a command line up to its CR; LF and empty lines are ignored.
    for (const char c : bytes) {
      if (c == '\r' || c == '\n') {
        // answer_command gets a view of line, so the line is cleared only after it returns. In
        // "AT\r\n" the LF then finds it empty and triggers nothing.
        if (!line.empty()) answer_command(*options, master, slave, line);
        line.clear();
      } else {
        line += c;
      }
    }
  }
  return 0;
}
