#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "devmgr/device_manager.h"
#include "devmgr/id_tables.h"
#include "text/text.h"

namespace {

class NullLogger : public cDeviceManagerLogger {
 public:
  void Log(const char16_t*) override { ++calls; }
  int calls = 0;
};

const std::u16string kEditionKey = text::AsciiLower(kEditionOemName);
const std::u16string kPrimaryVendor = u"3e8a";
const std::u16string kPartnerVendor = u"6b1d";

// The catalogue row whose key is `key`.
const CatalogueRow* RowWithKey(std::u16string_view key) {
  for (const CatalogueRow& row : OemCatalogue()) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

std::set<std::u16string> FragmentSet(const CatalogueRow& row) {
  return {row.fragments.begin(), row.fragments.end()};
}

// The vendor ID of a fragment "vid_VVVV&pid_XXXX" (empty when it has another form).
std::u16string VendorOf(std::u16string_view fragment) {
  std::smatch m;
  const std::string utf8 = text::ToUtf8(fragment);
  static const std::regex form("vid_([0-9a-f]{4})&pid_[0-9a-f]{4}");
  return std::regex_match(utf8, m, form) ? text::ToUtf16(m[1].str()) : u"";
}

struct SelectionCase {
  const char16_t* name;
  const char16_t* key;  // of the row the name selects; null: none
  std::u16string suffix;
};

class CatalogueSelection : public testing::TestWithParam<SelectionCase> {};

// The device manager holds the selected row's fragments, each once.
TEST_P(CatalogueSelection, PicksTheRowWhoseKeyStartsTheName) {
  const SelectionCase& c = GetParam();
  NullLogger logger;
  cDeviceManager manager(c.name, &logger);
  std::set<std::u16string> expected;
  if (c.key) {
    const CatalogueRow* row = RowWithKey(c.key);
    ASSERT_NE(row, nullptr) << text::ToUtf8(c.key);
    expected = FragmentSet(*row);
  }
  EXPECT_EQ(manager.HardwareIds(), expected);
  EXPECT_EQ(text::ToUtf8(manager.DriverSuffix()), text::ToUtf8(c.suffix));
  EXPECT_EQ(logger.calls, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, CatalogueSelection,
    testing::Values(SelectionCase{kEditionOemName,   u"halvora",   u""},
                    SelectionCase{u"HALVORA",        u"halvora",   u""},
                    SelectionCase{u" \tHalvora  \t", u"halvora",   u""},
                    SelectionCase{u"halvora-ltd",    u"halvora",   u""},     // the key followed by more text
                    SelectionCase{u"xhalvora",       nullptr,      u""},     // the key later in the name
                    SelectionCase{u"Vexaro",         u"vexaro",    u""},
                    SelectionCase{u"generic",        u"generic",   u""},
                    SelectionCase{u"Meridan Mobile", u"meridan",   u"mer"},
                    SelectionCase{u"northwave",      u"northwave", u"nw"},
                    SelectionCase{u"",               nullptr,      u""},
                    SelectionCase{nullptr,           nullptr,      u""}));
// clang-format on

// The edition's row: its own modems, the partner's products (among them every one the cleaner
// removes or protects), then the chip vendor's list from its fourth entry on. The chip vendor's
// list repeats three entries; the set keeps each once.
TEST(Catalogue, EditionRowListsItsOwnProductsThenThePartnersThenTheChipVendorsList) {
  const CatalogueRow* vexaro = RowWithKey(u"vexaro");
  const CatalogueRow* edition = RowWithKey(kEditionKey);
  ASSERT_NE(vexaro, nullptr);
  ASSERT_NE(edition, nullptr);

  auto fragment = edition->fragments.begin();
  std::vector<std::u16string> own, partner;
  for (; fragment != edition->fragments.end() && VendorOf(*fragment) == kPrimaryVendor; ++fragment)
    own.push_back(*fragment);
  for (; fragment != edition->fragments.end() && VendorOf(*fragment) == kPartnerVendor; ++fragment)
    partner.push_back(*fragment);
  const std::vector<std::u16string> chipList(fragment, edition->fragments.end());

  EXPECT_EQ(own, (std::vector<std::u16string>{u"vid_3e8a&pid_90b1", u"vid_3e8a&pid_90b2"}));
  for (const char16_t* product : kRemovableProductIds) {
    const std::u16string id = u"vid_3e8a&pid_" + text::AsciiLower(product);
    EXPECT_TRUE(FragmentSet(*edition).contains(id)) << text::ToUtf8(id);
  }
  std::vector<std::u16string> partnerProducts;
  for (const char16_t* product : kPartnerRemovableProductIds) partnerProducts.push_back(product);
  partnerProducts.push_back(kProtectedProductIds.back());
  for (const std::u16string& product : partnerProducts) {
    const std::u16string id = u"vid_6b1d&pid_" + text::AsciiLower(product);
    EXPECT_NE(std::find(partner.begin(), partner.end(), id), partner.end()) << text::ToUtf8(id);
  }
  EXPECT_EQ(partner.size(), 4u);

  constexpr size_t kChipEntriesLeftOut = 3;
  ASSERT_GT(vexaro->fragments.size(), kChipEntriesLeftOut);
  EXPECT_EQ(chipList, std::vector<std::u16string>(vexaro->fragments.begin() + kChipEntriesLeftOut,
                                                  vexaro->fragments.end()));
  EXPECT_EQ(FragmentSet(*vexaro).size(), vexaro->fragments.size() - 3);
  EXPECT_EQ(FragmentSet(*edition).size(), edition->fragments.size() - 2);
}

// Generic first, the fourteen OEM brand rows, the chip vendor, the edition last. Each brand row
// has a short code, no repeated fragment and one vendor: the primary one, or one that is neither
// the primary nor the partner vendor.
TEST(Catalogue, RowsKeepTheirShapeAndNoKeyIsAPrefixOfAnother) {
  const auto rows = OemCatalogue();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(text::ToUtf8(rows.front().key), "generic");
  EXPECT_EQ(text::ToUtf8(rows[rows.size() - 2].key), "vexaro");
  EXPECT_EQ(text::ToUtf8(rows.back().key), text::ToUtf8(kEditionKey));

  std::vector<std::string> primaryBrands;
  std::map<std::string, size_t> largerBrands;  // brand rows of more than two fragments
  size_t brandRows = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::u16string key = rows[r].key;
    const std::u16string code = rows[r].shortCode;
    SCOPED_TRACE(text::ToUtf8(key));
    for (size_t other = 0; other < rows.size(); ++other) {
      if (other != r) {
        EXPECT_FALSE(std::u16string(rows[other].key).starts_with(key));
      }
    }
    std::set<std::u16string> vendors;
    for (const char16_t* fragment : rows[r].fragments) {
      EXPECT_NE(VendorOf(fragment), u"") << text::ToUtf8(fragment);
      vendors.insert(VendorOf(fragment));
    }
    const bool brand = r != 0 && r + 2 < rows.size();
    if (!brand) {
      EXPECT_TRUE(code.empty());
      continue;
    }
    ++brandRows;
    EXPECT_TRUE(code.size() == 2 || code.size() == 3);
    EXPECT_EQ(FragmentSet(rows[r]).size(), rows[r].fragments.size());
    ASSERT_EQ(vendors.size(), 1u);
    EXPECT_NE(*vendors.begin(), kPartnerVendor);
    if (*vendors.begin() == kPrimaryVendor) primaryBrands.push_back(text::ToUtf8(key));
    if (rows[r].fragments.size() == 2) continue;
    largerBrands[text::ToUtf8(key)] = rows[r].fragments.size();
  }
  EXPECT_EQ(brandRows, 14u);
  EXPECT_EQ(primaryBrands, (std::vector<std::string>{"aldentel", "cobaltnet", "estrava", "gridline",
                                                     "jorvik", "meridan", "northwave"}));
  EXPECT_EQ(largerBrands,
            (std::map<std::string, size_t>{{"meridan", 4}, {"northwave", 11}, {"ortelco", 11}}));
  EXPECT_EQ(RowWithKey(u"generic")->fragments.size(), 2u);
  EXPECT_EQ(RowWithKey(u"vexaro")->fragments.size(), 41u);
}

// Whole products (data cards and routers) and single interfaces: storage (00), debug bridge (01),
// positioning (02) and audio (03); no product named twice.
TEST(IdTables, PurgeExclusionsHaveTheirFormsAndNoProductTwice) {
  const std::regex product("vid_3e8a&(pid_[0-9a-f]{4})");
  const std::regex interface("vid_3e8a&(pid_[0-9a-f]{4})&mi_(0[0-3])");
  std::map<std::string, int> interfaces;
  std::set<std::string> products;
  int wholeProducts = 0;
  for (const char16_t* entry : kPurgeExcludedIds) {
    const std::string s = text::ToUtf8(entry);
    std::smatch m;
    if (std::regex_match(s, m, product)) {
      ++wholeProducts;
    } else if (std::regex_match(s, m, interface)) {
      ++interfaces[m[2]];
    } else {
      ADD_FAILURE() << s;
      continue;
    }
    EXPECT_TRUE(products.insert(m[1]).second) << s;
  }
  EXPECT_EQ(wholeProducts, 21);
  EXPECT_EQ(interfaces, (std::map<std::string, int>{{"00", 1}, {"01", 18}, {"02", 9}, {"03", 4}}));
}

// The purge runs first in an installation and the cleaner's device pass right after it: a
// product the cleaner protects is kept only if the purge spares the whole product too. An
// interface row would not do, since the purge takes the product's other nodes.
TEST(IdTables, ProtectedPrimaryVendorProductsAreWholeProductsThePurgeSpares) {
  const std::regex productId("[0-9A-F]{4}");
  for (const char16_t* product : kProtectedProductIds)
    EXPECT_TRUE(std::regex_match(text::ToUtf8(product), productId)) << text::ToUtf8(product);

  const std::set<std::u16string> excluded(kPurgeExcludedIds.begin(), kPurgeExcludedIds.end());
  constexpr size_t kPrimaryVendorProducts = 2;  // the first ones
  for (size_t i = 0; i < kPrimaryVendorProducts; ++i) {
    const std::u16string whole = u"vid_3e8a&pid_" + text::AsciiLower(kProtectedProductIds[i]);
    EXPECT_TRUE(excluded.contains(whole)) << text::ToUtf8(whole);
  }
  // The rest are the partner's, whose devices the purge never touches; the edition's row names
  // them, so the cleaner's device pass sees them.
  const CatalogueRow* edition = RowWithKey(kEditionKey);
  ASSERT_NE(edition, nullptr);
  for (size_t i = kPrimaryVendorProducts; i < kProtectedProductIds.size(); ++i) {
    const std::u16string partner = u"vid_6b1d&pid_" + text::AsciiLower(kProtectedProductIds[i]);
    EXPECT_TRUE(FragmentSet(*edition).contains(partner)) << text::ToUtf8(partner);
  }
}

}  // namespace
