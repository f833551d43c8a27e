// The configuration manager (CM_*): the live device tree built from each device's parent.
// Only present devices are nodes of the live tree; devices that are not attached are reached
// through device lists, not by walking the tree.
#include <algorithm>
#include <cstring>

#include "platform/sim/devices.h"
#include "platform/sim/hardware.h"
#include "platform/sim/journal.h"
#include "platform/sim/names.h"
#include "platform/sim/state.h"
#include "platform/sim/wine8.h"

namespace sim::backend {

Device* ParentDevice(const Device& device) {
  return device.parent.empty() ? nullptr : FindDeviceById(device.parent);
}

void RemoveDeviceAndTakeDownSubtree(Device& device) {
  std::u16string removed = device.instance_id;
  // The hardware stays plugged: the next re-enumeration above it finds it again.
  KeepHardwareOf(device);
  JournalRemoval(device);
  // Descendants leave the live tree with it (a walk without recursion: trees may be deep).
  std::vector<std::u16string> gone = {removed};
  for (size_t i = 0; i < gone.size(); ++i) {
    for (size_t slot : ChildSlotsOf(gone[i])) {
      Device& other = DeviceAtSlot(slot);
      if (other.present && EqualsNoCase(other.parent, gone[i])) {
        KeepHardwareOf(other);
        other.present = false;
        gone.push_back(other.instance_id);
      }
    }
  }
  EraseDevice(device);
}

}  // namespace sim::backend

namespace port {

using namespace sim::backend;

namespace {

// Flags the calls accept; any other bit is refused with CR_INVALID_FLAG. CM_Get_Device_ID(_Ex)W,
// CM_Get_Child and CM_Get_Sibling take none ("not used, must be zero").
constexpr DWORD kLocateDevnodeBits = 0x7;  // NORMAL, PHANTOM, CANCELREMOVE, NOVALIDATION
constexpr DWORD kReenumerateBits = 0x7;    // NORMAL, SYNCHRONOUS, RETRY_INSTALLATION, ASYNCHRONOUS

// The node a devinst names: the root (null device, true), a present device, or nothing.
bool ResolveNode(DEVINST devInst, sim::Device** device) {
  *device = nullptr;
  if (devInst == sim::kRootDevinst) return true;
  *device = FindDevice(devInst);
  return *device != nullptr;
}

CONFIGRET DeviceId(DEVINST devInst, char16_t* buffer, DWORD bufferLen) {
  if (buffer == nullptr) return CR_INVALID_POINTER;
  sim::Device* device = nullptr;
  if (!ResolveNode(devInst, &device)) return CR_NO_SUCH_DEVNODE;
  std::u16string_view id =
      device == nullptr ? std::u16string_view(sim::kRootInstanceId) : device->instance_id;
  if (bufferLen <= id.size()) {
    // As much as fits, without a terminator.
    std::memcpy(buffer, id.data(), bufferLen * sizeof(char16_t));
    return CR_BUFFER_SMALL;
  }
  std::memcpy(buffer, id.data(), id.size() * sizeof(char16_t));
  buffer[id.size()] = u'\0';
  return CR_SUCCESS;
}

}  // namespace

CONFIGRET CM_Get_Device_IDW(DEVINST devInst, char16_t* buffer, DWORD bufferLen, DWORD flags) {
  if (const sim::Fault* fault = CountCall("CM_Get_Device_IDW", u"")) return fault->error;
  if (flags != 0) return CR_INVALID_FLAG;
  return DeviceId(devInst, buffer, bufferLen);
}

CONFIGRET CM_Get_Device_ID_ExW(DEVINST devInst, char16_t* buffer, DWORD bufferLen, DWORD flags,
                               HMACHINE) {
  if (const sim::Fault* fault = CountCall("CM_Get_Device_ID_ExW", u"")) return fault->error;
  if (flags != 0) return CR_INVALID_FLAG;
  if (auto wine = sim::wine8::CM_Get_Device_ID_ExW()) return *wine;
  return DeviceId(devInst, buffer, bufferLen);
}

CONFIGRET CM_Get_Child(DEVINST* child, DEVINST devInst, DWORD flags) {
  if (const sim::Fault* fault = CountCall("CM_Get_Child", u"")) return fault->error;
  if (flags != 0) return CR_INVALID_FLAG;
  if (auto wine = sim::wine8::CM_Get_Child()) return *wine;
  if (child == nullptr) return CR_INVALID_POINTER;
  *child = 0;
  sim::Device* parent = nullptr;
  if (!ResolveNode(devInst, &parent) || (parent != nullptr && !parent->present)) {
    return CR_NO_SUCH_DEVNODE;
  }
  for (size_t slot : ChildSlotsOf(parent == nullptr ? u"" : parent->instance_id)) {
    const sim::Device& candidate = DeviceAtSlot(slot);
    if (candidate.present &&
        (parent == nullptr ? candidate.parent.empty()
                           : EqualsNoCase(candidate.parent, parent->instance_id))) {
      *child = candidate.devinst;
      return CR_SUCCESS;
    }
  }
  return CR_NO_SUCH_DEVNODE;
}

CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST devInst, DWORD flags) {
  if (const sim::Fault* fault = CountCall("CM_Get_Sibling", u"")) return fault->error;
  if (flags != 0) return CR_INVALID_FLAG;
  if (auto wine = sim::wine8::CM_Get_Sibling()) return *wine;
  if (sibling == nullptr) return CR_INVALID_POINTER;
  *sibling = 0;
  sim::Device* device = nullptr;
  if (!ResolveNode(devInst, &device) || device == nullptr || !device->present) {
    return CR_NO_SUCH_DEVNODE;
  }
  const sim::Device* parent = ParentDevice(*device);
  if (!device->parent.empty() && parent == nullptr) return CR_NO_SUCH_DEVNODE;  // orphaned
  const auto& siblings = ChildSlotsOf(device->parent);
  for (auto it = std::upper_bound(siblings.begin(), siblings.end(), SlotOf(*device));
       it != siblings.end(); ++it) {
    const sim::Device& candidate = DeviceAtSlot(*it);
    if (candidate.present && EqualsNoCase(candidate.parent, device->parent)) {
      *sibling = candidate.devinst;
      return CR_SUCCESS;
    }
  }
  return CR_NO_SUCH_DEVNODE;
}

