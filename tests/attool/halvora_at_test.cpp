// HALVORA_AT run for real against the modem emulator on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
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

 private:
  unique_fd master_;
  unique_fd slave_;  // held, so that the line stays up between the tool's open and close
  std::string path_;
};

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
    ToolRun run = RunTool({c.path, "AT"});
    EXPECT_EQ(WithoutLineNumbers(run.output), expected);
    EXPECT_EQ(run.exit_status, kFailedStatus);
  }
  EXPECT_EQ(ReadFile(regular_file), file_bytes);
  std::remove(regular_file.c_str());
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
