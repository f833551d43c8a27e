/*
 * Holds the constant tables by which the installer picks devices and products. The device
 * manager's constructor walks the catalogue, copies the fragments of one row into a set and takes
 * the row's short code as driver suffix; the stale-device pass reads the protected products.
 * Letter case is part of the contract: catalogue fragments are searched for in lower-cased
 * instance IDs, protected products in upper-cased hardware IDs, so an entry with letters in the
 * wrong case would silently never match.
 */
#include "devmgr/id_tables.h"

namespace {

// Rows 2 to 15: OEM brands; some of them ship modules with their own USB vendor ID.
constexpr const char16_t* kAldentel[] = {u"vid_3e8a&pid_a101", u"vid_3e8a&pid_a102"};
// The stale-device pass looks for VID_3E8A and VID_6B1D, so a device that carries only this
// brand's vendor ID can be matched by the device manager but is passed over there.
constexpr const char16_t* kBorelink[] = {u"vid_4f21&pid_0c10", u"vid_4f21&pid_0c11"};
constexpr const char16_t* kCobaltnet[] = {u"vid_3e8a&pid_a210", u"vid_3e8a&pid_a212"};
constexpr const char16_t* kDunmore[] = {u"vid_5a0c&pid_2301", u"vid_5a0c&pid_2302"};
constexpr const char16_t* kEstrava[] = {u"vid_3e8a&pid_a330", u"vid_3e8a&pid_a331"};
constexpr const char16_t* kFenwick[] = {u"vid_1e3b&pid_7e00", u"vid_1e3b&pid_7e01"};
constexpr const char16_t* kGridline[] = {u"vid_3e8a&pid_a402", u"vid_3e8a&pid_a405"};
constexpr const char16_t* kIskrant[] = {u"vid_7d55&pid_0031", u"vid_7d55&pid_0032"};
constexpr const char16_t* kJorvik[] = {u"vid_3e8a&pid_a520", u"vid_3e8a&pid_a521"};
constexpr const char16_t* kKestrel[] = {u"vid_3b94&pid_1a01", u"vid_3b94&pid_1a02"};
constexpr const char16_t* kLumora[] = {u"vid_6e17&pid_4400", u"vid_6e17&pid_4401"};
constexpr const char16_t* kMeridan[] = {u"vid_3e8a&pid_a600", u"vid_3e8a&pid_a601",
                                        u"vid_3e8a&pid_a602", u"vid_3e8a&pid_a603"};
// Each fragment needs all four product digits: matching is by substring, so a shortened pid_a70
// would take in a700 to a70f.
constexpr const char16_t* kNorthwave[] = {
    u"vid_3e8a&pid_a700", u"vid_3e8a&pid_a701", u"vid_3e8a&pid_a702", u"vid_3e8a&pid_a703",
    u"vid_3e8a&pid_a704", u"vid_3e8a&pid_a705", u"vid_3e8a&pid_a706", u"vid_3e8a&pid_a707",
    u"vid_3e8a&pid_a708", u"vid_3e8a&pid_a709", u"vid_3e8a&pid_a70a"};
constexpr const char16_t* kOrtelco[] = {
    u"vid_2f48&pid_0100", u"vid_2f48&pid_0101", u"vid_2f48&pid_0102", u"vid_2f48&pid_0103",
    u"vid_2f48&pid_0110", u"vid_2f48&pid_0111", u"vid_2f48&pid_0112", u"vid_2f48&pid_0113",
    u"vid_2f48&pid_0120", u"vid_2f48&pid_0121", u"vid_2f48&pid_0122"};

// Both IDs also open the kVexaro list, so the two rows overlap; the OEM name alone decides which
// applies.
constexpr const char16_t* kGeneric[] = {u"vid_3e8a&pid_9000", u"vid_3e8a&pid_9001"};

// The chip vendor's reference products; some appear twice.
constexpr const char16_t* kVexaro[] = {
    u"vid_3e8a&pid_9000", u"vid_3e8a&pid_9001", u"vid_3e8a&pid_9002", u"vid_3e8a&pid_9003",
    u"vid_3e8a&pid_9004", u"vid_3e8a&pid_9005", u"vid_3e8a&pid_9006", u"vid_3e8a&pid_9008",
    u"vid_3e8a&pid_900a", u"vid_3e8a&pid_900b", u"vid_3e8a&pid_9010", u"vid_3e8a&pid_9011",
    u"vid_3e8a&pid_9018", u"vid_3e8a&pid_9019", u"vid_3e8a&pid_901a", u"vid_3e8a&pid_901b",
    u"vid_3e8a&pid_9020", u"vid_3e8a&pid_9021", u"vid_3e8a&pid_9022", u"vid_3e8a&pid_9001",
    u"vid_3e8a&pid_9024", u"vid_3e8a&pid_9025", u"vid_3e8a&pid_9026", u"vid_3e8a&pid_9030",
    u"vid_3e8a&pid_9031", u"vid_3e8a&pid_9032", u"vid_3e8a&pid_9033", u"vid_3e8a&pid_9038",
    u"vid_3e8a&pid_9039", u"vid_3e8a&pid_9040", u"vid_3e8a&pid_9041", u"vid_3e8a&pid_9048",
    u"vid_3e8a&pid_9049", u"vid_3e8a&pid_9011", u"vid_3e8a&pid_9050", u"vid_3e8a&pid_9051",
    u"vid_3e8a&pid_9058", u"vid_3e8a&pid_9059", u"vid_3e8a&pid_9020", u"vid_3e8a&pid_9060",
    u"vid_3e8a&pid_9061"};

// This edition: its own two modems, the partner's four, then the chip vendor's list from its
// fourth entry on.
constexpr const char16_t* kHalvora[] = {
    u"vid_3e8a&pid_90b1", u"vid_3e8a&pid_90b2", u"vid_6b1d&pid_1001", u"vid_6b1d&pid_1002",
    u"vid_6b1d&pid_1005", u"vid_6b1d&pid_1006", u"vid_3e8a&pid_9003", u"vid_3e8a&pid_9004",
    u"vid_3e8a&pid_9005", u"vid_3e8a&pid_9006", u"vid_3e8a&pid_9008", u"vid_3e8a&pid_900a",
    u"vid_3e8a&pid_900b", u"vid_3e8a&pid_9010", u"vid_3e8a&pid_9011", u"vid_3e8a&pid_9018",
    u"vid_3e8a&pid_9019", u"vid_3e8a&pid_901a", u"vid_3e8a&pid_901b", u"vid_3e8a&pid_9020",
    u"vid_3e8a&pid_9021", u"vid_3e8a&pid_9022", u"vid_3e8a&pid_9001", u"vid_3e8a&pid_9024",
    u"vid_3e8a&pid_9025", u"vid_3e8a&pid_9026", u"vid_3e8a&pid_9030", u"vid_3e8a&pid_9031",
    u"vid_3e8a&pid_9032", u"vid_3e8a&pid_9033", u"vid_3e8a&pid_9038", u"vid_3e8a&pid_9039",
    u"vid_3e8a&pid_9040", u"vid_3e8a&pid_9041", u"vid_3e8a&pid_9048", u"vid_3e8a&pid_9049",
    u"vid_3e8a&pid_9011", u"vid_3e8a&pid_9050", u"vid_3e8a&pid_9051", u"vid_3e8a&pid_9058",
    u"vid_3e8a&pid_9059", u"vid_3e8a&pid_9020", u"vid_3e8a&pid_9060", u"vid_3e8a&pid_9061"};

// Keys are lower case and are compared with the start of the normalised OEM name, in this order.
// No key here begins another, so the order does not matter now; a new key that begins a longer one
// would have to come after it. The short code is appended to the serial service name: aldentel
// gives vxusbserad, an empty code leaves vxusbser. IDs repeated within a row collapse in the
// device manager's set.
constexpr CatalogueRow kCatalogue[] = {
    {u"generic", u"", kGeneric},     {u"aldentel", u"ad", kAldentel},
    {u"borelink", u"bl", kBorelink}, {u"cobaltnet", u"cbn", kCobaltnet},
    {u"dunmore", u"dm", kDunmore},   {u"estrava", u"es", kEstrava},
    {u"fenwick", u"fw", kFenwick},   {u"gridline", u"gl", kGridline},
    {u"iskrant", u"isk", kIskrant},  {u"jorvik", u"jv", kJorvik},
    {u"kestrel", u"ks", kKestrel},   {u"lumora", u"lm", kLumora},
    {u"meridan", u"mer", kMeridan},  {u"northwave", u"nw", kNorthwave},
    {u"ortelco", u"ot", kOrtelco},   {u"vexaro", u"", kVexaro},
    {u"halvora", u"", kHalvora},
};

}  // namespace

