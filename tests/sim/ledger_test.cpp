// The end of a run: what the run opened and never gave back, and how it treated the processes it
// started (redirection at the start, the wait).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/port.h"
#include "platform/sim/hooks.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_file.h"
#include "support/sim_run.h"

namespace {

using namespace port;

// Collects what the scopes that end while it lives report.
class LeakCapture {
 public:
  // The hook keeps a pointer to this object, so the object has to stay at its address until the
  // destructor takes the hook out again. The tests declare it before the block with the
  // MachineScope, so it still lives when the scope ends and reports.
  LeakCapture() {
    previous_ = sim::SetLeakHook([this](const std::vector<std::string>& leaks) {
      leaks_.insert(leaks_.end(), leaks.begin(), leaks.end());
    });
  }
  // Puts back the hook that was there before, so captures that nest must end in the reverse order
  // of their creation.
  ~LeakCapture() { sim::SetLeakHook(std::move(previous_)); }
  const std::vector<std::string>& leaks() const { return leaks_; }

 private:
  // Reports are appended, so lines from several scopes would gather here in the order they came.
  std::vector<std::string> leaks_;
  sim::LeakHook previous_;
};

// Holds something for each opening call in OpenOneOfEach to succeed on: a modem interface, a
// service key, an INF file and a tool to start. wow64 is on for the test that turns redirection
// off.
sim::Machine MachineWithEverything() {
  return MachineFromJson(R"({
    "system": {"wow64": true},
    "devices": [{"instance_id": "USB\\VID_3E8A&PID_90B1\\1", "interfaces": ["modem"]}],
    "registry": {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbser": {"V": 1}},
    "files": {
      "C:\\Windows\\Inf\\oem1.inf": {"text": "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\n"},
      "C:\\Windows\\system32\\pnputil.exe": {"tool": "plain"}}})");
}

// Opens one resource of each kind; returns what each open handed out, for closing.
struct Opened {
  // These are plain handles with no owner: dropping the struct closes none of them, which is what
  // lets one test leave them open.
  HKEY key = nullptr;
  HANDLE find = nullptr, file = nullptr, process = nullptr, thread = nullptr;
  HDEVINFO list = nullptr;
  HINF inf = nullptr;
  // Unlike the handles, this member owns its memory and frees it on destruction, so a test that
  // wants it reported has to release it first.
  Memory block;
};
// The callers create a MachineScope first, so the handles belong to that run. The order of the
// calls matters: the leak test expects its report lines in this same order.
Opened OpenOneOfEach() {
  Opened o;
  EXPECT_EQ(RegOpenKeyExW(HkeyLocalMachine(), u"SYSTEM\\CurrentControlSet\\Services\\vxusbser", 0,
                          KEY_WRITE, &o.key),
            ERROR_SUCCESS);
  WIN32_FIND_DATAW entry{};
  o.find = FindFirstFileW(u"C:\\Windows\\Inf\\oem*.inf", &entry);
  o.file = CreateFileW(u"C:\\Windows\\Inf\\oem1.inf", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL);
  // A named string, because CreateProcessW takes a writable command line and not a literal.
  std::u16string line = u"pnputil.exe -e";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  EXPECT_TRUE(CreateProcessW(nullptr, line.data(), false, 0, nullptr, &startup, &info));
  // One start hands out two handles, and each has to be closed by itself.
  o.process = info.hProcess;
  o.thread = info.hThread;
  o.list = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_MODEM, nullptr, DIGCF_DEVICEINTERFACE);
  DWORD error_line = 0;
  o.inf = SetupOpenInfFileW(u"C:\\Windows\\Inf\\oem1.inf", nullptr, INF_STYLE_WIN4, &error_line);
  o.block = AllocateMemory(512);
  // These four calls signal failure with the invalid handle value and not with null. The key and
  // the process were checked through their return values above.
  for (void* handle : {o.find, o.file, o.list, o.inf}) EXPECT_NE(handle, InvalidHandle());
  return o;
}

TEST(Ledger, EveryResourceLeftOpenIsReportedWithItsKindAndOpeningCall) {
  sim::Machine machine = MachineWithEverything();
  LeakCapture capture;
  Opened opened;
  // Declared outside the block, so the pointer is still at hand after the scope has reported.
  uint8_t* block = nullptr;
  {
    sim::MachineScope scope(machine);
    opened = OpenOneOfEach();
    block = opened.block.release();  // freed below, after the run, so that the run ends holding it
  }
  const std::vector<std::string> expected = {
      "registry key opened by RegOpenKeyExW(SYSTEM\\CurrentControlSet\\Services\\vxusbser) was "
      "never closed",
      "search handle opened by FindFirstFileW(C:\\Windows\\Inf\\oem*.inf) was never closed",
      "file handle opened by CreateFileW(C:\\Windows\\Inf\\oem1.inf) was never closed",
      "process handle opened by CreateProcessW(pnputil.exe -e) was never closed",
      "thread handle opened by CreateProcessW(pnputil.exe -e) was never closed",
      "device information list opened by SetupDiGetClassDevsW() was never closed",
      "INF handle opened by SetupOpenInfFileW(C:\\Windows\\Inf\\oem1.inf) was never closed",
  };
  // Seven handles plus the memory block make eight lines. The check is fatal because the indexing
  // and back() below rely on it.
  ASSERT_EQ(capture.leaks().size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(capture.leaks()[i], expected[i]);
  EXPECT_EQ(capture.leaks().back(), "memory block opened by malloc(512 bytes) was never closed");
  // release() gave up ownership, so the block is freed by hand, after the report has been made.
  MemoryDeleter{}(block);
}

TEST(Ledger, ClosingEachResourceLeavesNothingToReport) {
  sim::Machine machine = MachineWithEverything();
  LeakCapture capture;
  {
    sim::MachineScope scope(machine);
    Opened o = OpenOneOfEach();
    EXPECT_EQ(RegCloseKey(o.key), ERROR_SUCCESS);
    EXPECT_TRUE(FindClose(o.find));
    EXPECT_TRUE(CloseHandle(o.file));
    EXPECT_TRUE(CloseHandle(o.process));
    EXPECT_TRUE(CloseHandle(o.thread));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(o.list));
    SetupCloseInfFile(o.inf);
    // Frees the block while the scope is still alive, like the closing calls above it.
    o.block.reset();
    // A handle closed twice is refused, as Windows refuses a handle that is no longer open.
    EXPECT_FALSE(CloseHandle(o.process));
    // Read directly after the refused CloseHandle, before another call can set a new error.
    // RegCloseKey returns its error code itself, so the next line needs no GetLastError.
    EXPECT_EQ(GetLastError(), port::ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(o.key), port::ERROR_INVALID_HANDLE);
  }
  EXPECT_TRUE(capture.leaks().empty());
}

