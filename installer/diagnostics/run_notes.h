// Run notes: which step of the run the installer is in, what the INF pass decided about each
// file and which required steps failed, so that a record of the run can tell why each removal,
// deletion and start happened. They print nothing and change nothing; each program wires up an
// observer that keeps them (the simulator files them into its journal and summary) or none
// (lodestar64.exe, whose two channels already carry what its users read).
//
// This header is the whole interface: an observer needs nothing else.
#pragma once

#include <cstdint>
#include <string_view>

#include "diagnostics/hook_scope.h"

namespace diag {

enum class RunStep {
  kPurge,           // the pre-install purge of the vendor's device nodes
  kDevicePass,      // the INF-store cleaner's pass over the makers' device instances
  kInfPass,         // the INF-store cleaner's pass over the OEM INF files
  kPowerValues,     // the INF-store cleaner's deletion of the power-management values
  kInstall,         // DPInst installs the package; the tree is re-enumerated
  kRescan,          // the package's nodes below the USB hubs are restarted
  kPackageDevices,  // the package's devices are removed before the uninstallation
  kUninstall,       // the cleaner tool, DPInst per INF, the registry value, re-enumeration
};

enum class InfVerdict {
  kRemove,           // a stale copy of the package: its removal was started
  kPreview,          // a stale copy of the package: its removal was only shown (preview)
  kNoVendor,         // kept: it names neither vendor
  kOtherProduct,     // kept: it names a vendor but none of that vendor's removable products
  kUnreadable,       // kept: it could not be opened or read
  kClassUnreadable,  // kept: its Class line could not be read
  kOtherClass,       // kept: its class is none that the cleaner removes
  kNameTooLong,      // kept: its name does not fit the cleaner's buffers
  kUnsafeName,       // kept: a command line could read its name as another file
  kDelTakesMore,     // kept: del's pattern for it would delete other files too
};

// Sees the notes of a run in the order they are made.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // What follows, up to the next step, belongs to `step`.
  virtual void StepBegins(RunStep step) = 0;
  // The INF pass is done with the file. `deviceClass` is its Class line's text when the cleaner
  // read it, else empty.
  virtual void InfFileJudged(std::u16string_view fullPath, InfVerdict verdict,
                             std::u16string_view deviceClass) = 0;
  // Something the run had to do did not happen (diag::ReportRefusal, diag::NoteFailedStep): the
  // operation, its object and the Windows error code (or a tool's exit code), each empty or 0
  // where the reporter had none. The run's exit code will be 1.
  virtual void RequiredStepFailed(std::string_view operation, std::u16string_view object,
                                  uint32_t error) = 0;
};

// The subsystems' side: each note goes to the observer wired up, if there is one.
void NoteStep(RunStep step);
void NoteInfFile(std::u16string_view fullPath, InfVerdict verdict, std::u16string_view deviceClass);

// Lets `observer` see the notes for the lifetime of the object (a program wires one up around
// its run).
class RunObserverScope : HookScope<RunObserver> {
 public:
  explicit RunObserverScope(RunObserver* observer);
};

}  // namespace diag
