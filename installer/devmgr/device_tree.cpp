// Read-only queries of the Plug and Play device tree: which device nodes belong to the package.
// Nothing here changes the system or writes a log line; the rescan and removal act on the
// results.
#include <algorithm>
#include <array>
#include <vector>

#include "devmgr/device_manager.h"
#include "devmgr/device_steps.h"
#include "platform/handles.h"

namespace {

// Instance IDs are short in practice (Windows limits them to 200 characters); these sizes
// leave room for anything a driver might report.
constexpr size_t kSnapshotIdLength = 1024;
constexpr size_t kWalkIdLength = 4102;

// The ID up to its terminating null. The configuration manager leaves out the null when the ID
// fills the buffer exactly, so the search never runs past the buffer.
template <size_t N>
std::u16string_view IdInBuffer(const std::array<char16_t, N>& buffer) {
  const auto end = std::find(buffer.begin(), buffer.end(), u'\0');
  return {buffer.data(), static_cast<size_t>(end - buffer.begin())};
}

// The name a refusal line gives a device-interface class.
const char16_t* ClassName(const port::GUID& interfaceClass) {
  struct Named {
    const port::GUID* guid;
    const char16_t* name;
  };
  static constexpr Named kNames[] = {{&port::GUID_DEVINTERFACE_NET, u"network adapters"},
                                     {&port::GUID_DEVINTERFACE_MODEM, u"modems"},
                                     {&port::GUID_DEVINTERFACE_COMPORT, u"COM ports"},
                                     {&port::GUID_DEVINTERFACE_USB_DEVICE, u"USB devices"},
                                     {&port::GUID_DEVINTERFACE_USB_HUB, u"USB hubs"}};
  for (const Named& named : kNames) {
    if (*named.guid == interfaceClass) return named.name;
  }
  return u"device interfaces";
}

}  // namespace

DeviceIdMap cDeviceManager::SnapshotMatchingDevices(const port::GUID& interfaceClass,
                                                    diag::Step step) const {
  DeviceIdMap matching;
  // Without DIGCF_PRESENT: devices that are not attached but still have the interface
  // registered belong to the package too.
  port::UniqueDevInfo devices(
      port::SetupDiGetClassDevsW(&interfaceClass, nullptr, port::DIGCF_DEVICEINTERFACE));
  if (!devices.Valid()) {
    diag::ReportRefusal("SetupDiGetClassDevs", ClassName(interfaceClass), port::GetLastError(),
                        step);
    return matching;
  }

  const port::DWORD cut =
      ForEachListedDevice(devices.Get(), [&](const port::SP_DEVINFO_DATA& device) {
        std::array<char16_t, kSnapshotIdLength> buffer{};
        const port::CONFIGRET read =
            port::CM_Get_Device_IDW(device.DevInst, buffer.data(), buffer.size(), 0);
        if (read != port::CR_SUCCESS) {
          // The device may be one of the package's.
          diag::ReportRefusal("CM_Get_Device_ID", DeviceNodeName(device.DevInst), read, step);
          return;
        }
        const std::u16string_view id = IdInBuffer(buffer);
        if (id.empty() || !MatchesCatalogue(id)) return;
        matching[device.DevInst] = std::u16string(id);
      });
  if (cut != 0) diag::ReportRefusal("SetupDiEnumDeviceInfo", ClassName(interfaceClass), cut, step);
  return matching;
}

void cDeviceManager::CollectMatchingDescendants(DEVINST parent, const DeviceIdMap& stopAt,
                                                ParentMap& found) const {
  // A depth-first walk without recursion (a device tree can be deep): each level is the node
  // whose children are being walked and the child being visited, in the order a recursive
  // walk makes its calls.
  struct Level {
    DEVINST parent;
    DEVINST child;
    bool visited;  // the child's ID was read and its own children were entered
  };
  std::vector<Level> levels;
  std::array<char16_t, kWalkIdLength> buffer{};
  auto enter = [&](DEVINST node) {
    // Cleared first: Wine 8 reports success without writing the child. Its stub then hands
    // back the same cleared value one level down; a node reported as its own child ends the
    // walk there instead of descending without end.
    DEVINST child = 0;
    const port::CONFIGRET result = port::CM_Get_Child(&child, node, 0);
    if (result == port::CR_SUCCESS && child != node) {
      levels.push_back({node, child, false});
    } else if (result != port::CR_SUCCESS && result != port::CR_NO_SUCH_DEVNODE) {
      diag::ReportRefusal("CM_Get_Child", DeviceNodeName(node), result, diag::Step::kBestEffort);
    }
  };

  enter(parent);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.visited) {
      // A node the stop map holds ends the walk of this parent's children: neither it nor any
      // later sibling is visited.
      if (stopAt.contains(level.child)) {
        levels.pop_back();
        continue;
      }
      buffer.fill(u'\0');
      if (const port::CONFIGRET read =
              port::CM_Get_Device_IDW(level.child, buffer.data(), buffer.size(), 0);
          read == port::CR_SUCCESS) {
        const std::u16string_view id = IdInBuffer(buffer);
        if (!id.empty() && MatchesCatalogue(id)) found[level.child] = level.parent;
      } else {
        diag::ReportRefusal("CM_Get_Device_ID", DeviceNodeName(level.child), read,
                            diag::Step::kBestEffort);
      }
      level.visited = true;
      // Every visited child is walked, also one whose ID cannot be read or does not match.
      enter(level.child);  // may move `level`
      continue;
    }
    DEVINST sibling = 0;
    if (const port::CONFIGRET result = port::CM_Get_Sibling(&sibling, level.child, 0);
        result != port::CR_SUCCESS) {
      if (result != port::CR_NO_SUCH_DEVNODE) {
        diag::ReportRefusal("CM_Get_Sibling", DeviceNodeName(level.child), result,
                            diag::Step::kBestEffort);
      }
      levels.pop_back();
      continue;
    }
    level = {level.parent, sibling, false};
  }
}