using Disable = PFN_Wow64DisableWow64FsRedirection;
using Revert = PFN_Wow64RevertWow64FsRedirection;

// Starts a command line, closing its handles; waits first when asked.
void StartPlain(const char16_t* command_line, bool wait) {
  std::u16string line = command_line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // A failed ASSERT leaves just this helper, not the calling test, which goes on with its next
  // line.
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), false, 0, nullptr, &startup, &info));
  // Both owners close their handles on return, so a process started here adds no line to the leak
  // report.
  UniqueKernelObject process(info.hProcess);
  UniqueKernelObject thread(info.hThread);
  if (wait) WaitForSingleObject(info.hProcess, INFINITE);
}

TEST(Ledger, ProcessesRecordRedirectionAtTheirStartAndNestedDisablesRevertInTurn) {
  sim::Machine machine = MachineWithEverything();
  LeakCapture capture;
  {
    sim::MachineScope scope(machine);
    HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
    auto disable =
        reinterpret_cast<Disable>(GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection"));
    auto revert =
        reinterpret_cast<Revert>(GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection"));
    // The four starts sample the state in turn: before the first disable, inside it, after the
    // inner revert and after the outer revert. That gives false, true, true, false below.
    StartPlain(u"pnputil.exe first", true);
    // Each disable stores the earlier state in its own variable, and the reverts use them in the
    // reverse order: inner first, then outer.
    void* outer = nullptr;
    void* inner = nullptr;
    ASSERT_TRUE(disable(&outer));
    StartPlain(u"pnputil.exe second", true);
    ASSERT_TRUE(disable(&inner));  // already disabled: reverting this one keeps it disabled
    ASSERT_TRUE(revert(inner));
    StartPlain(u"pnputil.exe third", true);
    ASSERT_TRUE(revert(outer));
    StartPlain(u"pnputil.exe fourth", true);
    ASSERT_TRUE(disable(&outer));  // and never reverted
  }
  // Fatal, since the loop below indexes four records.
  ASSERT_EQ(machine.journal.processes.size(), 4u);
  const bool expected[] = {false, true, true, false};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(machine.journal.processes[i].redirection_disabled, expected[i]) << i;
  }
  // Exactly one line: the two pairs that were reverted leave nothing, and the last disable is
  // reported once.
  EXPECT_EQ(capture.leaks(),
            (std::vector<std::string>{"WOW64 file-system redirection disabled by "
                                      "Wow64DisableWow64FsRedirection was never reverted"}));
}

TEST(Ledger, AWaitCountsOnlyBeforeTheNextCallThatChangesTheMachine) {
  sim::Machine machine = MachineWithEverything();
  // Is there just to be deleted between a start and its wait.
  machine.files.push_back({u"C:\\Temp\\x.txt", sim::File{}});
  {
    sim::MachineScope scope(machine);
    StartPlain(u"pnputil.exe waited", true);
    StartPlain(u"pnputil.exe never", false);
    // Waited for, but only after a file was deleted.
    std::u16string line = u"pnputil.exe late";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Written out instead of calling StartPlain, which waits directly after the start and leaves
    // no place for the deletion.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), false, 0, nullptr, &startup, &info));
    UniqueKernelObject process(info.hProcess);
    UniqueKernelObject thread(info.hThread);
    EXPECT_TRUE(DeleteFileW(u"C:\\Temp\\x.txt"));
    // The wait itself succeeds; the record still says false, because DeleteFileW changed the
    // machine in between.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    // The thread handle is not the process: waiting on it does not count.
    std::u16string thread_only = u"pnputil.exe thread";
    PROCESS_INFORMATION second{};
    ASSERT_TRUE(CreateProcessW(nullptr, thread_only.data(), false, 0, nullptr, &startup, &second));
    UniqueKernelObject second_process(second.hProcess);
    UniqueKernelObject second_thread(second.hThread);
    WaitForSingleObject(second.hThread, INFINITE);
  }
  std::vector<bool> waited;
  for (const sim::ProcessRecord& p : machine.journal.processes) waited.push_back(p.waited);
  // In order of start: waited, never, late, thread. The first alone was waited for on its process
  // handle before another change.
  EXPECT_EQ(waited, (std::vector<bool>{true, false, false, false}));

  const std::string written = sim::SerializeJournal(machine.journal);
  // The search text includes the space after the colon, so it depends on the layout
  // SerializeJournal writes. No process here ran with redirection off, so false is the value to
  // find.
  EXPECT_NE(written.find(R"("redirection_disabled": false)"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("waited": true)"), std::string::npos) << written;
}

}  // namespace
