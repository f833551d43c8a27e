// Device information lists (SetupDi*). A list is a snapshot: its members are devinsts in
// machine-file order. A member whose device has been removed stays in the list; its install
// parameters (DI_NEEDREBOOT) can still be read, while calls that need the device itself fail
// with ERROR_NO_SUCH_DEVINST.
#include "platform/sim/devices.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/hardware.h"
#include "platform/sim/interface_classes.h"
#include "platform/sim/names.h"
#include "platform/sim/state.h"
#include "platform/sim/wine8.h"

namespace sim::backend {
namespace {

// Property codes below this one fail with ERROR_INVALID_DATA when the device has no such value;
// from here on the code itself is refused with ERROR_INVALID_REG_PROPERTY. So 0x24 gives the first
// error and 0x25 the second.
constexpr DWORD kSpdrpMaximumProperty = 0x25;

// The local machine's handle in SP_DEVINFO_LIST_DETAIL_DATA_W.
char local_machine;

// Goes from the GUID to the class names in kInterfaceClasses and looks for one of them among the
// device's interfaces. A GUID that is not in the table matches no device. The search goes on after
// a table row that matched without a hit, so several rows may share a GUID.
bool HasInterface(const Device& device, const port::GUID& guid) {
  for (const InterfaceClass& cls : kInterfaceClasses) {
    if (cls.guid != guid) continue;
    for (const std::string& name : device.interfaces) {
      if (name == cls.name) return true;
    }
  }
  return false;
}

DevInfoSet* FindSet(port::HDEVINFO set) {
  auto& lists = CurrentState().device_lists;
  auto it = lists.find(Key(set));
  return it == lists.end() ? nullptr : &it->second;
}

// How every call on a device information list begins: it is counted (and refused when a fault
// asks for it), then its list is looked up. Null, with the call's error set, where it ends there.
DevInfoSet* BeginSetCall(std::string_view call, std::u16string_view argument, port::HDEVINFO set) {
  if (const sim::Fault* fault = CountCall(call, argument)) {
    SetError(fault->error);
    return nullptr;
  }
  DevInfoSet* list = FindSet(set);
  if (list == nullptr) SetError(port::ERROR_INVALID_HANDLE);
  return list;
}

// Members are matched by devinst alone. Reserved is only a hint from the caller's structure: it is
// checked against the list's size and the devinst found there, and a zero or stale value falls
// back to the linear search. With Reserved 3 the first try is members[2]. Null data gives null,
// which the callers that need a member report as ERROR_INVALID_PARAMETER.
DevInfoMember* FindMember(DevInfoSet& set, const port::SP_DEVINFO_DATA* data) {
  if (data == nullptr) return nullptr;
  // Fill() leaves the member's position in Reserved: try it first, so large lists stay fast.
  if (data->Reserved >= 1 && data->Reserved <= set.members.size() &&
      set.members[data->Reserved - 1].devinst == data->DevInst)
    return &set.members[data->Reserved - 1];
  for (DevInfoMember& member : set.members) {
    if (member.devinst == data->DevInst) return &member;
  }
  return nullptr;
}

// Stores the position plus one, so that 0 can mean "no hint" in FindMember. cbSize is left alone:
// the callers have checked it before they get here.
void Fill(port::SP_DEVINFO_DATA* data, const DevInfoMember& member, size_t index) {
  data->ClassGuid = port::GUID{};
  data->DevInst = member.devinst;
  data->Reserved = index + 1;
}

// A device enters a list once; adding it again leaves the member as it is, with its install flags
// and parameters. The search is linear, which is why ClassDevs avoids it for a new list.
void AddMember(DevInfoSet& set, const Device& device) {
  for (const DevInfoMember& member : set.members) {
    if (member.devinst == device.devinst) return;
  }
  set.members.push_back({device.devinst, device.instance_id, std::nullopt, 0});
}

// Shared body of the two SetupDiGetClassDevs calls. It settles which list to fill, a new one or
// the caller's, then walks the machine's device slots in order and appends those that pass the
// filters. Failures return the invalid handle, not null, with the error set.
port::HDEVINFO ClassDevs(std::string_view call, const port::GUID* classGuid,
                         std::u16string_view enumerator, DWORD flags, port::HDEVINFO existing,
                         std::u16string_view machine_name) {
  if (const Fault* fault = FindFault(call, u"")) {
    SetError(fault->error);
    return port::InvalidHandle();
  }
  if (!machine_name.empty()) {  // Departs from Windows: only the local machine
    SetError(port::ERROR_INVALID_MACHINENAME);
    return port::InvalidHandle();
  }
  bool interfaces = (flags & port::DIGCF_DEVICEINTERFACE) != 0;
  bool all_classes = (flags & port::DIGCF_ALLCLASSES) != 0;
  // Both halves come to the same rule: without DIGCF_ALLCLASSES a class GUID is required. The
  // interface filter below relies on it when it dereferences classGuid.
  if ((interfaces && classGuid == nullptr && !all_classes) ||
      (!interfaces && !all_classes && classGuid == nullptr)) {
    SetError(port::ERROR_INVALID_PARAMETER);
    return port::InvalidHandle();
  }
  DevInfoSet* set = nullptr;
  port::HDEVINFO handle = existing;
  // A caller's list is extended in place and its own handle is returned. Null and the invalid
  // handle both ask for a new list; any other unknown handle is an error.
  if (existing != nullptr && existing != port::InvalidHandle()) {
    set = FindSet(existing);
    if (set == nullptr) {
      SetError(port::ERROR_INVALID_HANDLE);
      return port::InvalidHandle();
    }
  } else {
    handle = CurrentState().NewHandle("device information list", OpenedBy(call, enumerator));
    set = &CurrentState().device_lists[Key(handle)];
    // The slot count is the upper bound for a list of all classes, so the vector need not grow
    // while it is filled.
    if (all_classes && !interfaces) set->members.reserve(CurrentMachine().devices.Slots().size());
  }
  DeviceList& list = CurrentMachine().devices;
  for (size_t slot = 0; slot < list.Slots().size(); ++slot) {
    // A removed device leaves an emptied entry in its slot. Without this test a list that was not
    // limited to present devices would gain members with no instance ID.
    if (list.Vacant(slot)) continue;
    const Device& device = list.Slots()[slot];
    if ((flags & port::DIGCF_PRESENT) && !device.present) continue;
    if (interfaces) {
      // With interfaces, the enumerator names one device instance.
      if (!enumerator.empty() && !EqualsNoCase(enumerator, device.instance_id)) continue;
      if (!all_classes && !HasInterface(device, *classGuid)) continue;
      if (all_classes && device.interfaces.empty()) continue;
    } else {
      // The backslash makes the enumerator match as a whole first component: "USB" accepts
      // "USB\VID_1" but not "USBSTOR\DISK".
      if (!enumerator.empty() &&
          !StartsWithNoCase(device.instance_id, std::u16string(enumerator) + u"\\")) {
        continue;
      }
      // Departs from Windows: setup classes are not modelled; only the all-classes list has
      // members.
      if (!all_classes) continue;
    }
    // A new list cannot hold the device yet: skip the search for it, so large lists stay fast.
    if (handle == existing)
      AddMember(*set, device);
    else
      set->members.push_back({device.devinst, device.instance_id, std::nullopt, 0});
  }
  // A list without members is still a success; the caller learns that it is empty from
  // ERROR_NO_MORE_ITEMS at index 0.
  SetError(port::ERROR_SUCCESS);
  return handle;
}

// Words for the journal, keyed by the DICS_* values. The value comes unchecked from the caller's
// parameters, so any other number must have a word too.
const char16_t* StateChangeName(DWORD change) {
  switch (change) {
    case 1:
      return u"enable";
    case 2:
      return u"disable";
    case 3:
      return u"propchange";
    case 4:
      return u"start";
    case 5:
      return u"stop";
  }
  return u"unknown";
}

}  // namespace

namespace {

// Gives the lookup index for the current device list, emptied first if the list's generation has
// moved on, since slot numbers may then mean other devices. Its two halves are filled on demand by
// WithDevinsts and WithIds. DeviceList::Vacate keeps the generation, so a removal does not empty
// the index; EraseDevice corrects it instead.
DeviceIndex& Devices() {
  const DeviceList& devices = CurrentMachine().devices;
  DeviceIndex& index = CurrentState().devices;
  if (index.generation != devices.Generation()) {
    index = DeviceIndex{};
    index.generation = devices.Generation();
  }
  return index;
}

// IDs that differ only in case hash alike, as EqualsNoCase requires. Different IDs may also share
// a hash, so whoever looks up by it must compare the text afterwards. The multiplication wraps
// modulo 2^64, which is well defined for unsigned values.
uint64_t IdHash(std::u16string_view id) {
  uint64_t hash = 14695981039346656037u;  // FNV-1a over the upper-cased text
  for (char16_t c : id) {
    hash = (hash ^ Upcase(c)) * 1099511628211u;
  }
  return hash;
}

// Fills the devinst half of the index on first need. FindDevice comes here only when its direct
// guess at the slot fails, so machines with plain numbering may never pay for it.
DeviceIndex& WithDevinsts() {
  DeviceIndex& index = Devices();
  if (!index.have_devinsts) {
    DeviceList& list = CurrentMachine().devices;
    const auto& slots = list.Slots();
    index.by_devinst.reserve(slots.size());
    for (size_t slot = 0; slot < slots.size(); ++slot) {
      if (!list.Vacant(slot)) index.by_devinst.emplace(slots[slot].devinst, slot);
    }
    index.have_devinsts = true;
  }
  return index;
}

// Fills two tables in one pass: slots by instance ID and slots by parent ID. Since slots are
// visited in ascending order, every child list is sorted, which the binary search in
// CM_Get_Sibling depends on.
DeviceIndex& WithIds() {
  DeviceIndex& index = Devices();
  if (!index.have_ids) {
    DeviceList& list = CurrentMachine().devices;
    const auto& slots = list.Slots();
    index.by_id.reserve(slots.size());
    for (size_t slot = 0; slot < slots.size(); ++slot) {
      if (list.Vacant(slot)) continue;
      index.by_id.emplace(IdHash(slots[slot].instance_id), slot);
      // Filed under the parent's hash even if no such parent is in the machine. Children of two
      // parents whose hashes collide share a list, so walks compare the parent's text again.
      index.children[IdHash(slots[slot].parent)].push_back(slot);
    }
    index.have_ids = true;
  }
  return index;
}

}  // namespace

Device* FindDevice(DWORD devinst) {
  // A devinst is the device's slot counting from 1 unless the machine file gave one.
  DeviceList& list = CurrentMachine().devices;
  auto& slots = list.Slots();
  // Devinst 5 is tried at slot 4. The test for 1 comes first because 0 minus 1 would wrap around,
  // and the stored devinst must agree because the machine file may have numbered devices
  // differently.
  if (devinst >= 1 && devinst <= slots.size() && !list.Vacant(devinst - 1) &&
      slots[devinst - 1].devinst == devinst) {
    return &slots[devinst - 1];
  }
  const DeviceIndex& index = WithDevinsts();
  auto it = index.by_devinst.find(devinst);
  // Removed devices end here too: vacant slots are not indexed and EraseDevice takes out those
  // already there. List members that outlive their device are recognized by this null.
  if (it == index.by_devinst.end()) return nullptr;
  return &slots[it->second];
}

// Looks up without regard to case. Every slot with the same hash is a candidate, and the text
// comparison decides between them.
Device* FindDeviceById(std::u16string_view instance_id) {
  const DeviceIndex& index = WithIds();
  auto [first, last] = index.by_id.equal_range(IdHash(instance_id));
  for (auto it = first; it != last; ++it) {
    Device& device = CurrentMachine().devices.Slots()[it->second];
    if (EqualsNoCase(device.instance_id, instance_id)) return &device;
  }
  return nullptr;
}

// The slots may include removed or absent devices and, after a hash collision, children of another
// parent, so callers check `present` and the parent's ID. The reference points into the index and
// lasts only until the index is emptied for a new generation.
const std::vector<size_t>& ChildSlotsOf(std::u16string_view parent_id) {
  static const std::vector<size_t> none;
  const DeviceIndex& index = WithIds();
  auto it = index.children.find(IdHash(parent_id));
  return it == index.children.end() ? none : it->second;
}

Device& DeviceAtSlot(size_t slot) { return CurrentMachine().devices.Slots()[slot]; }

// Works by address, so the argument must be the element in the machine's list itself; a copy of a
// device would give a meaningless slot.
size_t SlotOf(const Device& device) {
  return static_cast<size_t>(&device - CurrentMachine().devices.Slots().data());
}

// Corrects whichever halves of the index exist, then vacates the slot. The order matters: Vacate
// blanks the entry, and the devinst and instance ID are needed to find it in the tables. Other
// slots keep their numbers, so the rest of the index stays valid. Afterwards the caller's
// reference names an empty, absent device.
void EraseDevice(Device& device) {
  DeviceIndex& index = Devices();
  const size_t slot = SlotOf(device);
  if (index.have_devinsts) {
    auto it = index.by_devinst.find(device.devinst);
    // The slot is compared as well, so that an entry which leads to another device under the same
    // devinst is kept.
    if (it != index.by_devinst.end() && it->second == slot) index.by_devinst.erase(it);
  }
  if (index.have_ids) {
    auto [first, last] = index.by_id.equal_range(IdHash(device.instance_id));
    for (auto it = first; it != last; ++it) {
      // Entries with an equal hash may belong to other devices; the slot picks out the one to
      // drop.
      if (it->second == slot) {
        index.by_id.erase(it);
        break;
      }
    }
    // The slot stays in its parent's child list: the hole holds a device that is not present,
    // which every walk of the tree passes over.
  }
  CurrentMachine().devices.Vacate(slot);
}

// Only the address matters: it is a non-null value that stays the same for the whole run.
void* LocalMachineHandle() { return &local_machine; }

}  // namespace sim::backend

