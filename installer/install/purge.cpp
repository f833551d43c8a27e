#include "install/purge.h"

#include <array>
#include <cstring>

#include "cleanup/cleaner_mode.h"
#include "cleanup/inf_store_cleaner.h"
#include "devmgr/device_steps.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/run_notes.h"
#include "platform/handles.h"
#include "platform/size_query.h"

thread_local std::set<std::u16string> gPurgeExcludedIds;

namespace {

constexpr port::DWORD kInitialPropertyBytes = 8192;
// Room for two zero characters after the data, so the list always ends in an empty string.
constexpr port::DWORD kTerminatorBytes = 2 * sizeof(char16_t);
constexpr size_t kDeviceIdChars = 200;

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() &&
         text::EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoringCase(std::u16string_view text, std::u16string_view suffix) {
  // The length test must come first: with a suffix longer than the text the subtraction would wrap
  // and substr would throw.
  return text.size() >= suffix.size() &&
         text::EqualsIgnoreAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

// Leftmost place at or after `from` where `piece` occurs, ignoring case.
size_t FindIgnoringCase(std::u16string_view text, std::u16string_view piece, size_t from) {
  for (size_t at = from; at + piece.size() <= text.size(); ++at) {
    if (text::EqualsIgnoreAsciiCase(text.substr(at, piece.size()), piece)) return at;
  }
  return std::u16string_view::npos;
}

// Stops at the first empty string and drops a last string without a null, so callers must
// terminate the data. The units "A", 0, "B", "C", 0, 0 give "A" and "BC".
std::vector<std::u16string> SplitMultiString(const uint8_t* data, size_t bytes) {
  std::u16string units(bytes / sizeof(char16_t), u'\0');
  std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
  std::vector<std::u16string> strings;
  for (size_t at = 0; at < units.size();) {
    const size_t end = units.find(u'\0', at);
    if (end == at || end == std::u16string::npos) break;
    strings.emplace_back(units, at, end - at);
    at = end + 1;
  }
  return strings;
}

bool AnyMatches(const std::optional<std::vector<std::u16string>>& ids,
                const IdPatternTemplate& pattern) {
  // A list that could not be read counts as no match, which leaves the decision to the device's
  // other list.
  if (!ids) return false;
  for (const std::u16string& id : *ids) {
    if (MatchesIdPattern(id, pattern)) return true;
  }
  return false;
}

constexpr const char16_t* kAllClasses = u"all device classes";

// The device's ID list, or nothing when the property is absent; a list that could not be read
// is reported, as the device may be one to remove.
std::optional<std::vector<std::u16string>> ReadOrReport(port::HDEVINFO set,
                                                        port::SP_DEVINFO_DATA* device,
                                                        port::DWORD property) {
  auto ids = ReadDeviceIdList(set, device, property);
  if (!ids) {
    const port::DWORD error = port::GetLastError();
    if (error != port::ERROR_INVALID_DATA) {
      const char16_t* what =
          property == port::SPDRP_HARDWAREID ? u"hardware IDs" : u"compatible IDs";
      diag::ReportRefusal("SetupDiGetDeviceRegistryProperty",
                          DeviceNodeName(device->DevInst) + u", " + what, error);
    }
  }
  return ids;
}

void PurgeMatchingDevices(const IdPatternTemplate& pattern) {
  port::UniqueDevInfo set(
      port::SetupDiGetClassDevsExW(nullptr, nullptr, port::DIGCF_ALLCLASSES, nullptr, nullptr));
  if (!set.Valid()) {
    diag::ReportRefusal("SetupDiGetClassDevsEx", kAllClasses, port::GetLastError());
    return;
  }
  port::SP_DEVINFO_LIST_DETAIL_DATA_W detail{};
  detail.cbSize = sizeof(detail);
  if (!port::SetupDiGetDeviceInfoListDetailW(set.Get(), &detail)) {
    diag::ReportRefusal("SetupDiGetDeviceInfoListDetail", kAllClasses, port::GetLastError());
    return;
  }

  const port::DWORD cut = ForEachListedDevice(set.Get(), [&](port::SP_DEVINFO_DATA& device) {
    // Compatible IDs count only when no hardware ID matches; only then does a compatible-ID
    // list that cannot be read leave the device undecided.
    const auto hardwareIds = ReadOrReport(set.Get(), &device, port::SPDRP_HARDWAREID);
    const bool hardwareMatches = AnyMatches(hardwareIds, pattern);
    const auto compatibleIds = hardwareMatches
                                   ? ReadDeviceIdList(set.Get(), &device, port::SPDRP_COMPATIBLEIDS)
                                   : ReadOrReport(set.Get(), &device, port::SPDRP_COMPATIBLEIDS);
    if (!hardwareMatches && !AnyMatches(compatibleIds, pattern)) return;

    detail = {};
    detail.cbSize = sizeof(detail);
    if (!port::SetupDiGetDeviceInfoListDetailW(set.Get(), &detail)) {
      diag::ReportRefusal("SetupDiGetDeviceInfoListDetail", DeviceNodeName(device.DevInst),
                          port::GetLastError());
      return;
    }
    // Cleared first: Wine 8 reports success without writing the ID.
    std::array<char16_t, kDeviceIdChars> instanceId{};
    if (const port::CONFIGRET read = port::CM_Get_Device_ID_ExW(
            device.DevInst, instanceId.data(), kDeviceIdChars, 0, detail.RemoteMachineHandle);
        read != port::CR_SUCCESS) {
      diag::ReportRefusal("CM_Get_Device_ID_Ex", DeviceNodeName(device.DevInst), read);
      return;
    }
    instanceId.back() = u'\0';
    // A refusal names the node when no ID came back (Wine 8's stub writes none).
    const std::u16string named =
        instanceId[0] != u'\0' ? std::u16string(instanceId.data()) : DeviceNodeName(device.DevInst);

    const ClassInstallerResult removal = RemoveThroughClassInstaller(set.Get(), &device);
    const char16_t* result = u"FAIL";
    if (removal.Succeeded())
      result = NeedsRestart(set.Get(), &device).value_or(false) ? u"REBOOT" : u"SUCCESS";
    const port::CONFIGRET reenumerated = port::CM_Reenumerate_DevNode(device.DevInst, 0);
    diag::PrintMessageW(u"%-60s: %s\n", instanceId.data(), result);
    if (!removal.Succeeded()) {
      diag::ReportRefusal(removal.failed == ClassInstallerResult::Failed::kSetParams
                              ? "SetupDiSetClassInstallParams"
                              : "SetupDiCallClassInstaller",
                          named, removal.error);
    }
    // A removed node is gone: Windows then answers that there is no such node.
    if (reenumerated != port::CR_SUCCESS &&
        !(removal.Succeeded() && reenumerated == port::CR_NO_SUCH_DEVNODE)) {
      diag::ReportRefusal("CM_Reenumerate_DevNode", named, reenumerated, diag::Step::kBestEffort);
    }
  });
  if (cut != 0) diag::ReportRefusal("SetupDiEnumDeviceInfo", kAllClasses, cut);
}

}  // namespace

// For kPurgeIdPattern the asterisk is at index 12, right after "usb\vid_3e8a". A pattern without
// one leaves firstAsterisk empty and is compared as a whole.
IdPatternTemplate PrepareIdPattern(std::u16string_view pattern) {
  IdPatternTemplate prepared{std::u16string(pattern), std::nullopt};
  if (const size_t at = pattern.find(u'*'); at != std::u16string_view::npos)
    prepared.firstAsterisk = at;
  return prepared;
}

std::optional<std::vector<std::u16string>> ReadDeviceIdList(port::HDEVINFO set,
                                                            port::SP_DEVINFO_DATA* device,
                                                            port::DWORD property) {
  port::Memory buffer;
  auto makeRoom = [&](size_t bytes) {
    buffer = port::AllocateMemory(bytes + kTerminatorBytes);
    if (!buffer) port::SetLastError(port::ERROR_NOT_ENOUGH_MEMORY);
    return buffer != nullptr;
  };
  // Only a list that did not fit is read again, into a buffer of the size it needs.
  port::DWORD type = 0;
  port::DWORD required = 0;
  auto read = [&](size_t bytes) {
    if (port::SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, buffer.get(),
                                                static_cast<port::DWORD>(bytes), &required))
      return port::SizeAnswer::Fits(std::min<size_t>(required, bytes));
    if (port::GetLastError() == port::ERROR_INSUFFICIENT_BUFFER && type == port::REG_MULTI_SZ)
      return port::SizeAnswer::Needs(required);
    return port::SizeAnswer::Failed();
  };
  const std::optional<size_t> dataBytes =
      port::GrowUntilItFits(kInitialPropertyBytes, makeRoom, read);
  if (!dataBytes) return std::nullopt;
  std::memset(buffer.get() + *dataBytes, 0, kTerminatorBytes);
  return SplitMultiString(buffer.get(), *dataBytes + kTerminatorBytes);
}

