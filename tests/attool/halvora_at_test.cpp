// HALVORA_AT run for real against the modem emulator on a pseudo-terminal.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "unique_fd.h"

namespace {

const std::string kUsage = "哈沃测试AT指令小工具\n\n用法: HALVORA_AT /devttyUSBX AT_CMD\n\n";
const std::string kCsqAnswer = "\r\n+CSQ: 23,99\r\n\r\nOK\r\n";
const std::string kAnswerPrefix = "[<--]:";
// The source files named by the error lines of the layer and of the front end.
const std::string kLayerSource = "uart_device.cpp";
const std::string kToolSource = "uart_test.cpp";
constexpr int kFailedStatus = 255;  // main returns -1
// The command buffer holds 128 bytes: the command, CR LF and a zero. Reads are as large.
constexpr size_t kBufferSize = 128;
constexpr size_t kMaxCommandLength = kBufferSize - 3;
constexpr size_t kPathCapacity = 256;

// The modem's side of a pseudo-terminal, played by the test itself.
class PtyModem {
 public:
  PtyModem() {
    int master = -1;
    int slave = -1;
    std::array<char, kPathCapacity> path{};
    if (openpty(&master, &slave, path.data(), nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    master_ = unique_fd(master);
    slave_ = unique_fd(slave);
    path_ = path.data();
    // Only the tool opens the line; a child holding our ends would keep it alive.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
  }

  const std::string& path() const { return path_; }
  // Blocks until count bytes have come from the tool.
  std::string Receive(size_t count) { return ReadUpTo(master_.get(), count); }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(master_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The line's settings, as any program that opens it finds them.
  termios Settings() const {
    termios settings{};
    EXPECT_EQ(tcgetattr(slave_.get(), &settings), 0);
    return settings;
  }
  void Apply(const termios& settings) { ASSERT_EQ(tcsetattr(slave_.get(), TCSANOW, &settings), 0); }

 private:
  unique_fd master_;
  unique_fd slave_;  // held, so that the line stays up between the tool's open and close
  std::string path_;
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The longest case, first so that a parallel run starts it early.
// The first answer is waited for 5 seconds; what comes later is shown while listening.
TEST(HalvoraAt, LateAnswerIsPrintedAfterTheTimeout) {
  const std::string after_timeout_while_listening_ms = "6500";
  ModemEmulator modem({"--delay", after_timeout_while_listening_ms});
  ToolRun run = RunTool({modem.pty_path(), "AT+CSQ"});
  EXPECT_EQ(WithoutLineNumbers(run.output),
            "[-->]:AT+CSQ\r\n\n"
            "[E] " +
                kLayerSource + ": +N uart_write_read(): timeout\n" + kAnswerPrefix + kCsqAnswer +
                "\n");
  EXPECT_EQ(run.exit_status, 0);
}

TEST(HalvoraAt, PrintsUsageWithoutTouchingTheDevice) {
  ModemEmulator modem;
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {modem.pty_path()}}) {
    SCOPED_TRACE(arguments.size());
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.output, kUsage);
    EXPECT_EQ(run.exit_status, 0);
  }
  EXPECT_EQ(ReceivedBytes(modem.Stop()), "");
}

// Only a terminal is used: anything else is refused at open, before a byte is written to it.
TEST(HalvoraAt, NonexistentOrNonTerminalPathFailsWithStatus255) {
  const std::string regular_file = testing::TempDir() + "halvora_at_regular_file";
  const std::string file_bytes = "settings=1\nkeep me\n";
  WriteFile(regular_file, file_bytes);

  struct Case {
    std::string path;
    bool opens;  // then refused as no terminal
  };
  const Case cases[] = {
      {"/nonexistent/ttyUSB9", false},
      {regular_file, true},
      {"/dev/null", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string expected = "[-->]:AT\r\n\n";
    expected += "[E] " + kLayerSource + ": +N uart_open(): open " + c.path + " failed\n";
    if (c.opens) {
      expected += "[E] " + kLayerSource + ": +N uart_open(): " + c.path + " is not a terminal\n";
    }
    expected += "[E] " + kToolSource + ": +N main(): uart open failed!!\n";
    // Then why, in one line.
    expected += "[E] " + kToolSource + ": +N main(): " + c.path + ": " +
                (c.opens ? "not a terminal (a modem's AT port is a tty such as /dev/ttyUSB2)"
                         : "No such file or directory") +
                "\n";
    ToolRun run = RunTool({c.path, "AT"});
    EXPECT_EQ(WithoutLineNumbers(run.output), expected);
    EXPECT_EQ(run.exit_status, kFailedStatus);
  }
  EXPECT_EQ(ReadFile(regular_file), file_bytes);
  std::remove(regular_file.c_str());
}

// A port the user may not open: the reason names the group that owns it, which the user must
// join. As root the tool runs as nobody; otherwise the node is made unreadable to its owner.
TEST(HalvoraAt, PermissionRefusalNamesTheGroupThatOwnsThePort) {
  PtyModem modem;
  std::optional<std::pair<uid_t, gid_t>> run_as;
  constexpr uid_t kNobody = 65534;
  if (getuid() == 0) {
    run_as = std::pair<uid_t, gid_t>{kNobody, kNobody};
    ASSERT_EQ(chmod(modem.path().c_str(), 0660), 0);
  } else {
    ASSERT_EQ(chmod(modem.path().c_str(), 0), 0);
  }
  struct stat port {};
  ASSERT_EQ(stat(modem.path().c_str(), &port), 0);
  const group* owner = getgrgid(port.st_gid);
  ASSERT_NE(owner, nullptr);
  const std::string group_name = owner->gr_name;

  ToolRun run = RunTool({modem.path(), "AT"}, run_as);
  EXPECT_EQ(WithoutLineNumbers(run.output),
            "[-->]:AT\r\n\n"
            "[E] " +
                kLayerSource + ": +N uart_open(): open " + modem.path() + " failed\n" + "[E] " +
                kToolSource + ": +N main(): uart open failed!!\n" + "[E] " + kToolSource +
                ": +N main(): " + modem.path() + ": Permission denied (the user must be in group " +
                group_name + ", which owns the device: sudo usermod -aG " + group_name +
                " \"$USER\", then log in again)\n");
  EXPECT_EQ(run.exit_status, kFailedStatus);
}

// The port's settings are the tool's only while it runs: it puts back what it found at the end
// and when a signal ends it (as before, killed by that signal).
TEST(HalvoraAt, LeavesThePortAsItFoundItOnEveryWayOut) {
  struct Case {
    const char* way_out;
    int signal;  // 0: the modem answers and the tool ends by itself
  };
  const Case cases[] = {
      {"normal end", 0}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way_out);
    PtyModem modem;
    // A line as a person's terminal program might leave it: cooked, echoing, 9600 baud.
    termios found = modem.Settings();
    found.c_lflag |= ICANON | ECHO | ISIG;
    found.c_iflag |= ICRNL | IXON;
    found.c_oflag |= OPOST | ONLCR;
    cfsetispeed(&found, B9600);
    cfsetospeed(&found, B9600);
    modem.Apply(found);
    found = modem.Settings();

    ToolProcess tool({modem.path(), "AT"});
    const std::string command = "AT\r\n";
    // The command arrives after the tool has applied its own settings.
    ASSERT_EQ(modem.Receive(command.size()), command);
    ASSERT_FALSE(SameSettings(modem.Settings(), found));
    if (c.signal == 0) {
      modem.Send("\r\nOK\r\n");
    } else {
      tool.Signal(c.signal);
    }
    ToolRun run = tool.Finish();
    EXPECT_EQ(run.exit_status, c.signal == 0 ? 0 : 128 + c.signal);
    EXPECT_TRUE(SameSettings(modem.Settings(), found));
  }
}

TEST(HalvoraAt, LongestCommandIsSentWhole) {
  ModemEmulator modem;
  const std::string command(kMaxCommandLength, 'A');
  ToolRun run = RunTool({modem.pty_path(), command});
  EXPECT_EQ(run.output, "[-->]:" + command + "\r\n\n" + kAnswerPrefix + "\r\nERROR\r\n\n");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReceivedBytes(modem.Stop()), command + "\r\n");
}

TEST(HalvoraAt, TooLongCommandIsRefusedBeforeOpeningTheDevice) {
  ModemEmulator modem;
  const std::string command(kMaxCommandLength + 1, 'A');
  ToolRun run = RunTool({modem.pty_path(), command});
  EXPECT_EQ(WithoutLineNumbers(run.output),
            "[E] " + kToolSource + ": +N main(): AT command too long (" +
                std::to_string(command.size()) + " bytes, at most " +
                std::to_string(kMaxCommandLength) + ")\n");
  EXPECT_EQ(run.exit_status, kFailedStatus);
  EXPECT_EQ(ReceivedBytes(modem.Stop()), "");
}

// One whole exchange: the echo line with its CR LF, the answer, no read-error lines from the idle
// polls that follow, and the line settings as the modem's side of the line sees them.
TEST(HalvoraAt, SendsCommandOnRawLineAndPrintsAnswer) {
  ModemEmulator modem;
  ToolRun run = RunTool({modem.pty_path(), "AT+CSQ"});
  EXPECT_EQ(run.output, "[-->]:AT+CSQ\r\n\n" + kAnswerPrefix + kCsqAnswer + "\n");
  EXPECT_EQ(run.exit_status, 0);

  std::string log = modem.Stop();
  EXPECT_EQ(ReceivedBytes(log), "AT+CSQ\r\n");
  EXPECT_EQ(LinesStartingWith(log, "settings: "),
            std::vector<std::string>{
                "settings: ispeed=1152000 ospeed=1152000 csize=8 parity=none cstopb=0 clocal=1 "
                "cread=1 inpck=0 icanon=0 echo=0 echoe=0 isig=0 opost=0 onlcr=0 ocrnl=0 inlcr=0 "
                "icrnl=0 ixon=0 ixoff=0 ixany=0 vmin=0 vtime=0"});
}

// Each line leaves as soon as it is printed, also into a pipe. The test plays the modem and
// answers only once it has read the echo line from the pipe; if the output were held back until
// the tool ends, the echo would come only after the tool had given up waiting for the answer.
TEST(HalvoraAt, LinesReachAPipeWhileTheToolRuns) {
  PtyModem modem;
  ToolProcess tool({modem.path(), "AT"});
  const std::string command = "AT\r\n";
  const std::string echo = "[-->]:" + command + "\n";
  ASSERT_EQ(tool.Read(echo.size()), echo);

  ASSERT_EQ(modem.Receive(command.size()), command);
  const std::string ok = "\r\nOK\r\n";
  modem.Send(ok);
  const std::string answer = kAnswerPrefix + ok + "\n";
  EXPECT_EQ(tool.Read(answer.size()), answer);

  ToolRun rest = tool.Finish();
  EXPECT_EQ(rest.output, "");
  EXPECT_EQ(rest.exit_status, 0);
}

TEST(HalvoraAt, PrintsEachChunkAsItArrives) {
  const std::string one_byte = "1";
  const std::string gap_ms = "40";
  ModemEmulator modem({"--chunk", one_byte, "--gap", gap_ms});
  ToolRun run = RunTool({modem.pty_path(), "AT+CSQ"});
  std::string expected = "[-->]:AT+CSQ\r\n\n";
  for (char byte : kCsqAnswer) expected += kAnswerPrefix + byte + "\n";
  EXPECT_EQ(run.output, expected);
  EXPECT_EQ(run.exit_status, 0);
}

// 300 bytes sent at once are read 128 at a time; a shorter chunk after a full one must not show
// what the full one left in the buffer.
TEST(HalvoraAt, LongAnswerIsPrintedInReadsOfAtMost128Bytes) {
  constexpr size_t kAnswerLength = 300;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  std::string answer;
  for (size_t i = 0; i < kAnswerLength; ++i) answer += letters[i % letters.size()];
  ModemEmulator modem({"--answer", "AT+LONG=" + answer});
  ToolRun run = RunTool({modem.pty_path(), "AT+LONG"});
  EXPECT_EQ(run.exit_status, 0);

  const std::string echo = "[-->]:AT+LONG\r\n\n";
  ASSERT_EQ(run.output.substr(0, echo.size()), echo);
  std::vector<std::string> chunks = LinesStartingWith(run.output.substr(echo.size()), "");
  std::string joined;
  for (const std::string& chunk : chunks) {
    ASSERT_EQ(chunk.substr(0, kAnswerPrefix.size()), kAnswerPrefix);
    EXPECT_LE(chunk.size() - kAnswerPrefix.size(), kBufferSize);
    joined += chunk.substr(kAnswerPrefix.size());
  }
  EXPECT_GE(chunks.size(), (kAnswerLength + kBufferSize - 1) / kBufferSize);
  EXPECT_EQ(joined, answer);
}

}  // namespace
