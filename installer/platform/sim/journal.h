// The journal of a run: each call that changes the machine records what it did.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/run_notes.h"
#include "platform/sim/machine.h"

namespace sim::backend {

// Each records one event with the current step, in the original member and in the newer one.
void JournalRemoval(const Device& device);
void JournalDeletion(std::u16string_view full_path);
// `by` names who created the file when no started tool did (the program's own CreateFileW).
void JournalCreation(std::u16string_view full_path, std::u16string_view by = u"CreateFileW");
void JournalRegistryDeletion(std::u16string value);
void JournalReenumeration(uint32_t devinst, std::u16string_view instance_id);
void JournalRestart(uint32_t devinst, std::u16string_view instance_id);
void JournalProcessStart(ProcessRecord record);
// A node created for plugged hardware, and a present node bound to a driver by a package install.
void JournalRedetection(NodeBinding binding);
void JournalDriverBinding(NodeBinding binding);

}  // namespace sim::backend

namespace sim {

// Files the run notes into the journal of the machine in use (MachineScope): each step names the
// events that follow it, each INF verdict becomes an entry of `inf_files`, each failed required
// step one of `failed_steps`. The front end and the
// tests wire one up around a run (diag::RunObserverScope); without it the journal's steps, its
// `inf_files` and its `failed_steps` stay empty.
class JournalNotes final : public diag::RunObserver {
 public:
  void StepBegins(diag::RunStep step) override;
  void InfFileJudged(std::u16string_view fullPath, diag::InfVerdict verdict,
                     std::u16string_view deviceClass) override;
  void RequiredStepFailed(std::string_view operation, std::u16string_view object,
                          uint32_t error) override;
};

}  // namespace sim
