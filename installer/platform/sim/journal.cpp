// The journal of a run: every event goes into the journal's original member (kept as scripts
// read it) and into the newer member that adds the step and who acted.
#include "platform/sim/journal.h"

#include "platform/sim/files.h"
#include "platform/sim/state.h"
#include "text/text.h"

namespace sim::backend {
namespace {

// Looked up afresh on each call, so an event lands in the journal of whichever machine is current
// at that moment.
Journal& TheJournal() { return CurrentMachine().journal; }

// Names who is credited with a deletion: the tool acting at this moment, or the plain API call
// when none is set. The state is read while the event is journaled, so `acting_tool` must still be
// set then.
std::u16string Actor() {
  const std::u16string& tool = CurrentState().acting_tool;
  return tool.empty() ? u"DeleteFileW" : tool;
}

// These strings are stored as the `step` of later entries, so changing one changes what readers of
// the journal must match.
const char* StepName(diag::RunStep step) {
  switch (step) {
    case diag::RunStep::kPurge:
      return "purge";
    case diag::RunStep::kDevicePass:
      return "device_pass";
    case diag::RunStep::kInfPass:
      return "inf_pass";
    case diag::RunStep::kPowerValues:
      return "power_values";
    case diag::RunStep::kInstall:
      return "install";
    case diag::RunStep::kRescan:
      return "rescan";
    case diag::RunStep::kPackageDevices:
      return "package_devices";
    case diag::RunStep::kUninstall:
      return "uninstall";
  }
  // A value without a case yields an empty name instead of running off the end of the function.
  return "";
}

const char* VerdictName(diag::InfVerdict verdict) {
  switch (verdict) {
    case diag::InfVerdict::kRemove:
      return "remove";
    case diag::InfVerdict::kPreview:
      return "preview";
    case diag::InfVerdict::kNoVendor:
      return "no_vendor";
    case diag::InfVerdict::kOtherProduct:
      return "other_product";
    case diag::InfVerdict::kUnreadable:
      return "unreadable";
    case diag::InfVerdict::kClassUnreadable:
      return "class_unreadable";
    case diag::InfVerdict::kOtherClass:
      return "other_class";
    case diag::InfVerdict::kNameTooLong:
      return "name_too_long";
    case diag::InfVerdict::kUnsafeName:
      return "unsafe_name";
    case diag::InfVerdict::kDelTakesMore:
      return "del_takes_more";
  }
  return "";
}

}  // namespace

void JournalRemoval(const Device& device) {
  Journal& journal = TheJournal();
  journal.removed_devices.push_back(device.instance_id);
  // The friendly name wins whenever it is present, even as an empty string; the description is
  // used only when there is no friendly name, and a node with neither is journaled with an empty
  // name.
  std::u16string name = device.friendly_name.value_or(device.device_desc.value_or(u""));
  journal.device_removals.push_back({device.instance_id, device.devinst, name, journal.step});
}

void JournalDeletion(std::u16string_view full_path) {
  Journal& journal = TheJournal();
  journal.deleted_files.emplace_back(full_path);
  journal.file_deletions.push_back({std::u16string(full_path), Actor(), journal.step});
}

void JournalCreation(std::u16string_view full_path, std::u16string_view by) {
  Journal& journal = TheJournal();
  const std::u16string& tool = CurrentState().acting_tool;
  // An acting tool takes precedence over `by`, so a file created while a tool runs is credited to
  // the tool and not to the call it went through.
  journal.created_files.push_back(
      {std::u16string(full_path), tool.empty() ? std::u16string(by) : tool, journal.step});
}

void JournalRegistryDeletion(std::u16string value) {
  Journal& journal = TheJournal();
  // Copied here and moved on the next line; in the opposite order this list would receive a
  // moved-from string.
  journal.deleted_registry_values.push_back(value);
  journal.registry_deletions.push_back({std::move(value), journal.step});
}

void JournalReenumeration(uint32_t devinst, std::u16string_view instance_id) {
  Journal& journal = TheJournal();
  journal.reenumerations.push_back(devinst);
  journal.reenumerated_nodes.push_back({devinst, std::u16string(instance_id), journal.step});
}

void JournalRestart(uint32_t devinst, std::u16string_view instance_id) {
  Journal& journal = TheJournal();
  journal.restarts.push_back(devinst);
  journal.restarted_nodes.push_back({devinst, std::u16string(instance_id), journal.step});
}

void JournalProcessStart(ProcessRecord record) {
  Journal& journal = TheJournal();
  // Stamped before either list takes the record, so both copies carry the step; whatever the
  // caller put there is overwritten.
  record.step = journal.step;
  // A start that failed appears in `process_starts` alone, so the two lists can differ in length
  // and their indexes do not correspond.
  if (record.started) journal.processes.push_back(record);
  journal.process_starts.push_back(std::move(record));
}

void JournalRedetection(NodeBinding binding) {
  Journal& journal = TheJournal();
  // The journal's current step replaces any step the caller filled in.
  binding.step = journal.step;
  journal.redetected_nodes.push_back(std::move(binding));
}

void JournalDriverBinding(NodeBinding binding) {
  Journal& journal = TheJournal();
  binding.step = journal.step;
  journal.driver_bindings.push_back(std::move(binding));
}

}  // namespace sim::backend

namespace sim {

// True as soon as one started dpinst process has the restart bit in its exit code. The bit is
// masked out, not compared with the whole code: 0x40000002 counts, 0x00000002 does not. An empty
// journal gives false.
bool RestartNeeded(const Journal& journal) {
  constexpr uint32_t kDpinstRestartNeeded = 0x40000000;
  for (const ProcessRecord& start : journal.process_starts) {
    // Lower-cased and matched at the end, so a folder in front and the case of the name do not
    // matter: C:\Tools\DPInst64.EXE matches, dpinst.exe does not.
    const std::u16string name = text::AsciiLower(start.application);
    const bool dpinst = name.ends_with(u"dpinst64.exe") || name.ends_with(u"dpinst32.exe");
    if (dpinst && start.started && (start.exit_code & kDpinstRestartNeeded) != 0) return true;
  }
  return false;
}

// The name stays in force until the next call, so this has to run before the step's first event;
// otherwise that event is filed under the preceding step.
void JournalNotes::StepBegins(diag::RunStep step) {
  CurrentMachine().journal.step = backend::StepName(step);
}

// Whether the pass deleted the file is read from the machine, not from what the pass said.
void JournalNotes::InfFileJudged(std::u16string_view fullPath, diag::InfVerdict verdict,
                                 std::u16string_view deviceClass) {
  using namespace backend;
  Journal& journal = TheJournal();
  // Anything but a file at the path counts as deleted, a missing entry included. The lookup
  // happens now, so the pass must report after its attempt to delete: a file judged `remove` whose
  // deletion failed is recorded with `deleted` false.
  const bool deleted = Lookup(ResolvePath(fullPath)).kind != EntryKind::kFile;
  journal.inf_files.push_back({std::u16string(fullPath), VerdictName(verdict),
                               std::u16string(deviceClass), deleted, journal.step});
}

void JournalNotes::RequiredStepFailed(std::string_view operation, std::u16string_view object,
                                      uint32_t error) {
  Journal& journal = backend::TheJournal();
  // The error code is stored as the caller passed it, not read from the last-error state, which
  // later calls may have changed.
  journal.failed_steps.push_back(
      {std::string(operation), std::u16string(object), error, journal.step});
}

}  // namespace sim
