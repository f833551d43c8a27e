#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "app/text.h"
#include "devmgr/device_manager.h"
#include "devmgr/id_tables.h"

namespace {

class NullLogger : public cDeviceManagerLogger {
 public:
  void Log(const char16_t*) override { ++calls; }
  int calls = 0;
};

struct SelectionCase {
  const char16_t* name;
  size_t fragments;
  std::u16string suffix;
};

class CatalogueSelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(CatalogueSelection, PicksTheRowWhoseKeyStartsTheName) {
  NullLogger logger;
  cDeviceManager manager(GetParam().name, &logger);
  EXPECT_EQ(manager.HardwareIds().size(), GetParam().fragments);
  EXPECT_EQ(text::ToUtf8(manager.DriverSuffix()), text::ToUtf8(GetParam().suffix));
  EXPECT_EQ(logger.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CatalogueSelection,
    testing::Values(SelectionCase{kEditionOemName, 42, u""},  // 44 listed, two repeated
                    SelectionCase{u"HALVORA", 42, u""}, SelectionCase{u" \tHalvora  \t", 42, u""},
                    SelectionCase{u"halvora-ltd", 42, u""},  // the key followed by more text
                    SelectionCase{u"xhalvora", 0, u""},      // the key later in the name
                    SelectionCase{u"Vexaro", 38, u""}, SelectionCase{u"generic", 2, u""},
                    SelectionCase{u"Meridan Mobile", 4, u"mer"},
                    SelectionCase{u"northwave", 11, u"nw"}, SelectionCase{u"", 0, u""},
                    SelectionCase{nullptr, 0, u""}));

TEST(Catalogue, EditionRowListsItsOwnProductsThenThePartnersThenTheChipVendorsList) {
  const auto rows = OemCatalogue();
  ASSERT_EQ(rows.size(), 17u);
  const CatalogueRow& vexaro = rows[15];
  const CatalogueRow& edition = rows[16];
  EXPECT_EQ(text::ToUtf8(vexaro.key), "vexaro");
  EXPECT_EQ(text::ToUtf8(edition.key), text::ToUtf8(text::AsciiLower(kEditionOemName)));
  ASSERT_EQ(vexaro.fragments.size(), 41u);
  ASSERT_EQ(edition.fragments.size(), 44u);
  for (size_t i = 0; i < 38; ++i)
    EXPECT_EQ(text::ToUtf8(edition.fragments[6 + i]), text::ToUtf8(vexaro.fragments[3 + i]));
  for (size_t i = 2; i < 6; ++i)
    EXPECT_TRUE(std::u16string(edition.fragments[i]).starts_with(u"vid_6b1d&pid_"));
}

TEST(Catalogue, RowsKeepTheirShapeAndNoKeyIsAPrefixOfAnother) {
  const std::regex fragmentForm("vid_[0-9a-f]{4}&pid_[0-9a-f]{4}");
  std::map<size_t, int> rowsBySize;
  int primaryRows = 0;
  const auto rows = OemCatalogue();
  EXPECT_EQ(text::ToUtf8(rows[0].key), "generic");
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::u16string key = rows[r].key;
    const std::u16string code = rows[r].shortCode;
    for (size_t other = 0; other < rows.size(); ++other) {
      if (other != r) {
        EXPECT_FALSE(std::u16string(rows[other].key).starts_with(key));
      }
    }
    std::set<std::u16string> vendors;
    for (const char16_t* fragment : rows[r].fragments) {
      EXPECT_TRUE(std::regex_match(text::ToUtf8(fragment), fragmentForm)) << text::ToUtf8(fragment);
      vendors.insert(std::u16string(fragment).substr(4, 4));
    }
    if (r == 0 || r >= 15) {
      EXPECT_TRUE(code.empty());
      continue;
    }
    // The fourteen brand rows: a short code, no repeated fragment, one vendor each.
    EXPECT_TRUE(code.size() == 2 || code.size() == 3);
    EXPECT_EQ(std::set<std::u16string>(rows[r].fragments.begin(), rows[r].fragments.end()).size(),
              rows[r].fragments.size());
    ASSERT_EQ(vendors.size(), 1u);
    EXPECT_NE(*vendors.begin(), u"6b1d");
    if (*vendors.begin() == u"3e8a") ++primaryRows;
    ++rowsBySize[rows[r].fragments.size()];
  }
  EXPECT_EQ(primaryRows, 7);
  EXPECT_EQ(rowsBySize, (std::map<size_t, int>{{2, 11}, {4, 1}, {11, 2}}));
}

TEST(IdTables, PurgeExclusionsHaveTheirFormsAndNoProductTwice) {
  const std::regex product("vid_3e8a&pid_[0-9a-f]{4}");
  const std::regex interface("vid_3e8a&pid_[0-9a-f]{4}&mi_(0[0-3])");
  std::map<std::string, int> interfaces;
  std::set<std::string> products;
  int wholeProducts = 0;
  for (const char16_t* entry : kPurgeExcludedIds) {
    const std::string s = text::ToUtf8(entry);
    std::smatch m;
    if (std::regex_match(s, product))
      ++wholeProducts;
    else if (std::regex_match(s, m, interface))
      ++interfaces[m[1]];
    else
      ADD_FAILURE() << s;
    EXPECT_TRUE(products.insert(s.substr(9, 8)).second) << s;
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
  for (size_t i = 0; i < 2; ++i) {
    const std::u16string whole = u"vid_3e8a&pid_" + text::AsciiLower(kProtectedProductIds[i]);
    EXPECT_TRUE(excluded.contains(whole)) << text::ToUtf8(whole);
  }
  // The last one is the partner's, whose devices the purge never touches.
  const auto partner = u"vid_6b1d&pid_" + text::AsciiLower(kProtectedProductIds[2]);
  const auto& edition = OemCatalogue()[16].fragments;
  EXPECT_NE(std::find(edition.begin(), edition.end(), partner), edition.end())
      << text::ToUtf8(partner);
}

}  // namespace
