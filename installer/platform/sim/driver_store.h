// The drivers of INF files in the machine's driver store, and the one Windows selects for a
// device: a hardware-ID match before a compatible-ID match, then the newest DriverVer date, then
// the highest version, then the identifier score ("How Windows selects a driver for a device",
// "Identifier Score").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::backend {

// The store folder whose INF files are the installed driver packages.
inline constexpr std::u16string_view kDriverStoreFolder = u"C:\\Windows\\Inf";

struct DriverChoice {
  std::u16string inf_name;        // the published name, e.g. "oem3.inf"
  std::u16string description;     // the model line's device description
  uint32_t identifier_score = 0;  // 0x0000-0x0FFF a hardware-ID match, 0x1000 on: compatible
};

// One model line of one INF file: the device IDs it names (the first is its hardware ID, the
// others its compatible IDs) with the file's date and version.
struct DriverNode {
  std::u16string inf_name;
  std::u16string description;
  std::vector<std::u16string> ids;  // upper-cased
  uint32_t date = 0;                // yyyymmdd
  uint64_t version = 0;             // w.x.y.z, 16 bits each
  size_t order = 0;                 // position of the INF in the store's listing
};

class DriverStore {
 public:
  // The drivers of the given INF files (full machine paths) for the machine's processor
  // architecture; files that cannot be read or parsed contribute none. Given `wanted` (device
  // IDs), only files whose text names one of them are parsed: a store of thousands of files
  // costs a scan, not a parse, per file.
  explicit DriverStore(const std::vector<std::u16string>& inf_paths,
                       const std::vector<std::u16string>* wanted = nullptr);
  // The INF files of the store folder, in the order the folder lists them.
  static std::vector<std::u16string> StoreInfPaths();

  std::optional<DriverChoice> Best(const std::vector<std::u16string>& hardware_ids,
                                   const std::vector<std::u16string>& compatible_ids) const;
  bool empty() const { return nodes_.empty(); }

 private:
  std::vector<DriverNode> nodes_;
};

}  // namespace sim::backend
