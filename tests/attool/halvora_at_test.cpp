// HALVORA_AT run for real against the modem emulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"

namespace {

const std::string kUsage = "哈沃测试AT指令小工具\n\n用法: HALVORA_AT /devttyUSBX AT_CMD\n\n";
const std::string kCsqAnswer = "\r\n+CSQ: 23,99\r\n\r\nOK\r\n";

// The longest case, first so that a parallel run starts it early.
// The first answer is waited for 5 seconds; what comes later is shown while listening.
TEST(HalvoraAt, LateAnswerIsPrintedAfterTheTimeout) {
  ModemEmulator modem({"--delay", "6500"});
  ToolRun run = RunTool({modem.pty_path(), "AT+CSQ"});
  EXPECT_EQ(WithoutLineNumbers(run.output),
            "[-->]:AT+CSQ\r\n\n"
            "[E] uart_device.c: +N uart_write_read(): timeout\n"
            "[<--]:" +
                kCsqAnswer + "\n");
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

TEST(HalvoraAt, NonexistentDeviceFailsWithStatus255) {
  ToolRun run = RunTool({"/nonexistent/ttyUSB9", "AT"});
  EXPECT_EQ(WithoutLineNumbers(run.output),
            "[-->]:AT\r\n\n"
            "[E] uart_device.c: +N uart_open(): open /nonexistent/ttyUSB9 failed\n"
            "[E] uart_test.c: +N main(): uart open failed!!\n");
  EXPECT_EQ(run.exit_status, 255);
}

// The command buffer holds 128 bytes: the command, CR LF and a zero.
TEST(HalvoraAt, LongestCommandIsSentWhole) {
  ModemEmulator modem;
  const std::string command(125, 'A');
  ToolRun run = RunTool({modem.pty_path(), command});
  EXPECT_EQ(run.output, "[-->]:" + command + "\r\n\n[<--]:\r\nERROR\r\n\n");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReceivedBytes(modem.Stop()), command + "\r\n");
}

TEST(HalvoraAt, TooLongCommandIsRefusedBeforeOpeningTheDevice) {
  ModemEmulator modem;
  const std::string command(126, 'A');
  ToolRun run = RunTool({modem.pty_path(), command});
  EXPECT_EQ(WithoutLineNumbers(run.output),
            "[E] uart_test.c: +N main(): AT command too long (126 bytes, at most 125)\n");
  EXPECT_EQ(run.exit_status, 255);
  EXPECT_EQ(ReceivedBytes(modem.Stop()), "");
}

// One whole exchange: the echo line with its CR LF, the answer, no read-error lines from the idle
// polls that follow, and the line settings as the modem's side of the line sees them.
TEST(HalvoraAt, SendsCommandOnRawLineAndPrintsAnswer) {
  ModemEmulator modem;
  ToolRun run = RunTool({modem.pty_path(), "AT+CSQ"});
  EXPECT_EQ(run.output, "[-->]:AT+CSQ\r\n\n[<--]:" + kCsqAnswer + "\n");
  EXPECT_EQ(run.exit_status, 0);

  std::string log = modem.Stop();
  EXPECT_EQ(ReceivedBytes(log), "AT+CSQ\r\n");
  EXPECT_EQ(LinesStartingWith(log, "settings: "),
            std::vector<std::string>{
                "settings: ispeed=1152000 ospeed=1152000 csize=8 parity=none cstopb=0 clocal=1 "
                "cread=1 inpck=0 icanon=0 echo=0 echoe=0 isig=0 opost=0 onlcr=0 ocrnl=0 inlcr=0 "
                "icrnl=0 ixon=0 ixoff=0 ixany=0 vmin=0 vtime=0"});
}

TEST(HalvoraAt, PrintsEachChunkAsItArrives) {
  ModemEmulator modem({"--chunk", "1", "--gap", "40"});
  ToolRun run = RunTool({modem.pty_path(), "AT+CSQ"});
  std::string expected = "[-->]:AT+CSQ\r\n\n";
  for (char byte : kCsqAnswer) expected += std::string("[<--]:") + byte + "\n";
  EXPECT_EQ(run.output, expected);
  EXPECT_EQ(run.exit_status, 0);
}

// 300 bytes sent at once are read 128 at a time; a shorter chunk after a full one must not show
// what the full one left in the buffer.
TEST(HalvoraAt, LongAnswerIsPrintedInReadsOfAtMost128Bytes) {
  std::string answer;
  for (int i = 0; i < 300; ++i) answer += static_cast<char>('a' + i % 26);
  ModemEmulator modem({"--answer", "AT+LONG=" + answer});
  ToolRun run = RunTool({modem.pty_path(), "AT+LONG"});
  EXPECT_EQ(run.exit_status, 0);

  const std::string echo = "[-->]:AT+LONG\r\n\n";
  ASSERT_EQ(run.output.substr(0, echo.size()), echo);
  std::vector<std::string> chunks = LinesStartingWith(run.output.substr(echo.size()), "");
  std::string joined;
  for (const std::string& chunk : chunks) {
    ASSERT_EQ(chunk.substr(0, 6), "[<--]:");
    EXPECT_LE(chunk.size() - 6, 128u);
    joined += chunk.substr(6);
  }
  EXPECT_GE(chunks.size(), 3u);
  EXPECT_EQ(joined, answer);
}

}  // namespace
