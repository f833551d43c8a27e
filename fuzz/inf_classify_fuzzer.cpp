// The INF-store cleaner's classification of one INF file, in preview mode, on a simulated
// machine whose C:\Windows\Inf\oem1.inf holds the input. The file buffer is allocated once and
// reused across inputs, as the cleaner reuses it for every file of a scan. Preview mode must
// never start a process or delete a file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cleanup/cleaner_mode.h"
#include "cleanup/inf_store_cleaner.h"
#include "platform/sim/hooks.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_file.h"

namespace {

constexpr char16_t kInfPath[] = u"C:\\Windows\\Inf\\oem1.inf";

const sim::Machine& BaseMachine() {
  static const sim::Machine machine = sim::ParseMachine(R"json({
    "registry": {
      "HKLM\\SYSTEM\\CurrentControlSet\\Services\\vxusbser": {
        "VXDriverSelectiveSuspendIdleTime": 10, "VXDriverWaitWakeEnabled": 1 }
    },
    "files": { "C:\\Windows\\system32\\pnputil.exe": { "tool": "pnputil" } }
  })json",
                                                        "fuzz machine");
  return machine;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::SetStandardOutputSink([](std::string_view) {});
  sim::SetDebugOutputHook([](std::u16string_view) {});
  sim::Machine machine = BaseMachine();
  sim::MachineScope scope(machine);
  gFileDataRaw = port::AllocateMemory(kFileDataSize);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kInfReadCap) return -1;
  sim::Machine machine = BaseMachine();
  sim::File file;
  file.bytes.assign(reinterpret_cast<const char*>(data), size);
  machine.files.emplace_back(kInfPath, std::move(file));

  sim::MachineScope scope(machine);
  gCleanerMode = kCleanerModePreview;
  CheckInfFile(kInfPath, u"oem1.inf", static_cast<port::DWORD>(size));
  if (!machine.journal.processes.empty() || !machine.journal.deleted_files.empty()) {
    __builtin_trap();
  }
  return 0;
}
