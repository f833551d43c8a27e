#include "devmgr/device_manager.h"

#include "devmgr/id_tables.h"
#include "text/text.h"

namespace {

// Lower-cases A to Z and trims white space at both ends.
std::u16string NormaliseOemName(const char16_t* oemName) {
  if (oemName == nullptr) return {};
  return text::TrimWhiteSpace(text::AsciiLower(oemName));
}

}  // namespace

cDeviceManager::cDeviceManager(const char16_t* oemName, cDeviceManagerLogger* logger)
    : mLogger(logger) {
  const std::u16string name = NormaliseOemName(oemName);
  // The first row whose key begins the name wins: " Aldentel Modems " becomes "aldentel modems"
  // and selects the suffix ad. A null or unknown name selects no row; the fragment set then stays
  // empty and MatchesCatalogue returns false for every ID.
  for (const CatalogueRow& row : OemCatalogue()) {
    if (!name.starts_with(row.key)) continue;
    mHardwareIds.insert(row.fragments.begin(), row.fragments.end());
    mDriverSuffix = row.shortCode;
    break;
  }
}

bool cDeviceManager::MatchesCatalogue(std::u16string_view instanceId) const {
  const std::u16string lower = text::AsciiLower(instanceId);
  for (const std::u16string& fragment : mHardwareIds)
    if (lower.find(fragment) != std::u16string::npos) return true;
  return false;
}