namespace port {

using namespace sim::backend;

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const char16_t* enumerator, DWORD flags) {
  if (const sim::Fault* fault = CountCall("SetupDiGetClassDevsW", u"")) {
    SetError(fault->error);
    return InvalidHandle();
  }
  return ClassDevs("SetupDiGetClassDevsW", classGuid, View(enumerator), flags, nullptr, u"");
}

// Unlike SetupDiGetClassDevsW it can add to an existing list, and it takes a machine name, of
// which only null or empty is accepted.
HDEVINFO SetupDiGetClassDevsExW(const GUID* classGuid, const char16_t* enumerator, DWORD flags,
                                HDEVINFO deviceInfoSet, const char16_t* machineName) {
  if (const sim::Fault* fault = CountCall("SetupDiGetClassDevsExW", u"")) {
    SetError(fault->error);
    return InvalidHandle();
  }
  return ClassDevs("SetupDiGetClassDevsExW", classGuid, View(enumerator), flags, deviceInfoSet,
                   View(machineName));
}

// Starts a list with no members; SetupDiOpenDeviceInfoW or SetupDiGetClassDevsExW can fill it
// later. The class GUID is ignored.
HDEVINFO SetupDiCreateDeviceInfoList(const GUID*) {
  if (const sim::Fault* fault = CountCall("SetupDiCreateDeviceInfoList", u"")) {
    SetError(fault->error);
    return InvalidHandle();
  }
  if (const sim::Fault* fault = FindFault("SetupDiCreateDeviceInfoList", u"")) {
    SetError(fault->error);
    return InvalidHandle();
  }
  HDEVINFO handle = CurrentState().NewHandle("device information list",
                                             OpenedBy("SetupDiCreateDeviceInfoList", u""));
  CurrentState().device_lists[Key(handle)] = DevInfoSet{};
  SetError(ERROR_SUCCESS);
  return handle;
}