// The span refers to static data, so callers may keep it for the life of the program.
std::span<const CatalogueRow> OemCatalogue() { return kCatalogue; }

// An entry that ends after the product ID is also contained in the longer IDs of that product's
// interfaces, while vid_3e8a&pid_7201&mi_01 does not cover mi_00 of the same product. The array
// size has to follow the number of entries, here 21 whole products and 32 interfaces; with too few
// entries the rest would be null pointers.
const std::array<const char16_t*, 53> kPurgeExcludedIds = {
    // Whole products: data cards and routers of other product lines.
    u"vid_3e8a&pid_7000", u"vid_3e8a&pid_7001", u"vid_3e8a&pid_7002", u"vid_3e8a&pid_7003",
    u"vid_3e8a&pid_7004", u"vid_3e8a&pid_7005", u"vid_3e8a&pid_7006", u"vid_3e8a&pid_7007",
    u"vid_3e8a&pid_7010", u"vid_3e8a&pid_7011", u"vid_3e8a&pid_7012", u"vid_3e8a&pid_7013",
    u"vid_3e8a&pid_7020", u"vid_3e8a&pid_7021", u"vid_3e8a&pid_7022", u"vid_3e8a&pid_7030",
    u"vid_3e8a&pid_7031", u"vid_3e8a&pid_7040", u"vid_3e8a&pid_7041", u"vid_3e8a&pid_7050",
    u"vid_3e8a&pid_7051",
    // Single interfaces: the storage interface of one product,
    u"vid_3e8a&pid_7100&mi_00",
    // the debug-bridge interfaces,
    u"vid_3e8a&pid_7201&mi_01", u"vid_3e8a&pid_7202&mi_01", u"vid_3e8a&pid_7203&mi_01",
    u"vid_3e8a&pid_7204&mi_01", u"vid_3e8a&pid_7205&mi_01", u"vid_3e8a&pid_7206&mi_01",
    u"vid_3e8a&pid_7207&mi_01", u"vid_3e8a&pid_7208&mi_01", u"vid_3e8a&pid_7209&mi_01",
    u"vid_3e8a&pid_720a&mi_01", u"vid_3e8a&pid_720b&mi_01", u"vid_3e8a&pid_720c&mi_01",
    u"vid_3e8a&pid_720d&mi_01", u"vid_3e8a&pid_720e&mi_01", u"vid_3e8a&pid_720f&mi_01",
    u"vid_3e8a&pid_7210&mi_01", u"vid_3e8a&pid_7211&mi_01", u"vid_3e8a&pid_7212&mi_01",
    // the positioning ports,
    u"vid_3e8a&pid_7301&mi_02", u"vid_3e8a&pid_7302&mi_02", u"vid_3e8a&pid_7303&mi_02",
    u"vid_3e8a&pid_7304&mi_02", u"vid_3e8a&pid_7305&mi_02", u"vid_3e8a&pid_7306&mi_02",
    u"vid_3e8a&pid_7307&mi_02", u"vid_3e8a&pid_7308&mi_02", u"vid_3e8a&pid_7309&mi_02",
    // and the audio interfaces.
    u"vid_3e8a&pid_7401&mi_03", u"vid_3e8a&pid_7402&mi_03", u"vid_3e8a&pid_7403&mi_03",
    u"vid_3e8a&pid_7404&mi_03"};

// Bare product IDs in upper case, without vendor or prefix, unlike the fragments above. The three
// products also appear in the kHalvora row.
const std::array<const char16_t*, 3> kRemovableProductIds = {u"90B1", u"90B2", u"9003"};
// Two of the partner's four products in the kHalvora row; 1005 and 1006 are left out, and 1006 is
// protected below.
const std::array<const char16_t*, 2> kPartnerRemovableProductIds = {u"1001", u"1002"};
// The primary vendor's two are among the whole products the purge spares, so that a device of
// either survives an installation: a product protected here but not spared there (or the
// reverse) is removed by one pass or the other.
const std::array<const char16_t*, 3> kProtectedProductIds = {u"7000", u"7001", u"1006"};