CONFIGRET CM_Locate_DevNodeW(DEVINST* devInst, const char16_t* deviceId, DWORD flags) {
  if (const sim::Fault* fault = CountCall("CM_Locate_DevNodeW", u"")) return fault->error;
  if ((flags & ~kLocateDevnodeBits) != 0) return CR_INVALID_FLAG;
  if (auto wine = sim::wine8::CM_Locate_DevNodeW()) return *wine;
  if (devInst == nullptr) return CR_INVALID_POINTER;
  *devInst = 0;
  std::u16string_view id = View(deviceId);
  if (id.empty() || EqualsNoCase(id, sim::kRootInstanceId)) {
    *devInst = sim::kRootDevinst;
    return CR_SUCCESS;
  }
  constexpr DWORD kLocatePhantom = 1;  // CM_LOCATE_DEVNODE_PHANTOM
  const sim::Device* device = FindDeviceById(id);
  if (device == nullptr || (!device->present && !(flags & kLocatePhantom))) {
    return CR_NO_SUCH_DEVNODE;
  }
  *devInst = device->devinst;
  return CR_SUCCESS;
}

// Re-enumerating finds the plugged hardware below the node that has no node and creates its
// nodes. Only a node of the device tree is enumerated ("CM_Reenumerate_DevNode function": the
// PnP manager asks the node's driver for its children): the handle of a device that is not
// present (CM_LOCATE_DEVNODE_PHANTOM gives one) names no node, as CM_Locate_DevNode's normal
// lookup says. Departs from Windows: restarting a node is recorded; it starts nothing.
CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, DWORD flags) {
  if (const sim::Fault* fault = CountCall("CM_Reenumerate_DevNode", u"")) return fault->error;
  if ((flags & ~kReenumerateBits) != 0) return CR_INVALID_FLAG;
  if (auto wine = sim::wine8::CM_Reenumerate_DevNode()) return *wine;
  sim::Device* device = nullptr;
  if (!ResolveNode(devInst, &device)) return CR_NO_SUCH_DEVNODE;
  if (device != nullptr && !device->present) return CR_NO_SUCH_DEVNODE;
  NoteChange();
  JournalReenumeration(devInst, device == nullptr ? sim::kRootInstanceId : device->instance_id);
  RedetectBelow(device, u"CM_Reenumerate_DevNode");
  return CR_SUCCESS;
}

CONFIGRET CM_Setup_DevNode(DEVINST devInst, DWORD) {
  if (const sim::Fault* fault = CountCall("CM_Setup_DevNode", u"")) return fault->error;
  sim::Device* device = nullptr;
  if (!ResolveNode(devInst, &device)) return CR_NO_SUCH_DEVNODE;
  NoteChange();
  if (device != nullptr && device->faults.restart) return *device->faults.restart;
  JournalRestart(devInst, device == nullptr ? sim::kRootInstanceId : device->instance_id);
  return CR_SUCCESS;
}

}  // namespace port