// Adds the device whether or not it is present, and fills `data` when the caller wants it. The
// open flags are ignored.
bool SetupDiOpenDeviceInfoW(HDEVINFO set, const char16_t* instanceId, DWORD,
                            SP_DEVINFO_DATA* data) {
  DevInfoSet* list = BeginSetCall("SetupDiOpenDeviceInfoW", View(instanceId), set);
  if (list == nullptr) return false;
  // Checked before the device is added, so a call refused here leaves the list unchanged.
  if (data != nullptr && data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetError(port::ERROR_INVALID_USER_BUFFER);
    return false;
  }
  const sim::Device* device = FindDeviceById(View(instanceId));
  if (device == nullptr) {
    SetError(ERROR_NO_SUCH_DEVINST);
    return false;
  }
  AddMember(*list, *device);
  if (data != nullptr) {
    // The device may have been a member already, in which case it is not the last one; its
    // position has to be searched for Fill.
    for (size_t i = 0; i < list->members.size(); ++i) {
      if (list->members[i].devinst == device->devinst) Fill(data, list->members[i], i);
    }
  }
  SetError(ERROR_SUCCESS);
  return true;
}

// Members are numbered from 0 without gaps. One whose device has been removed is still returned,
// so positions do not shift while a caller removes devices in a loop.
bool SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data) {
  DevInfoSet* list = BeginSetCall("SetupDiEnumDeviceInfo", u"", set);
  if (list == nullptr) return false;
  if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetError(port::ERROR_INVALID_USER_BUFFER);
    return false;
  }
  if (index >= list->members.size()) {
    SetError(ERROR_NO_MORE_ITEMS);
    return false;
  }
  Fill(data, list->members[index], index);
  SetError(ERROR_SUCCESS);
  return true;
}

