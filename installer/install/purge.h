// The pre-install purge: removes the primary vendor's USB device nodes, present or not, except
// the spared products, and then runs the INF-store cleaner in removal mode.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port.h"

// Lower-case hardware-ID fragments whose devices the purge spares. Filled by the install
// sequence; entries stay for the rest of the process.
extern thread_local std::set<std::u16string> gPurgeExcludedIds;  // per thread: a fleet runs a program per thread

// The IDs the purge removes: the primary vendor's USB devices.
inline constexpr const char16_t* kPurgeIdPattern = u"usb\\vid_3e8a*";

// A wildcard pattern prepared for matching: '*' stands for any run of characters.
struct IdPatternTemplate {
  std::u16string pattern;
  std::optional<size_t> firstAsterisk;
};
IdPatternTemplate PrepareIdPattern(std::u16string_view pattern);

// A device's hardware-ID or compatible-ID list, or nothing when it cannot be read.
std::optional<std::vector<std::u16string>> ReadDeviceIdList(port::HDEVINFO set,
                                                            port::SP_DEVINFO_DATA* device,
                                                            port::DWORD property);

// True when the lower-cased ID contains an entry of gPurgeExcludedIds.
bool IsExcludedId(std::u16string_view id);

// True when the ID is not excluded and matches the pattern, ignoring ASCII letter case.
bool MatchesIdPattern(std::u16string_view id, const IdPatternTemplate& pattern);

void PurgeVendorDevices();