// Only the ID is lowered here, so an entry with an upper-case letter would never match. An empty
// entry would match every ID.
bool IsExcludedId(std::u16string_view id) {
  const std::u16string lowered = text::AsciiLower(id);
  for (const std::u16string& excluded : gPurgeExcludedIds) {
    if (lowered.find(excluded) != std::u16string::npos) return true;
  }
  return false;
}

// The text before the first asterisk must begin the ID, pieces between asterisks must follow in
// order, and text after the last one must end the ID. With "a*b*c" and "aXbYbc", "b" is found in
// "XbYbc", "Ybc" is left, and it ends in "c".
bool MatchesIdPattern(std::u16string_view id, const IdPatternTemplate& prepared) {
  if (IsExcludedId(id)) return false;
  const std::u16string_view pattern = prepared.pattern;
  if (!prepared.firstAsterisk) return text::EqualsIgnoreAsciiCase(id, pattern);

  const size_t star = *prepared.firstAsterisk;
  if (!StartsWithIgnoringCase(id, pattern.substr(0, star))) return false;
  std::u16string_view rest = id.substr(star);
  std::u16string_view remaining = pattern.substr(star);
  while (!remaining.empty()) {
    if (remaining.front() == u'*') {
      remaining.remove_prefix(1);
      continue;
    }
    const size_t nextStar = remaining.find(u'*');
    const std::u16string_view piece = remaining.substr(0, nextStar);
    if (nextStar == std::u16string_view::npos) return EndsWithIgnoringCase(rest, piece);
    // The leftmost place is enough: it leaves the longest rest for the pieces that follow, so no
    // other place needs trying.
    const size_t at = FindIgnoringCase(rest, piece, 0);
    if (at == std::u16string_view::npos) return false;
    rest.remove_prefix(at + piece.size());
    remaining.remove_prefix(nextStar);
  }
  // Reached only when the pattern ends in an asterisk, which accepts whatever is left of the ID,
  // even nothing.
  return true;
}

void PurgeVendorDevices() {
  diag::NoteStep(diag::RunStep::kPurge);
  PurgeMatchingDevices(PrepareIdPattern(kPurgeIdPattern));
  gCleanerMode = kCleanerModeRemoval;
  RunInfStoreCleaner();
}
