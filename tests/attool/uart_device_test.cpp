// The UART layer against a real pseudo-terminal: the line settings, the kernel's read results and
// the polling of write_read.
#include "uart_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "baud_rates.h"
#include "child_process.h"

// The attributes the layer hands to the kernel, recorded on their way (the test links with
// --wrap=tcsetattr). A pty keeps only part of them: it always reports 8 data bits and no parity.
namespace {
termios requested_settings;
int tcsetattr_calls = 0;
bool tcsetattr_fails = false;  // lets a test see the layer's answer to a refused apply
}  // namespace

extern "C" int __real_tcsetattr(int fd, int action, const termios* settings);
extern "C" int __wrap_tcsetattr(int fd, int action, const termios* settings) {
  requested_settings = *settings;
  ++tcsetattr_calls;
  if (tcsetattr_fails) {
    errno = EIO;
    return -1;
  }
  return __real_tcsetattr(fd, action, settings);
}

namespace {

const std::string kLayerSource = "uart_device.cpp";  // named by the layer's error lines
constexpr int kToolDataBits = 8;
constexpr int kToolStopBits = 1;
constexpr int kToolParity = 'n';
constexpr int kToolBaudRate = 1152000;
constexpr int kDefaultIntervalMs = 20;
constexpr int kDefaultRetryCount = 250;
constexpr size_t kAnswerCapacity = 128;
constexpr useconds_t kLineDisciplineDelayUs = 20000;
constexpr std::string_view kAtCommand = "AT\r\n";
constexpr std::string_view kAnswerToAt = "\r\nOK\r\n";
constexpr std::string_view kOk = "OK\r\n";

class UartOnPty : public testing::Test {
 protected:
  void SetUp() override {
    char path[256];
    ASSERT_EQ(openpty(&master_, &slave_, path, nullptr, nullptr), 0);
    path_ = path;
    uart_ = uart_open(path);
    ASSERT_NE(uart_, nullptr);
  }
  void TearDown() override {
    uart_.reset();
    close(slave_);
    if (master_ >= 0) close(master_);
  }

