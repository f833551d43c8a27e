// kernel32's system calls on the simulated machine: architecture, version, the virtual clock,
// the program's own path, WOW64 entry points, debugger output, standard output and memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/sim/hooks.h"
#include "platform/sim/names.h"
#include "platform/sim/state.h"
#include "text/text.h"

namespace sim {
namespace {

OutputSink& Sink() {
  thread_local OutputSink sink;  // per thread, as the machine a thread runs on
  return sink;
}
DebugHook& Hook() {
  thread_local DebugHook hook;
  return hook;
}

// Sentinels for the values GetModuleHandleW and GetCurrentProcess hand out.
char kernel32_module;
constexpr uintptr_t kCurrentProcessPseudoHandle = ~uintptr_t{0};  // (HANDLE)-1, as Windows

namespace chrono = std::chrono;

chrono::sys_days DayOf(const LocalTime& t) {
  return chrono::sys_days{chrono::year{t.year} / t.month / t.day};
}

// 0 = Sunday, as wDayOfWeek.
unsigned DayOfWeek(const LocalTime& t) { return chrono::weekday{DayOf(t)}.c_encoding(); }

void AdvanceClock(LocalTime& t, uint64_t milliseconds) {
  const chrono::sys_time<chrono::milliseconds> later =
      DayOf(t) + chrono::hours{t.hour} + chrono::minutes{t.minute} + chrono::seconds{t.second} +
      chrono::milliseconds{t.millisecond} +
      chrono::milliseconds{static_cast<int64_t>(milliseconds)};
  const chrono::sys_days day = chrono::floor<chrono::days>(later);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss time{later - day};
  t.year = static_cast<int>(date.year());
  t.month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.day = static_cast<int>(static_cast<unsigned>(date.day()));
  t.hour = static_cast<int>(time.hours().count());
  t.minute = static_cast<int>(time.minutes().count());
  t.second = static_cast<int>(time.seconds().count());
  t.millisecond = static_cast<int>(time.subseconds().count());
}

// The saved state that Wow64DisableWow64FsRedirection hands back when redirection was already
// disabled; null when it was enabled. Reverting restores the state the value stands for.
// Departs from Windows: redirection is recorded for the journal, never applied to paths.
char redirection_was_disabled;

int SimWow64Disable(void** oldValue) {
  if (const sim::Fault* fault = backend::CountCall("Wow64DisableWow64FsRedirection", u"")) {
    backend::SetError(fault->error);
    return 0;
  }
  if (!CurrentMachine().system.wow64) {
    backend::SetError(port::ERROR_INVALID_FUNCTION);  // no redirection in a 64-bit process
    return 0;
  }
  backend::State& state = backend::CurrentState();
  if (oldValue != nullptr)
    *oldValue = state.redirection_disabled ? &redirection_was_disabled : nullptr;
  state.redirection_disabled = true;
  return 1;
}
int SimWow64Revert(void* oldValue) {
  if (const sim::Fault* fault = backend::CountCall("Wow64RevertWow64FsRedirection", u"")) {
    backend::SetError(fault->error);
    return 0;
  }
  if (!CurrentMachine().system.wow64) {
    backend::SetError(port::ERROR_INVALID_FUNCTION);
    return 0;
  }
  backend::CurrentState().redirection_disabled = oldValue != nullptr;
  return 1;
}
int SimIsWow64Process(port::HANDLE, int* wow64) {
  if (const sim::Fault* fault = backend::CountCall("IsWow64Process", u"")) {
    backend::SetError(fault->error);
    return 0;
  }
  if (const Fault* fault = backend::FindFault("IsWow64Process", u"")) {
    backend::SetError(fault->error);
    return 0;
  }
  if (wow64 == nullptr) {
    backend::SetError(port::ERROR_INVALID_PARAMETER);
    return 0;
  }
  *wow64 = CurrentMachine().system.wow64 ? 1 : 0;
  return 1;
}

}  // namespace

OutputSink SetStandardOutputSink(OutputSink sink) { return std::exchange(Sink(), std::move(sink)); }
DebugHook SetDebugOutputHook(DebugHook hook) { return std::exchange(Hook(), std::move(hook)); }

void backend::PassTime(uint64_t milliseconds) {
  AdvanceClock(CurrentMachine().system.local_time, milliseconds);
}

}  // namespace sim

