/*
 * Checks the simulated machine's clock, module path, WOW64 entry points and allocation faults
 * through the port's Windows calls. Each test installs its own machine from a short machine text,
 * and the calls answer from that machine while it lives.
 */
#include <gtest/gtest.h>

#include "on_machine.h"
#include "platform/port.h"

namespace {

using namespace port;

TEST(System, SleepAdvancesTheClockAcrossDaysMonthsAndYears) {
  OnMachine on(R"({"system": {"local_time": "2024-02-28T23:59:59.500"}})");
  // 23:59:59.500 plus 600 ms is 00:00:00.100 on the next day.
  Sleep(600);
  SYSTEMTIME t{};
  GetLocalTime(&t);
  EXPECT_EQ(t.wYear, 2024);
  EXPECT_EQ(t.wMonth, 2);
  EXPECT_EQ(t.wDay, 29);  // leap year
  EXPECT_EQ(t.wHour, 0);
  EXPECT_EQ(t.wSecond, 0);
  EXPECT_EQ(t.wMilliseconds, 100);
  EXPECT_EQ(t.wDayOfWeek, 4);  // Thursday
  constexpr DWORD kDay = 24u * 3600 * 1000;
  // February 29 is day 60 of 366, which leaves 306 days. One call could not cover them, as a
  // 32-bit count of milliseconds ends after about 49 days.
  for (int day = 0; day < 306; ++day) Sleep(kDay);  // to the last day of the year
  GetLocalTime(&t);
  EXPECT_EQ(t.wMonth, 12);
  EXPECT_EQ(t.wDay, 31);
  Sleep(kDay);
  GetLocalTime(&t);
  EXPECT_EQ(t.wYear, 2025);
  EXPECT_EQ(t.wMonth, 1);
  EXPECT_EQ(t.wDay, 1);
  // 306 days in the loop and one more make 307; the sum needs 64 bits.
  EXPECT_EQ(on.machine().journal.slept_ms, 600u + 307ull * kDay);
}

TEST(System, ModuleFileNameIsCutLikeWindows) {
  OnMachine on(R"({"system": {"program": "C:\\P\\prog.exe"}})");
  char16_t buffer[32];
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 32), 13u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\P\\prog.exe");
  // Six units hold five characters and the terminator, and the return value equals the buffer
  // size, which is how a caller sees the cut.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 6), 6u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"C:\\P\\");
}

TEST(System, Wow64EntryPointsFollowTheProcessKind) {
  for (bool wow64 : {false, true}) {
    SCOPED_TRACE(wow64);
    OnMachine on(wow64 ? R"({"system": {"wow64": true}})" : R"({"system": {"wow64": false}})");
    // The upper-case name shows that the module is found without regard to case.
    HMODULE kernel32 = GetModuleHandleW(u"KERNEL32.DLL");
    ASSERT_NE(kernel32, nullptr);
    auto is_wow64 =
        reinterpret_cast<PFN_IsWow64Process>(GetProcAddress(kernel32, "IsWow64Process"));
    auto disable = reinterpret_cast<PFN_Wow64DisableWow64FsRedirection>(
        GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection"));
    auto revert = reinterpret_cast<PFN_Wow64RevertWow64FsRedirection>(
        GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection"));
    ASSERT_TRUE(is_wow64 && disable && revert);
    // A caller must cope with this entry point being absent.
    EXPECT_EQ(GetProcAddress(kernel32, "IsWow64Process2"), nullptr);
    // Starts at a value that is neither answer, so the check below proves that the call wrote it.
    int flag = -1;
    EXPECT_TRUE(is_wow64(GetCurrentProcess(), &flag));
    EXPECT_EQ(flag, wow64 ? 1 : 0);
    void* old = nullptr;
    EXPECT_EQ(disable(&old) != 0, wow64);
    if (!wow64) {
      EXPECT_EQ(GetLastError(), port::ERROR_INVALID_FUNCTION);
    }
    EXPECT_EQ(revert(old) != 0, wow64);
  }
}

TEST(System, AllocationFaultsBySize) {
  OnMachine on(R"({"faults": [{"call": "alloc", "bytes": 1048576}]})");
  EXPECT_EQ(AllocateMemory(1048576).get(), nullptr);
  EXPECT_NE(AllocateMemory(1048575).get(), nullptr);
  // Without a size the fault fits other allocations too, here one of 16 bytes; the installed
  // machine sees the change at once.
  on.machine().faults[0].bytes.reset();
  EXPECT_EQ(AllocateMemory(16).get(), nullptr);
}

}  // namespace
