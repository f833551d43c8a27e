// Re-detection of plugged hardware and the binding of its nodes to the store's drivers.
#include "platform/sim/hardware.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "platform/sim/devices.h"
#include "platform/sim/driver_store.h"
#include "platform/sim/journal.h"
#include "platform/sim/names.h"
#include "platform/sim/state.h"

namespace sim::backend {
namespace {

Hardware HardwareOf(const Device& device) {
  Hardware hardware;
  hardware.instance_id = device.instance_id;
  hardware.parent = device.parent;
  hardware.hardware_ids = device.hardware_ids.value_or(std::vector<std::u16string>{});
  hardware.compatible_ids = device.compatible_ids.value_or(std::vector<std::u16string>{});
  hardware.friendly_name = device.friendly_name;
  hardware.device_desc = device.device_desc;
  hardware.interfaces = device.interfaces;
  return hardware;
}

// Machine::hardware by instance ID, brought up to date with the entries added since last time.
const std::unordered_map<std::u16string, size_t>& HardwareIndex() {
  State& state = CurrentState();
  const std::vector<Hardware>& hardware = CurrentMachine().hardware;
  if (hardware.size() < state.hardware_indexed) {  // replaced from outside
    state.hardware_by_id.clear();
    state.hardware_indexed = 0;
  }
  for (; state.hardware_indexed < hardware.size(); ++state.hardware_indexed) {
    state.hardware_by_id.emplace(Upcase(hardware[state.hardware_indexed].instance_id),
                                 state.hardware_indexed);
  }
  return state.hardware_by_id;
}

const Hardware* FindHardware(std::u16string_view instance_id) {
  const auto& index = HardwareIndex();
  auto it = index.find(Upcase(instance_id));
  return it == index.end() ? nullptr : &CurrentMachine().hardware[it->second];
}

bool HasPresentNode(std::u16string_view instance_id) {
  const Device* device = FindDeviceById(instance_id);
  return device != nullptr && device->present;
}

// How many levels below `top` (null: the root node) the hardware hangs, through present nodes
// and plugged hardware; nullopt when its chain ends elsewhere (at a node that is gone and whose
// hardware is not plugged, or below another node than `top`).
std::optional<size_t> LevelsBelow(const Hardware& hardware, const Device* top) {
  std::u16string parent = hardware.parent;
  for (size_t levels = 1; levels <= 1024; ++levels) {
    if (top != nullptr && EqualsNoCase(parent, top->instance_id)) return levels;
    if (parent.empty()) return top == nullptr ? std::optional<size_t>(levels) : std::nullopt;
    if (const Device* device = FindDeviceById(parent); device != nullptr && device->present) {
      parent = device->parent;
    } else if (const Hardware* above = FindHardware(parent)) {
      parent = above->parent;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::u16string Actor(std::u16string_view call) {
  const std::u16string& tool = CurrentState().acting_tool;
  return tool.empty() ? std::u16string(call) : tool;
}

// The node takes the driver (or the lack of one) and what its drivers give it: with a driver
// the hardware's interfaces and name and the INF's description; without one only the interface
// the bus driver registers (the USB hub driver's GUID_DEVINTERFACE_USB_DEVICE).
void Bind(Device& node, const Hardware* hardware, const std::optional<DriverChoice>& driver) {
  if (driver) {
    node.driver_inf = driver->inf_name;
    node.problem.reset();
    if (hardware != nullptr) {
      node.interfaces = hardware->interfaces;
      node.friendly_name = hardware->friendly_name;
    }
    if (!driver->description.empty()) node.device_desc = driver->description;
    return;
  }
  node.driver_inf.reset();
  node.problem = kProblemFailedInstall;
  node.friendly_name.reset();
  std::vector<std::string> kept;
  if (hardware != nullptr) {
    node.device_desc = hardware->device_desc;
    std::copy_if(hardware->interfaces.begin(), hardware->interfaces.end(), std::back_inserter(kept),
                 [](const std::string& name) { return name == "usb_device"; });
  }
  node.interfaces = std::move(kept);
}

uint32_t NextDevinst() {
  uint32_t highest = 0;
  DeviceList& list = CurrentMachine().devices;
  for (size_t slot = 0; slot < list.Slots().size(); ++slot) {
    if (!list.Vacant(slot) && list.Slots()[slot].devinst != kRootDevinst) {
      highest = std::max(highest, list.Slots()[slot].devinst);
    }
  }
  return highest + 1 == kRootDevinst ? highest + 2 : highest + 1;
}

using Found = std::vector<std::pair<size_t, const Hardware*>>;  // levels below the top, hardware

// The store's drivers for the found hardware: only files naming one of its IDs are parsed.
DriverStore StoreFor(const Found& found) {
  std::vector<std::u16string> ids;
  for (const auto& [levels, hardware] : found) {
    ids.insert(ids.end(), hardware->hardware_ids.begin(), hardware->hardware_ids.end());
    ids.insert(ids.end(), hardware->compatible_ids.begin(), hardware->compatible_ids.end());
  }
  return DriverStore(DriverStore::StoreInfPaths(), &ids);
}

// Creates the nodes (parents first), each bound to the store's best driver; returns their IDs.
std::vector<std::u16string> CreateNodes(Found found, const DriverStore& store,
                                        std::u16string_view by) {
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  NoteChange();
  uint32_t next = NextDevinst();
  std::vector<Device> fresh;
  std::vector<NodeBinding> bindings;
  std::vector<std::u16string> created;
  for (const auto& [levels, hardware] : found) {
    const std::optional<DriverChoice> driver =
        store.Best(hardware->hardware_ids, hardware->compatible_ids);
    Device* existing = FindDeviceById(hardware->instance_id);  // a node that is not present
    Device made;
    Device& node = existing != nullptr ? *existing : made;
    if (existing == nullptr) {
      made.instance_id = hardware->instance_id;
      made.parent = hardware->parent;
      made.devinst = next++;
      if (next == kRootDevinst) ++next;
    } else if (!EqualsNoCase(existing->parent, hardware->parent)) {
      existing->parent = hardware->parent;
      CurrentState().devices = DeviceIndex{};  // the index of children is rebuilt
    }
    node.present = true;
    node.hardware_ids = hardware->hardware_ids;
    node.compatible_ids = hardware->compatible_ids;
    Bind(node, hardware, driver);
    bindings.push_back({node.devinst, node.instance_id, driver ? driver->inf_name : u"",
                        driver ? 0u : kProblemFailedInstall, Actor(by), ""});
    created.push_back(node.instance_id);
    if (existing == nullptr) fresh.push_back(std::move(made));
  }
  for (Device& device : fresh) CurrentMachine().devices.push_back(std::move(device));
  for (NodeBinding& binding : bindings) JournalRedetection(std::move(binding));
  return created;
}

}  // namespace

void KeepHardwareOf(const Device& device) {
  if (!device.present || FindHardware(device.instance_id) != nullptr) return;
  CurrentMachine().hardware.push_back(HardwareOf(device));
}

void RedetectBelow(const Device* node, std::u16string_view by) {
  const Machine& machine = CurrentMachine();
  if (machine.hardware.empty() || (node != nullptr && !node->present)) return;
  Found found;
  for (const Hardware& hardware : machine.hardware) {
    if (HasPresentNode(hardware.instance_id)) continue;
    if (std::optional<size_t> levels = LevelsBelow(hardware, node)) {
      found.emplace_back(*levels, &hardware);
    }
  }
  if (found.empty()) return;
  const DriverStore store = StoreFor(found);
  CreateNodes(std::move(found), store, by);
}

void InstallPackageOnHardware(const std::vector<std::u16string>& store_infs, bool force,
                              std::u16string_view by) {
  const DriverStore package(store_infs);
  if (package.empty()) return;
  Machine& machine = CurrentMachine();
  // Plugged hardware the package matches that has no node, with the hardware above it that has
  // none either.
  Found found;
  std::unordered_set<std::u16string> chosen;
  for (const Hardware& hardware : machine.hardware) {
    if (HasPresentNode(hardware.instance_id) ||
        !package.Best(hardware.hardware_ids, hardware.compatible_ids)) {
      continue;
    }
    for (const Hardware* at = &hardware; at != nullptr && !HasPresentNode(at->instance_id);
         at = at->parent.empty() ? nullptr : FindHardware(at->parent)) {
      std::optional<size_t> levels = LevelsBelow(*at, nullptr);
      if (!levels) break;
      if (chosen.insert(Upcase(at->instance_id)).second) found.emplace_back(*levels, at);
    }
  }
  std::vector<std::u16string> created;
  if (!found.empty()) {
    const DriverStore store = StoreFor(found);
    created = CreateNodes(std::move(found), store, by);
  }
  std::unordered_set<std::u16string> fresh;
  for (const std::u16string& id : created) fresh.insert(Upcase(id));
  // Present nodes the package matches: bound to its driver when it is the store's best for
  // them (or, forced, whatever else the store holds).
  DeviceList& list = machine.devices;
  struct Matched {
    size_t slot;
    DriverChoice mine;
  };
  std::vector<Matched> matched;
  std::vector<std::u16string> wanted;  // the IDs of the matched nodes, for one store read
  for (size_t slot = 0; slot < list.Slots().size(); ++slot) {
    if (list.Vacant(slot)) continue;
    const Device& device = list.Slots()[slot];
    if (!device.present || fresh.contains(Upcase(device.instance_id))) continue;
    const auto ids = device.hardware_ids.value_or(std::vector<std::u16string>{});
    const auto compatible = device.compatible_ids.value_or(std::vector<std::u16string>{});
    std::optional<DriverChoice> mine = package.Best(ids, compatible);
    if (!mine) continue;
    matched.push_back({slot, std::move(*mine)});
    wanted.insert(wanted.end(), ids.begin(), ids.end());
    wanted.insert(wanted.end(), compatible.begin(), compatible.end());
  }
  if (matched.empty()) return;
  std::optional<DriverStore> store;
  if (!force) store.emplace(DriverStore::StoreInfPaths(), &wanted);
  for (const auto& [slot, mine] : matched) {
    Device& device = list.Slots()[slot];
    if (store) {
      const std::optional<DriverChoice> best =
          store->Best(device.hardware_ids.value_or(std::vector<std::u16string>{}),
                      device.compatible_ids.value_or(std::vector<std::u16string>{}));
      if (!best || !EqualsNoCase(best->inf_name, mine.inf_name)) continue;
    }
    if (device.driver_inf && EqualsNoCase(*device.driver_inf, mine.inf_name)) continue;
    NoteChange();
    Bind(device, FindHardware(device.instance_id), mine);
    JournalDriverBinding({device.devinst, device.instance_id, mine.inf_name, 0, Actor(by), ""});
  }
}

}  // namespace sim::backend

namespace sim {

std::vector<Hardware> PluggedHardware(const Machine& machine) {
  std::vector<Hardware> plugged = machine.hardware;
  std::unordered_set<std::u16string> listed;
  for (const Hardware& hardware : plugged) listed.insert(backend::Upcase(hardware.instance_id));
  for (const Device& device : machine.devices) {
    if (device.present && listed.insert(backend::Upcase(device.instance_id)).second) {
      plugged.push_back(backend::HardwareOf(device));
    }
  }
  return plugged;
}

}  // namespace sim