bool SetupDiGetDeviceInfoListDetailW(HDEVINFO set, SP_DEVINFO_LIST_DETAIL_DATA_W* detail) {
  if (BeginSetCall("SetupDiGetDeviceInfoListDetailW", u"", set) == nullptr) return false;
  if (detail == nullptr || detail->cbSize != sizeof(SP_DEVINFO_LIST_DETAIL_DATA_W)) {
    SetError(port::ERROR_INVALID_USER_BUFFER);
    return false;
  }
  if (const sim::Fault* fault = FindFault("SetupDiGetDeviceInfoListDetailW", u"")) {
    SetError(fault->error);
    return false;
  }
  // Describes a list of the local machine: no class, the local handle and an empty machine name.
  // cbSize keeps the caller's value.
  detail->ClassGuid = GUID{};
  detail->RemoteMachineHandle = LocalMachineHandle();
  detail->RemoteMachineName[0] = u'\0';
  SetError(ERROR_SUCCESS);
  return true;
}

// Builds the whole value first, then compares its size with the buffer. Callers usually ask twice:
// once without a buffer to learn the size, then with one. A device outside the list gives
// ERROR_INVALID_PARAMETER, a member whose device is gone ERROR_NO_SUCH_DEVINST.
bool SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property,
                                       DWORD* regDataType, uint8_t* buffer, DWORD bufferSize,
                                       DWORD* requiredSize) {
  DevInfoSet* list = BeginSetCall("SetupDiGetDeviceRegistryPropertyW", u"", set);
  if (list == nullptr) return false;
  DevInfoMember* member = FindMember(*list, data);
  if (member == nullptr) {
    SetError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const sim::Device* device = FindDevice(member->devinst);
  if (device == nullptr) {
    SetError(ERROR_NO_SUCH_DEVINST);
    return false;
  }
  std::u16string value;  // with its terminators
  DWORD type = REG_SZ;
  // Joins the IDs into a REG_MULTI_SZ block: each ends with a null and one more closes the list.
  // "AB" and "C" become 6 characters, 12 bytes; an empty list becomes the closing null alone. A
  // fault set on the device wins over its data, and a list the device does not have is
  // ERROR_INVALID_DATA.
  auto multi = [&](const std::optional<std::vector<std::u16string>>& list_value,
                   const std::optional<uint32_t>& fault) -> DWORD {
    if (fault) return *fault;
    if (!list_value) return ERROR_INVALID_DATA;
    for (const std::u16string& id : *list_value) value += id + u'\0';
    value += u'\0';
    // Strips every null at the end but keeps those between IDs: "AB" and "C" shrink from 12 bytes
    // to 8. Readers then get a block that only its size delimits.
    if (device->faults.unterminated_ids) {
      while (!value.empty() && value.back() == u'\0') value.pop_back();
    }
    type = REG_MULTI_SZ;
    return ERROR_SUCCESS;
  };
  // An absent text is an error, while an empty one is a valid value of one terminator, 2 bytes.
  // The type stays REG_SZ.
  auto single = [&](const std::optional<std::u16string>& text) -> DWORD {
    if (!text) return ERROR_INVALID_DATA;
    value = *text + u'\0';
    return ERROR_SUCCESS;
  };
  DWORD error = ERROR_INVALID_DATA;
  switch (property) {
    case SPDRP_HARDWAREID:
      error = multi(device->hardware_ids, device->faults.hardware_ids_error);
      break;
    case SPDRP_COMPATIBLEIDS:
      error = multi(device->compatible_ids, device->faults.compatible_ids_error);
      break;
    case SPDRP_FRIENDLYNAME:
      error = single(device->friendly_name);
      break;
    case SPDRP_DEVICEDESC:
      error = single(device->device_desc);
      break;
    default:  // Departs from Windows: no other property is set on any device
      error =
          property < kSpdrpMaximumProperty ? ERROR_INVALID_DATA : port::ERROR_INVALID_REG_PROPERTY;
  }
  if (error != ERROR_SUCCESS) {
    SetError(error);
    return false;
  }
  // Looked up only once the value has been built, because the insufficient-buffer case reports its
  // type. The instance ID lets a fault hit one device.
  if (const sim::Fault* fault =
          FindFault("SetupDiGetDeviceRegistryPropertyW", device->instance_id)) {
    // A size needed that is no larger than the buffer given: the data changed between calls.
    if (fault->error == ERROR_INSUFFICIENT_BUFFER) {
      if (regDataType != nullptr) *regDataType = type;
      if (requiredSize != nullptr) *requiredSize = bufferSize;
    }
    SetError(fault->error);
    return false;
  }
  // Sizes are in bytes, terminators included. Type and size are reported before the buffer is
  // judged, so a call that fails for lack of room still tells the caller what to allocate. A null
  // buffer counts as too small whatever bufferSize says.
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(char16_t));
  if (regDataType != nullptr) *regDataType = type;
  if (requiredSize != nullptr) *requiredSize = bytes;
  if (buffer == nullptr || bufferSize < bytes) {
    SetError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(buffer, value.data(), bytes);
  SetError(ERROR_SUCCESS);
  return true;
}

// Keeps a byte copy of the parameters for a later SetupDiCallClassInstaller, so the caller's
// structure need not outlive this call. With `data` they belong to that member, without it to the
// whole list.
bool SetupDiSetClassInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data,
                                   const SP_CLASSINSTALL_HEADER* params, DWORD paramsSize) {
  DevInfoSet* list = BeginSetCall("SetupDiSetClassInstallParamsW", u"", set);
  if (list == nullptr) return false;
  // Runs after the handle check. When it yields a result, that is the call's answer and no
  // parameters are stored.
  if (auto wine = sim::wine8::SetupDiSetClassInstallParamsW()) return *wine;
  std::optional<std::vector<uint8_t>>* slot = &list->class_install_params;
  std::u16string_view target;  // the member's instance ID, for faults aimed at one device
  if (data != nullptr) {
    DevInfoMember* member = FindMember(*list, data);
    if (member == nullptr) {
      SetError(ERROR_INVALID_PARAMETER);
      return false;
    }
    slot = &member->class_install_params;
    target = member->instance_id;
  }
  if (const sim::Fault* fault = FindFault("SetupDiSetClassInstallParamsW", target)) {
    SetError(fault->error);
    return false;
  }
  if (params == nullptr) {  // clears the parameters
    if (paramsSize != 0) {
      SetError(ERROR_INVALID_PARAMETER);
      return false;
    }
    slot->reset();
    SetError(ERROR_SUCCESS);
    return true;
  }
  // cbSize covers the header only, while paramsSize covers the whole structure. Accepting just
  // these two sizes also guarantees that a stored block is at least as long as the header
  // SetupDiCallClassInstaller copies out of it.
  if (params->cbSize != sizeof(SP_CLASSINSTALL_HEADER) ||
      (paramsSize != sizeof(SP_REMOVEDEVICE_PARAMS) &&
       paramsSize != sizeof(SP_PROPCHANGE_PARAMS))) {
    SetError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(params);
  *slot = std::vector<uint8_t>(bytes, bytes + paramsSize);
  SetError(ERROR_SUCCESS);
  return true;
}

// Carries out a removal or a state change on one member of the list; null `data` is refused, as
// there is no operation on the whole list. Anything the caller got wrong is reported before the
// machine is touched.
bool SetupDiCallClassInstaller(DWORD installFunction, HDEVINFO set, SP_DEVINFO_DATA* data) {
  DevInfoSet* list = BeginSetCall("SetupDiCallClassInstaller", u"", set);
  if (list == nullptr) return false;
  if (auto wine = sim::wine8::SetupDiCallClassInstaller(installFunction)) return *wine;
  // Departs from Windows: only DIF_REMOVE and DIF_PROPERTYCHANGE are carried out, and a property
  // change is recorded and re-enumerates below the device; the device's own state stays.
  if (installFunction != DIF_REMOVE && installFunction != DIF_PROPERTYCHANGE) {
    SetError(ERROR_DI_DO_DEFAULT);
    return false;
  }
  DevInfoMember* member = FindMember(*list, data);
  if (member == nullptr) {
    SetError(ERROR_INVALID_PARAMETER);
    return false;
  }
  sim::Machine& machine = sim::CurrentMachine();
  // Only the removal is refused for a 32-bit process on 64-bit Windows; a state change goes on.
  if (installFunction == DIF_REMOVE && machine.system.wow64) {
    SetError(ERROR_IN_WOW64);
    return false;
  }
  // The parameters for this call: the member's own, else those of the whole list. A removal
  // without them is a global removal, as the default handler does it; a state change needs them.
  const auto& stored =
      member->class_install_params ? member->class_install_params : list->class_install_params;
  SP_CLASSINSTALL_HEADER header{};
  if (stored) std::memcpy(&header, stored->data(), sizeof(header));
  // With nothing stored there is no state to change to, and parameters stored for another function
  // do not count.
  if (installFunction != DIF_REMOVE && (!stored || header.InstallFunction != installFunction)) {
    SetError(port::ERROR_NO_CLASSINSTALL_PARAMS);
    return false;
  }
  // The member outlives its device, so removing the same one twice ends here the second time.
  sim::Device* device = FindDevice(member->devinst);
  if (device == nullptr) {
    SetError(ERROR_NO_SUCH_DEVINST);
    return false;
  }
  // Calls refused above leave no change noted; one that fails below through the device's own fault
  // has been noted as an attempt.
  NoteChange();
  if (installFunction == DIF_REMOVE) {
    if (device->faults.remove) {
      SetError(*device->faults.remove);
      return false;
    }
    // Must come before the removal, which empties the device entry and its faults with it. The
    // flag goes to the list's member, which survives for SetupDiGetDeviceInstallParamsW to read.
    if (device->faults.needs_reboot) member->install_flags |= DI_NEEDREBOOT;
    RemoveDeviceAndTakeDownSubtree(*device);
    SetError(ERROR_SUCCESS);
    return true;
  }
  if (device->faults.property_change) {
    SetError(*device->faults.property_change);
    return false;
  }
  SP_PROPCHANGE_PARAMS change{};
  // The stored block may be the shorter of the two accepted structures; the smaller size keeps the
  // copy within it, and the remaining fields of `change` stay zero.
  std::memcpy(&change, stored->data(), std::min(stored->size(), sizeof(change)));
  machine.journal.property_changes.push_back(device->instance_id + u": " +
                                             StateChangeName(change.StateChange));
  // Among state changes only enabling asks for a restart; disabling the same device leaves the
  // flag as it was.
  if (device->faults.needs_reboot && change.StateChange == DICS_ENABLE) {
    member->install_flags |= DI_NEEDREBOOT;
  }
  // Enabling a device or changing its properties restarts it, and its bus driver enumerates
  // what hangs below it.
  if (change.StateChange == DICS_ENABLE || change.StateChange == 3 /* DICS_PROPCHANGE */) {
    RedetectBelow(device, u"DIF_PROPERTYCHANGE");
  }
  SetError(ERROR_SUCCESS);
  return true;
}

// This is how a caller learns after a removal or an enable that a restart is needed. It never
// looks up the device itself, so it works for a member whose device is gone. Without `data` the
// flags are 0.
bool SetupDiGetDeviceInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data,
                                    SP_DEVINSTALL_PARAMS_W* params) {
  DevInfoSet* list = BeginSetCall("SetupDiGetDeviceInstallParamsW", u"", set);
  if (list == nullptr) return false;
  if (params == nullptr || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) {
    SetError(port::ERROR_INVALID_USER_BUFFER);
    return false;
  }
  DWORD flags = 0;
  if (data != nullptr) {
    DevInfoMember* member = FindMember(*list, data);
    if (member == nullptr) {
      SetError(ERROR_INVALID_PARAMETER);
      return false;
    }
    flags = member->install_flags;
  }
  // The assignment below resets the whole structure, so the caller's size is saved and put back.
  DWORD size = params->cbSize;
  *params = SP_DEVINSTALL_PARAMS_W{};
  params->cbSize = size;
  params->Flags = flags;
  SetError(ERROR_SUCCESS);
  return true;
}

bool SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  // Erasing the entry drops the members and their stored parameters. The handle is released only
  // if it named a list, and a second call with it fails with ERROR_INVALID_HANDLE.
  if (CurrentState().device_lists.erase(Key(set)) == 0) {
    SetError(port::ERROR_INVALID_HANDLE);
    return false;
  }
  CurrentState().Release(set);
  SetError(ERROR_SUCCESS);
  return true;
}

}  // namespace port
