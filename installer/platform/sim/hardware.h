// Plugged hardware and its device nodes: a node removed while its hardware stays plugged comes
// back when its parent is re-enumerated or a driver package that matches it is installed, bound
// to the best driver of the store, or without one and with CM_PROB_FAILED_INSTALL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/machine.h"

namespace sim {

inline constexpr uint32_t kProblemFailedInstall = 28;  // CM_PROB_FAILED_INSTALL

// What is plugged in: the machine's hardware entries and the hardware each present node stands
// for, one entry per instance ID.
std::vector<Hardware> PluggedHardware(const Machine& machine);

}  // namespace sim

namespace sim::backend {

// Called before a present node leaves the tree: its hardware stays plugged.
void KeepHardwareOf(const Device& device);
// A re-enumeration of `node` (null: the root node): each plugged piece of hardware below it
// without a present node gets one. `by` names the call for the journal.
void RedetectBelow(const Device* node, std::u16string_view by);
// A driver package staged as `store_infs` is installed on the hardware it matches: nodes are
// created for plugged hardware that has none, and present nodes are bound to the package's
// driver when it is the best in the store, or whatever the store holds when `force` is set.
void InstallPackageOnHardware(const std::vector<std::u16string>& store_infs, bool force,
                              std::u16string_view by);

}  // namespace sim::backend