namespace port {

using sim::CurrentMachine;
using sim::backend::SetError;

DWORD GetLastError() { return sim::backend::CurrentState().last_error; }
void SetLastError(DWORD error) { SetError(error); }

DWORD GetModuleFileNameW(HMODULE, char16_t* buffer, DWORD size) {
  if (const sim::Fault* fault = sim::backend::CountCall("GetModuleFileNameW", u"")) {
    SetError(fault->error);
    return 0;
  }
  const std::u16string& program = CurrentMachine().system.program;
  if (size == 0 || buffer == nullptr) {
    SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (program.size() < size) {
    std::memcpy(buffer, program.c_str(), (program.size() + 1) * sizeof(char16_t));
    SetError(ERROR_SUCCESS);
    return static_cast<DWORD>(program.size());
  }
  // Truncated: size - 1 characters and a terminator, the full size returned, error 122.
  std::memcpy(buffer, program.data(), (size - 1) * sizeof(char16_t));
  buffer[size - 1] = u'\0';
  SetError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

// Departs from Windows: kernel32 is the only module, with its three WOW64 entry points.
HMODULE GetModuleHandleW(const char16_t* moduleName) {
  if (const sim::Fault* fault =
          sim::backend::CountCall("GetModuleHandleW", sim::backend::View(moduleName))) {
    SetError(fault->error);
    return nullptr;
  }
  std::u16string_view name = sim::backend::View(moduleName);
  if (sim::backend::EqualsNoCase(name, u"kernel32") ||
      sim::backend::EqualsNoCase(name, u"kernel32.dll")) {
    return &sim::kernel32_module;
  }
  SetError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  if (const sim::Fault* fault = sim::backend::CountCall(
          "GetProcAddress", procName == nullptr ? std::u16string() : text::ToUtf16(procName))) {
    SetError(fault->error);
    return nullptr;
  }
  if (module != &sim::kernel32_module || procName == nullptr) {
    SetError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  std::string_view name = procName;
  // An entry point this Windows version lacks.
  if (const sim::Fault* fault =
          sim::backend::FindFault("GetProcAddress", std::u16string(name.begin(), name.end()))) {
    SetError(fault->error);
    return nullptr;
  }
  if (name == "Wow64DisableWow64FsRedirection") {
    return reinterpret_cast<FARPROC>(&sim::SimWow64Disable);
  }
  if (name == "Wow64RevertWow64FsRedirection") {
    return reinterpret_cast<FARPROC>(&sim::SimWow64Revert);
  }
  if (name == "IsWow64Process") return reinterpret_cast<FARPROC>(&sim::SimIsWow64Process);
  SetError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(sim::kCurrentProcessPseudoHandle); }

void GetNativeSystemInfo(SYSTEM_INFO* info) {
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = CurrentMachine().system.arch;
  info->dwPageSize = 4096;
  info->dwNumberOfProcessors = 2;
  info->dwAllocationGranularity = 65536;
  info->dwActiveProcessorMask = 3;
}

bool GetVersionExW(OSVERSIONINFOW* info) {
  if (const sim::Fault* fault = sim::backend::CountCall("GetVersionExW", u"")) {
    SetError(fault->error);
    return false;
  }
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
    SetError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  const sim::System& system = CurrentMachine().system;
  info->dwMajorVersion = system.windows_major;
  info->dwMinorVersion = system.windows_minor;
  // Departs from Windows: the version as the machine gives it, as to a program whose manifest names
  // it, and one build number per version.
  info->dwBuildNumber = system.windows_major >= 10 ? 19045 : 9200;
  info->dwPlatformId = 2;  // VER_PLATFORM_WIN32_NT
  info->szCSDVersion[0] = u'\0';
  return true;
}

void GetLocalTime(SYSTEMTIME* time) {
  const sim::LocalTime& t = CurrentMachine().system.local_time;
  time->wYear = static_cast<uint16_t>(t.year);
  time->wMonth = static_cast<uint16_t>(t.month);
  time->wDayOfWeek = static_cast<uint16_t>(sim::DayOfWeek(t));
  time->wDay = static_cast<uint16_t>(t.day);
  time->wHour = static_cast<uint16_t>(t.hour);
  time->wMinute = static_cast<uint16_t>(t.minute);
  time->wSecond = static_cast<uint16_t>(t.second);
  time->wMilliseconds = static_cast<uint16_t>(t.millisecond);
}

// Departs from Windows: the clock is virtual. It moves only here, and nothing waits.
void Sleep(DWORD milliseconds) {
  sim::Machine& machine = CurrentMachine();
  sim::AdvanceClock(machine.system.local_time, milliseconds);
  machine.journal.slept_ms += milliseconds;
}

void OutputDebugStringW(const char16_t* text) {
  std::u16string_view message = sim::backend::View(text);
  CurrentMachine().journal.debug_output.emplace_back(message);
  if (sim::Hook()) sim::Hook()(message);
}

// The machine's Windows folder; every folder of the system lies below it.
UINT GetSystemWindowsDirectoryW(char16_t* buffer, UINT size) {
  if (const sim::Fault* fault = sim::backend::CountCall("GetSystemWindowsDirectoryW", u"")) {
    SetError(fault->error);
    return 0;
  }
  static constexpr std::u16string_view kWindowsFolder = u"C:\\Windows";
  if (buffer == nullptr || size <= kWindowsFolder.size()) {
    return static_cast<UINT>(kWindowsFolder.size() + 1);  // the size needed, with the terminator
  }
  std::memcpy(buffer, kWindowsFolder.data(), kWindowsFolder.size() * sizeof(char16_t));
  buffer[kWindowsFolder.size()] = u'\0';
  return static_cast<UINT>(kWindowsFolder.size());
}

namespace {

// Blocks start on a cache line. A large block from malloc starts 16 bytes into a page, and a
// read from the page cache into it then runs, on x86 processors, into 4K aliasing: each store
// of the kernel's copy lands 16 bytes from the page offset of the load beside it, and reading
// the driver store into the INF pass's buffer took the kernel twice as long.
constexpr std::align_val_t kBlockAlignment{64};

}  // namespace

void MemoryDeleter::operator()(uint8_t* block) const {
  // A block may outlive the run that allocated it (a global buffer): only that run's ledger
  // knows it.
  if (sim::backend::State* state = sim::backend::InstalledState()) state->Release(block);
  ::operator delete[](block, kBlockAlignment);
}

// Departs from Windows: an allocation fails only where a fault asks for it. As the C runtime's
// malloc on Windows, a failed allocation leaves the last error code as it was: a caller that
// reports one sets it itself.
Memory AllocateMemory(size_t bytes) {
  if (sim::backend::CountCall("alloc", u"")) return Memory();
  for (const sim::Fault& fault : CurrentMachine().faults) {
    if (fault.call == "alloc" && !fault.nth && (!fault.bytes || *fault.bytes == bytes)) {
      sim::backend::JournalRefusal(fault, "alloc", text::ToUtf16(std::to_string(bytes) + " bytes"));
      return Memory();
    }
  }
  Memory block(static_cast<uint8_t*>(
      ::operator new[](bytes == 0 ? 1 : bytes, kBlockAlignment, std::nothrow)));
  if (block) {
    sim::backend::CurrentState().ledger[reinterpret_cast<uintptr_t>(block.get())] = {
        "memory block", "malloc(" + std::to_string(bytes) + " bytes)"};
  }
  return block;
}

void WriteStandardOutput(std::string_view utf8) {
  if (sim::Sink()) {
    sim::Sink()(utf8);
  } else {
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  }
}

}  // namespace port
