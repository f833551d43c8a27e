// The SetupAPI and configuration-manager steps that several passes share: walking a device list,
// removing or enabling one member through the class installer, and re-enumerating the device
// tree. Each step reports what its callers decide on and writes no line: the messages and what a
// failure leads to stay with the callers.
#pragma once

#include <optional>
#include <string>

#include "platform/port.h"

// Calls `visit` with each member of the list, from index 0 on, until SetupDiEnumDeviceInfo
// fails. A member that `visit` removes stays in the list, so the index simply goes on. Returns 0
// when the list came to its end, else the error that cut the walk short.
template <typename Visit>
port::DWORD ForEachListedDevice(port::HDEVINFO list, Visit&& visit) {
  for (port::DWORD index = 0;; ++index) {
    port::SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!port::SetupDiEnumDeviceInfo(list, index, &device)) {
      const port::DWORD error = port::GetLastError();
      return error == port::ERROR_NO_MORE_ITEMS ? 0 : error;
    }
    visit(device);
  }
}

// What one request to the class installer came to: which of its two calls failed, if any, and
// the error code that call left.
struct ClassInstallerResult {
  enum class Failed { kNothing, kSetParams, kCallInstaller };
  Failed failed = Failed::kNothing;
  port::DWORD error = 0;

  bool Succeeded() const { return failed == Failed::kNothing; }
};

// Attaches removal parameters for all hardware profiles to the member and has the class
// installer remove it (DIF_REMOVE).
ClassInstallerResult RemoveThroughClassInstaller(port::HDEVINFO list,
                                                 port::SP_DEVINFO_DATA* device);

// Attaches a property change that enables the member in all hardware profiles and has the class
// installer carry it out (DIF_PROPERTYCHANGE).
ClassInstallerResult EnableThroughClassInstaller(port::HDEVINFO list,
                                                 port::SP_DEVINFO_DATA* device);

// Whether the member's install parameters ask for a restart or a reboot after a change; nothing
// when they cannot be read.
std::optional<bool> NeedsRestart(port::HDEVINFO list, port::SP_DEVINFO_DATA* device);

// Has Plug and Play re-enumerate the device tree from its root; nothing waits for it to finish.
// A best-effort step: a refusal is reported and the run goes on.
void ReenumerateDeviceTree();

// "device node 12", naming a node whose instance ID is not known.
std::u16string DeviceNodeName(port::DEVINST devInst);
