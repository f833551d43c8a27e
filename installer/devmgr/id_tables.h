// The compiled-in ID tables of this edition: the OEM catalogue, the products the pre-install
// purge spares, and the product-ID sets of the INF-store cleaner. `lodestar64-sim --list-ids`
// prints them.
#pragma once

#include <array>
#include <span>

// The OEM firm this edition is built for.
inline constexpr const char16_t* kEditionOemName = u"Halvora";

struct CatalogueRow {
  const char16_t* key;                         // lower-case word an edition name must begin with
  const char16_t* shortCode;                   // empty, or two or three lower-case letters
  std::span<const char16_t* const> fragments;  // "vid_VVVV&pid_XXXX", lower case
};

// 17 rows, tried in this order.
std::span<const CatalogueRow> OemCatalogue();

// 53 lower-case fragments (whole products and single interfaces) the purge spares.
extern const std::array<const char16_t*, 53> kPurgeExcludedIds;

// Product IDs (four upper-case hex digits) of the INF-store cleaner and its device pass.
extern const std::array<const char16_t*, 3> kRemovableProductIds;         // primary vendor
extern const std::array<const char16_t*, 2> kPartnerRemovableProductIds;  // partner vendor
// The device pass never removes these: the primary vendor's two first, each one of the whole
// products in kPurgeExcludedIds, then the partner's one.
extern const std::array<const char16_t*, 3> kProtectedProductIds;
