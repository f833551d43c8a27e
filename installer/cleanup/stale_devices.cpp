#include "cleanup/stale_devices.h"

#include <array>
#include <optional>
#include <string_view>

#include "cleanup/cleaner_mode.h"
#include "devmgr/device_steps.h"
#include "devmgr/id_tables.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/run_notes.h"
#include "platform/handles.h"
#include "platform/port.h"

namespace {

// Each property is read into 2048 bytes; an ID list that does not fit is reported with the size
// it would need.
constexpr size_t kPropertyChars = 1024;
using PropertyBuffer = std::array<char16_t, kPropertyChars>;

// Upper case is needed: IDs are upper-cased before the search, so a lower-case letter here would
// never match.
constexpr std::u16string_view kPrimaryVendor = u"VID_3E8A";
constexpr std::u16string_view kPartnerVendor = u"VID_6B1D";

// The first string of a property buffer, never running past the buffer's end.
std::u16string_view FirstString(const PropertyBuffer& buffer) {
  const std::u16string_view all(buffer.data(), buffer.size());
  return all.substr(0, all.find(u'\0'));
}

// Upper-cases the first string of the buffer in place (letters a to z) and returns it.
std::u16string_view UpperCaseFirstString(PropertyBuffer& buffer) {
  // The view points into the buffer, so it shows the upper-cased letters and stays usable only as
  // long as the buffer is alive and not refilled.
  const std::u16string_view first = FirstString(buffer);
  for (size_t i = 0; i < first.size(); ++i) buffer[i] = text::AsciiUpper(buffer[i]);
  return first;
}

bool NamesVendor(std::u16string_view id) {
  return id.find(kPrimaryVendor) != std::u16string_view::npos ||
         id.find(kPartnerVendor) != std::u16string_view::npos;
}

bool NamesProtectedProduct(std::u16string_view id) {
  for (const char16_t* product : kProtectedProductIds) {
    // The prefix ties the digits to the product field: 7000 protects PID_7000 but not an ID that
    // merely ends in REV_7000. The vendor plays no part in this test.
    if (id.find(std::u16string(u"PID_") + product) != std::u16string_view::npos) return true;
  }
  return false;
}

bool ReadProperty(port::HDEVINFO set, port::SP_DEVINFO_DATA& device, port::DWORD property,
                  PropertyBuffer& buffer, port::DWORD* requiredSize = nullptr) {
  port::DWORD type = 0;
  // The buffer size is passed in bytes. On failure the reason is left in GetLastError, which
  // ExamineDevice reads before another call can replace it.
  return port::SetupDiGetDeviceRegistryPropertyW(
      set, &device, property, &type, reinterpret_cast<uint8_t*>(buffer.data()),
      static_cast<port::DWORD>(buffer.size() * sizeof(char16_t)), requiredSize);
}

void ReadDisplayName(port::HDEVINFO set, port::SP_DEVINFO_DATA& device, PropertyBuffer& name) {
  if (ReadProperty(set, device, port::SPDRP_FRIENDLYNAME, name)) return;
  name.fill(0);
  if (!ReadProperty(set, device, port::SPDRP_DEVICEDESC, name)) name.fill(0);
}

// Removes the member through the class installer and reports the outcome.
void RemoveAndReport(port::HDEVINFO set, port::SP_DEVINFO_DATA& device) {
  const ClassInstallerResult removal = RemoveThroughClassInstaller(set, &device);
  if (removal.failed == ClassInstallerResult::Failed::kSetParams) {
    diag::PrintMessage("Error: SetupDiSetClassInstallParams failure\n");
    diag::PrintMessage("Error: failed to remove device\n");
    diag::ReportRefusal("SetupDiSetClassInstallParams", DeviceNodeName(device.DevInst),
                        removal.error);
    return;
  }
  if (removal.failed == ClassInstallerResult::Failed::kCallInstaller) {
    if (removal.error == port::ERROR_IN_WOW64)
      diag::PrintMessage(
          "Error: executable might not work on 64-bit OS, please run 64-bit executable\n");
    else
      diag::PrintMessage("Error: SetupDiCallClassInstaller failure 0x%X\n", removal.error);
    diag::PrintMessage("Error: failed to remove device\n");
    diag::NoteFailedStep("SetupDiCallClassInstaller", DeviceNodeName(device.DevInst),
                         removal.error);
    return;
  }
  // Install parameters that cannot be read leave the outcome unreported.
  const std::optional<bool> needsRestart = NeedsRestart(set, &device);
  if (!needsRestart) return;
  if (*needsRestart)
    diag::PrintMessage("     Device instance removed successfully, please reboot system\n");
  else
    diag::PrintMessage("     Device instance removed successfully, no reboot needed\n");
}

void ExamineDevice(port::HDEVINFO set, port::SP_DEVINFO_DATA& device) {
  PropertyBuffer hardwareIds{};
  PropertyBuffer compatibleIds{};
  PropertyBuffer displayName{};
  ReadDisplayName(set, device, displayName);

  bool matched = false;
  bool isProtected = false;
  port::DWORD required = 0;
  if (ReadProperty(set, device, port::SPDRP_HARDWAREID, hardwareIds, &required)) {
    const std::u16string_view first = UpperCaseFirstString(hardwareIds);
    if (NamesVendor(first)) {
      diag::PrintMessage("HWID <%ws>\n", first);
      matched = true;
    }
    isProtected = NamesProtectedProduct(first);
  } else if (const port::DWORD error = port::GetLastError(); error != port::ERROR_INVALID_DATA) {
    // The device may be one to remove: the pass did not do all it had to.
    diag::PrintMessage("Error: SetupDiGetDeviceRegistryProperty: hwid (0x%X) reqSZ %d\n", error,
                       static_cast<int32_t>(required));
    diag::NoteFailedStep("SetupDiGetDeviceRegistryProperty", DeviceNodeName(device.DevInst), error);
  }

  if (!matched) {
    required = 0;
    if (!ReadProperty(set, device, port::SPDRP_COMPATIBLEIDS, compatibleIds, &required)) {
      if (const port::DWORD error = port::GetLastError(); error != port::ERROR_INVALID_DATA) {
        diag::PrintMessage("Error: SetupDiGetDeviceRegistryProperty: cpid (0x%X) reqSZ %d\n", error,
                           static_cast<int32_t>(required));
        diag::NoteFailedStep("SetupDiGetDeviceRegistryProperty", DeviceNodeName(device.DevInst),
                             error);
      }
      return;
    }
    const std::u16string_view first = UpperCaseFirstString(compatibleIds);
    if (!NamesVendor(first)) return;
    diag::PrintMessage("COMPAT ID <%ws>\n", first);
  }

  diag::PrintMessage("     <%ws>\n", FirstString(displayName));
  if (isProtected)
    diag::PrintMessage("     ^ candidate but not to be removed ^\n");
  else if (CleanerInPreviewMode())
    diag::PrintMessage("     ^ to be removed ^\n");
  else
    RemoveAndReport(set, device);
}

}  // namespace

void RemoveStaleDevices() {
  diag::NoteStep(diag::RunStep::kDevicePass);
  port::UniqueDevInfo set(port::SetupDiGetClassDevsW(nullptr, nullptr, port::DIGCF_ALLCLASSES));
  if (!set.Valid()) {
    diag::ReportRefusal("SetupDiGetClassDevs", u"all device classes", port::GetLastError());
    return;
  }

  const port::DWORD cut = ForEachListedDevice(
      set.Get(), [&](port::SP_DEVINFO_DATA& device) { ExamineDevice(set.Get(), device); });
  if (cut != 0) diag::ReportRefusal("SetupDiEnumDeviceInfo", u"all device classes", cut);
}