  termios Settings() const {
    termios settings{};
    EXPECT_EQ(tcgetattr(uart_->fd.get(), &settings), 0);
    return settings;
  }
  int PendingInput() const {
    int pending = -1;
    EXPECT_EQ(ioctl(uart_->fd.get(), FIONREAD, &pending), 0);
    return pending;
  }
  // The settings HALVORA_AT applies.
  int ApplyToolSettings() {
    return uart_config(*uart_, kToolDataBits, kToolStopBits, kToolParity, kToolBaudRate);
  }
  void SendFromModem(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    usleep(kLineDisciplineDelayUs);  // the pty hands the bytes on asynchronously
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::unique_ptr<uart_t> uart_;
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Each case also breaks every later check, so the message shows which check ran first.
TEST_F(UartOnPty, ConfigRefusalsLeaveLineAndPendingInputUntouched) {
  struct Case {
    int data_bits, stop_bits, parity, baud_rate;
    const char* message;
  };
  const Case cases[] = {
      {9, 3, 'X', 7200, "uart_set Unsupported databits."},
      {8, 3, 'X', 7200, "uart_set Unsupported parity."},
      {8, 3, 'n', 7200, "uart_set Unsupported stopbits."},
      {8, 1, 'n', 7200, "uart_set Invalid baudrate."},
  };
  SendFromModem("OK\r");  // a complete line, readable in the line's default canonical mode
  const termios before = Settings();
  const int pending = PendingInput();
  ASSERT_GT(pending, 0);
  const int calls = tcsetattr_calls;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testing::internal::CaptureStdout();
    EXPECT_EQ(uart_config(*uart_, c.data_bits, c.stop_bits, c.parity, c.baud_rate), -1);
    EXPECT_EQ(WithoutLineNumbers(testing::internal::GetCapturedStdout()),
              ("[E] " + kLayerSource + ": +N uart_config(): ") + c.message + "\n");
    EXPECT_EQ(tcsetattr_calls, calls);
    EXPECT_TRUE(SameSettings(Settings(), before));
    EXPECT_EQ(PendingInput(), pending);
  }
}

TEST_F(UartOnPty, ConfigAppliesFramingSpeedAndRawMode) {
  struct Case {
    int data_bits, stop_bits, parity, baud_rate;
    tcflag_t size;
    bool parenb, parodd, inpck, cstopb;
    speed_t speed;
  };
  const Case cases[] = {
      {8, 1, 'n', 1152000, CS8, false, false, false, false, B1152000},
      {7, 1, 'E', 9600, CS7, true, false, true, false, B9600},
      {8, 1, 'o', 4000000, CS8, true, true, true, false, B4000000},
      {8, 1, 's', 50, CS8, false, false, true, false, B50},
      {8, 2, 'S', 0, CS8, false, false, true, true, B0},  // the stop bits decide over "S"
      {7, 2, 'N', 115200, CS7, false, false, false, true, B115200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.data_bits << c.stop_bits << char(c.parity) << " " << c.baud_rate);
    testing::internal::CaptureStdout();
    EXPECT_EQ(uart_config(*uart_, c.data_bits, c.stop_bits, c.parity, c.baud_rate), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const termios& r = requested_settings;
    EXPECT_EQ(r.c_cflag & CSIZE, c.size);
    EXPECT_EQ((r.c_cflag & PARENB) != 0, c.parenb);
    if (c.parenb) {
      EXPECT_EQ((r.c_cflag & PARODD) != 0, c.parodd);
    }

    // The rest is what the line really has now.
    termios s = Settings();
    EXPECT_EQ((s.c_iflag & INPCK) != 0, c.inpck);
    EXPECT_EQ((s.c_cflag & CSTOPB) != 0, c.cstopb);
    EXPECT_EQ(cfgetispeed(&s), c.speed);
    EXPECT_EQ(cfgetospeed(&s), c.speed);
    EXPECT_EQ(s.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(s.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
    EXPECT_EQ(s.c_oflag & (OPOST | ONLCR | OCRNL), 0u);
    EXPECT_EQ(s.c_iflag & (INLCR | ICRNL | IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(s.c_cc[VMIN], 0);
    EXPECT_EQ(s.c_cc[VTIME], 0);
  }
}

TEST_F(UartOnPty, ConfigReportsAttributeFailures) {
  // Not a terminal (uart_open refuses one, so the handle is made here): reading the attributes
  // fails before any argument is looked at.
  uart_t not_a_tty;
  not_a_tty.fd = unique_fd(open("/dev/null", O_RDWR));
  ASSERT_TRUE(not_a_tty.fd.valid());
  testing::internal::CaptureStdout();
  EXPECT_EQ(uart_config(not_a_tty, 9, 3, 'X', 7200), -1);
  EXPECT_EQ(WithoutLineNumbers(testing::internal::GetCapturedStdout()),
            "[E] " + kLayerSource + ": +N uart_config(): uart_set tcgetattr init fail.\n");

  tcsetattr_fails = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ApplyToolSettings(), -1);
  tcsetattr_fails = false;
  EXPECT_EQ(WithoutLineNumbers(testing::internal::GetCapturedStdout()),
            "[E] " + kLayerSource + ": +N uart_config(): uart_set tcgetattr TCSANOW fail.\n");
}

// Exactly the rates with a termios constant of the same rate are accepted, each as its constant.
TEST_F(UartOnPty, ConfigKnowsEveryTermiosRate) {
  // The table itself: 31 rates in rising order, each with a constant of its own.
  ASSERT_EQ(kBaudRates.size(), 31u);
  for (size_t i = 1; i < kBaudRates.size(); ++i) {
    EXPECT_LT(kBaudRates[i - 1].rate, kBaudRates[i].rate);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(kBaudRates[j].speed, kBaudRates[i].speed);
  }
  EXPECT_EQ(baud_rate_speed(kToolBaudRate), B1152000);
  for (const auto& r : kBaudRates) {
    SCOPED_TRACE(r.rate);
    ASSERT_EQ(uart_config(*uart_, 8, 1, 'n', r.rate), 0);
    termios s = Settings();
    EXPECT_EQ(cfgetispeed(&s), r.speed);
    EXPECT_EQ(cfgetospeed(&s), r.speed);
  }
  for (int rate : {-1, 1, 135, 14400, 28800, 76800, 128000, 256000, 1152001, 4000001}) {
    SCOPED_TRACE(rate);
    testing::internal::CaptureStdout();
    EXPECT_EQ(uart_config(*uart_, 8, 1, 'n', rate), -1);
    EXPECT_EQ(WithoutLineNumbers(testing::internal::GetCapturedStdout()),
              "[E] " + kLayerSource + ": +N uart_config(): uart_set Invalid baudrate.\n");
  }
}

// What read() really answers on the non-blocking descriptor: an idle line still in canonical mode
// says EAGAIN (logged, then 0); a raw line with VMIN 0 / VTIME 0 says 0 (nothing logged); a line
// that was hung up (the modem side went away) reads as 0 without a line; a real failure, here a
// descriptor already closed (EBADF), is logged and returned.
TEST_F(UartOnPty, ReadReportsOnlyRealFailures) {
  std::array<char, kAnswerCapacity> buffer{};
  const std::string read_failed =
      "[E] " + kLayerSource + ": +N uart_read(): read data failed(-1)\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(uart_read(*uart_, buffer), 0);
  EXPECT_EQ(WithoutLineNumbers(testing::internal::GetCapturedStdout()), read_failed);

  ASSERT_EQ(ApplyToolSettings(), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(uart_read(*uart_, buffer), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  SendFromModem(kOk);
  ASSERT_EQ(uart_read(*uart_, buffer), static_cast<int>(kOk.size()));
  EXPECT_EQ(std::string_view(buffer.data(), kOk.size()), kOk);

  close(master_);
  master_ = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(uart_read(*uart_, buffer), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_EQ(uart_close(*uart_), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(uart_read(*uart_, buffer), -1);
  EXPECT_EQ(WithoutLineNumbers(testing::internal::GetCapturedStdout()), read_failed);
}

// The line is the handle's only while it is open: closing the handle, or dropping it unclosed,
// puts back the settings uart_open found.
TEST_F(UartOnPty, CloseOrDroppedHandlePutsTheFoundSettingsBack) {
  termios found{};
  ASSERT_EQ(tcgetattr(slave_, &found), 0);
  for (const bool closed_first : {true, false}) {
    SCOPED_TRACE(closed_first ? "closed" : "dropped");
    ASSERT_EQ(ApplyToolSettings(), 0);
    termios now{};
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    ASSERT_FALSE(SameSettings(now, found));
    if (closed_first) {
      EXPECT_EQ(uart_close(*uart_), 0);
    }
    uart_.reset();
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    EXPECT_TRUE(SameSettings(now, found));
    uart_ = uart_open(path_.c_str());
    ASSERT_NE(uart_, nullptr);
  }
}

// A failed open says why in errno, also after its error lines were printed.
TEST(UartOpen, FailureLeavesTheReasonInErrno) {
  testing::internal::CaptureStdout();
  errno = 0;
  EXPECT_EQ(uart_open("/nonexistent/ttyUSB9"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(uart_open("/dev/null"), nullptr);
  EXPECT_EQ(errno, ENOTTY);
  testing::internal::GetCapturedStdout();
}

TEST_F(UartOnPty, WriteReadWithoutRetriesTimesOutWithoutPolling) {
  ASSERT_EQ(ApplyToolSettings(), 0);
  SendFromModem(kAnswerToAt);
  // By default the answer is polled for 250 x 20 ms.
  EXPECT_EQ(uart_->interval_ms, kDefaultIntervalMs);
  EXPECT_EQ(uart_->retry_count, kDefaultRetryCount);
  uart_->retry_count = 0;
  std::array<char, kAnswerCapacity> answer{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(uart_->write_read(*uart_, kAtCommand, answer), -1);
  EXPECT_EQ(WithoutLineNumbers(testing::internal::GetCapturedStdout()),
            "[E] " + kLayerSource + ": +N uart_write_read(): timeout\n");
  // The waiting answer was never read, and the command still went out.
  EXPECT_EQ(PendingInput(), static_cast<int>(kAnswerToAt.size()));
  std::array<char, kAnswerCapacity> sent{};
  ASSERT_EQ(read(master_, sent.data(), sent.size()), static_cast<ssize_t>(kAtCommand.size()));
  EXPECT_EQ(std::string_view(sent.data(), kAtCommand.size()), kAtCommand);
}

// The first read that brings data ends the polling, even when the answer does not fit.
TEST_F(UartOnPty, WriteReadReturnsTheFirstChunk) {
  ASSERT_EQ(ApplyToolSettings(), 0);
  SendFromModem(kAnswerToAt);
  constexpr size_t kSmallCapacity = 4;
  std::array<char, kSmallCapacity> answer{};
  EXPECT_EQ(uart_->write_read(*uart_, kAtCommand, answer), static_cast<int>(kSmallCapacity));
  EXPECT_EQ(std::string_view(answer.data(), answer.size()), kAnswerToAt.substr(0, kSmallCapacity));
}

TEST(UartDump, PrintsBytesAsUnsignedHex) {
  testing::internal::CaptureStdout();
  uart_dump("rx", std::string_view("\x01\xff"));
  uart_dump("rx", {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "rx: 0x01,0xff, (2)\n=");
}

}  // namespace
