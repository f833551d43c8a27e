// The journal of a run: each call that changes the machine records what it did.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
