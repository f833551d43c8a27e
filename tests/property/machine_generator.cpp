/*
 * Builds a pseudo-random simulated Windows machine from a seed: system, device trees, a driver
 * package, the driver store, tools and registry, with faults mixed in. One engine supplies the
 * random choices, so a draw added or removed in one step shifts the ones after it. The steps run
 * in a fixed order because later ones read earlier results: store faults depend on the Windows
 * version, store copies on the package files, and tool names on the architecture. The products
 * come mostly from the program's own ID tables, collected once in a shared pool, so the devices
 * and INF files follow those tables.
 */
#include "property/machine_generator.h"

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "devmgr/driver_services.h"
#include "devmgr/id_tables.h"
#include "platform/port.h"
#include "support/dpinst_result.h"
#include "support/encodings.h"
#include "support/faults.h"
#include "text/text.h"

namespace property {
namespace {

// std::mt19937_64 gives the same sequence in every standard library, while the standard
// distributions may not. Reducing its output with a plain modulo keeps the drawn values
// independent of the library.
class Random {
 public:
  explicit Random(uint64_t seed) : engine_(seed) {}

  // The result lies in 0 to n - 1. For n == 0 it is 0 and the engine does not advance.
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : engine_() % n; }
  // Below(100) yields 0 to 99, so 0 percent never succeeds and 100 percent always does. One draw
  // is used whatever the outcome.
  bool Chance(int percent) { return Below(100) < static_cast<uint64_t>(percent); }
  // The list must not be empty: Below(0) returns 0, and items[0] would then read past the end. The
  // result refers into the list and lives only as long as it does.
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(items.size())];
  }
  // Draws one upper-case digit at a time, so Hex(4) advances the engine four times. Leading zeros
  // are kept and the length is exactly the one asked for.
  std::string Hex(int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < digits; ++i) out += kDigits[Below(16)];
    return out;
  }

 private:
  std::mt19937_64 engine_;
};

std::u16string U16(std::string_view ascii) { return text::ToUtf16(ascii); }

// Changes only ASCII letters and ignores the locale; the bytes of a multi-byte UTF-8 character
// pass through unchanged.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Besides producing lower-case IDs, this folds the edition name and the store file names before
// they are compared.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A USB function as a hardware ID names it: vendor, product and, for one interface of a
// composite device, the interface number. Upper-case hex.
struct Product {
  std::string vendor;
  std::string pid;
  std::string mi;  // empty: the whole device
};

// "vid_3e8a&pid_90b1" or "vid_3e8a&pid_7201&mi_01".
Product FromFragment(std::u16string_view fragment) {
  // The fields are cut at fixed offsets: in "VID_3E8A&PID_7201&MI_01" the vendor starts at 4, the
  // product at 13 and the interface at 21. A fragment shorter than 13 characters makes substr
  // throw std::out_of_range.
  const std::string text = Upper(text::ToUtf8(fragment));
  Product product;
  product.vendor = text.substr(4, 4);
  product.pid = text.substr(13, 4);
  // 23 is the length of a fragment with a two-digit interface number; the form without one has 17
  // characters and leaves mi empty.
  if (text.size() >= 23) product.mi = text.substr(21, 2);
  return product;
}

// Vendor IDs of the two makers, in the upper case that UsbId writes into hardware IDs.
constexpr const char* kPrimary = "3E8A";
constexpr const char* kPartner = "6B1D";
const std::vector<std::string> kOtherVendors = {"2E1F", "4F21", "8087", "1E3B"};

// Every product the ID tables name, so that the generated machines follow the tables.
struct ProductPools {
  std::vector<Product> edition;         // the catalogue row this edition selects
  std::vector<Product> otherCatalogue;  // the other rows
  std::vector<Product> purgeExcluded;   // whole products and single interfaces
  std::vector<Product> cleanerTables;   // removable, partner removable, protected

  ProductPools() {
    // Only the edition name is folded to lower case; row.key is compared as it stands. Some row
    // must match and name a fragment, because PickProduct and BuildPackage pick from the edition
    // pool and Pick cannot take an empty list.
    const std::string edition_key = Lower(text::ToUtf8(kEditionOemName));
    for (const CatalogueRow& row : OemCatalogue()) {
      // The reference is needed so that push_back reaches the member; a plain auto would fill a
      // copy that is then lost.
      auto& pool = text::ToUtf8(row.key) == edition_key ? edition : otherCatalogue;
      for (const char16_t* fragment : row.fragments) pool.push_back(FromFragment(fragment));
    }
    for (const char16_t* fragment : kPurgeExcludedIds)
      purgeExcluded.push_back(FromFragment(fragment));
    // The tables give product IDs only; each is tried with both makers' vendor IDs.
    auto add = [&](const auto& table) {
      // A table entry "7201" becomes two products, 3E8A/7201 and 6B1D/7201, both without an
      // interface number.
      for (const char16_t* pid : table) {
        cleanerTables.push_back({kPrimary, text::ToUtf8(pid), ""});
        cleanerTables.push_back({kPartner, text::ToUtf8(pid), ""});
      }
    };
    add(kRemovableProductIds);
    add(kPartnerRemovableProductIds);
    add(kProtectedProductIds);
  }
};

// Built on the first call and then shared unchanged by all builders, so references that Pick
// returns from these lists stay valid across machines.
const ProductPools& Pools() {
  static const ProductPools pools;
  return pools;
}

// Builds one machine per object. The helpers append to machine_ directly and share the engine, the
// serial counter and the set of used store names.
class MachineBuilder {
 public:
  MachineBuilder(uint64_t seed, const GeneratorOptions& options)
      : random_(seed), seed_(seed), options_(options) {}

  // Call it once only, as the last line moves machine_ out. BuildSystem has to come first and
  // BuildPackage before BuildStore; otherwise the version would still be the default when store
  // faults are chosen, and there would be no package files to copy.
  sim::Machine Build() {
    BuildSystem();
    // One to seven families, so a machine has at least one device besides the hub.
    const int families = 1 + static_cast<int>(random_.Below(7));
    for (int i = 0; i < families; ++i) AddDeviceFamily();
    BuildPackage();
    BuildStore();
    BuildTools();
    BuildRegistry();
    // A member is not moved implicitly on return; without std::move the whole machine would be
    // copied.
    return std::move(machine_);
  }

 private:
  // --- system ---------------------------------------------------------------------------

  void BuildSystem() {
    sim::System& system = machine_.system;
    const int arch = static_cast<int>(random_.Below(10));
    // Ten equal values split 7:2:1, giving 70% AMD64, 20% Intel and 10% ARM64. The wow64 chance
    // below is drawn only for AMD64, since && stops early for the others.
    system.arch = arch < 7   ? port::PROCESSOR_ARCHITECTURE_AMD64
                  : arch < 9 ? port::PROCESSOR_ARCHITECTURE_INTEL
                             : port::PROCESSOR_ARCHITECTURE_ARM64;
    // A 32-bit program on 64-bit Windows: the class installer refuses every removal.
    system.wow64 = system.arch == port::PROCESSOR_ARCHITECTURE_AMD64 && random_.Chance(5);
    // 65% of machines get major version 10, 15% get 6.1 (Windows 7) and 20% get 5.1 (Windows XP).
    // The old versions matter later: AddStoreInf makes more files undeletable when the major
    // version is below 6.
    const int version = static_cast<int>(random_.Below(100));
    if (version < 65) {
      system.windows_major = 10;
    } else if (version < 80) {
      system.windows_major = 6;
      system.windows_minor = 1;
    } else {
      system.windows_major = 5;
      system.windows_minor = 1;
    }
  }

  // --- devices --------------------------------------------------------------------------

  Product PickProduct() {
    // Shares per hundred: 30 edition, 15 purge-excluded, 15 cleaner tables, 8 other catalogue
    // rows, 12 a maker's vendor ID with a random product ID, and 20 other vendors.
    const ProductPools& pools = Pools();
    const int kind = static_cast<int>(random_.Below(100));
    if (kind < 30) return random_.Pick(pools.edition);
    if (kind < 45) return random_.Pick(pools.purgeExcluded);
    if (kind < 60) return random_.Pick(pools.cleanerTables);
    if (kind < 68) return random_.Pick(pools.otherCatalogue);
    // Members in braces are evaluated left to right, so the vendor is drawn before the product ID.
    if (kind < 80) return {random_.Chance(50) ? kPrimary : kPartner, random_.Hex(4), ""};
    return {random_.Pick(kOtherVendors), random_.Hex(4), ""};
  }

  // The counter makes instance IDs distinct within a machine even if the random digits repeat; the
  // first serial looks like "4F09C2&0&1".
  std::string NextSerial() { return random_.Hex(6) + "&0&" + std::to_string(++serial_); }

  // product.mi is not used here: the caller passes the interface number, because the parent of a
  // composite device needs the ID without one even when the product names an interface.
  static std::string UsbId(const Product& product, const std::string& mi) {
    std::string id = "USB\\VID_" + product.vendor + "&PID_" + product.pid;
    if (!mi.empty()) id += "&MI_" + mi;
    return id;
  }

  // One draw decides for the whole list, so the IDs given in one call are either all lowered or
  // all left as written.
  std::vector<std::u16string> MaybeLowered(std::vector<std::string> ids) {
    const bool lower = random_.Chance(12);
    std::vector<std::u16string> out;
    for (std::string& id : ids) out.push_back(U16(lower ? Lower(id) : id));
    return out;
  }

  // Hardware IDs of a USB function: with the revision first, then without.
  std::vector<std::u16string> UsbHardwareIds(const Product& product, const std::string& mi) {
    // The revision goes before the interface: "USB\VID_3E8A&PID_7201&REV_0A1B&MI_01". A search for
    // "VID_3E8A&PID_7201&MI_01" therefore misses the first ID and finds only the second.
    const std::string rev = "&REV_" + random_.Hex(4);
    std::string first = "USB\\VID_" + product.vendor + "&PID_" + product.pid + rev;
    if (!mi.empty()) first += "&MI_" + mi;
    std::vector<std::string> ids = {first, UsbId(product, mi)};
    // 8% replace the first ID with a class ID, 6% keep only the revision form, and the other 86%
    // keep the usual pair.
    const int shape = static_cast<int>(random_.Below(100));
    if (shape < 8) {
      // The maker's ID only in the second place.
      ids = {"USB\\Class_FF&SubClass_FF&Prot_FF", UsbId(product, mi)};
    } else if (shape < 14) {
      // Only the form with the revision between product and interface.
      ids = {first};
    }
    return MaybeLowered(ids);
  }

  std::vector<std::u16string> CompatibleIds(const Product& product, bool composite) {
    // The shape is drawn before the composite test, so a composite device consumes this draw as
    // well.
    const int shape = static_cast<int>(random_.Below(100));
    if (composite) return {u"USB\\DevClass_00&SubClass_00&Prot_00", u"USB\\COMPOSITE"};
    if (shape < 10) {
      // A vendor-specific compatible ID that names the maker.
      return MaybeLowered({"USB\\VID_" + product.vendor + "&Class_FF", "USB\\Class_FF"});
    }
    if (shape < 18) {
      // The maker's ID only in the second place.
      return MaybeLowered({"USB\\Class_FF", "USB\\VID_" + product.vendor + "&PID_" + product.pid});
    }
    return {u"USB\\Class_FF&SubClass_FF&Prot_FF", u"USB\\Class_FF"};
  }

  // Call this after the ID lists are assigned, because a later assignment would refill a list that
  // was reset here. The chances are independent, so one device can carry several faults.
  void ApplyFaults(sim::Device& device) {
    if (random_.Chance(6)) device.faults.remove = random_.Chance(50) ? 5u : 0xE0000219u;
    if (random_.Chance(8)) device.faults.needs_reboot = true;
    if (random_.Chance(4)) device.faults.hardware_ids_error = port::ERROR_ACCESS_DENIED;
    if (random_.Chance(4)) device.faults.compatible_ids_error = port::ERROR_ACCESS_DENIED;
    // reset() leaves no value at all, which is a different state from a list that is present but
    // empty, and from the read error set above.
    if (random_.Chance(4)) device.hardware_ids.reset();
    if (random_.Chance(3)) device.compatible_ids.reset();
  }

  // The returned reference points into machine_.devices and may dangle once another device is
  // added. Callers finish with one device before adding the next. An empty parent string is used
  // for a device at the top of the tree.
  sim::Device& AddDevice(std::string instanceId, std::string parent, bool present) {
    sim::Device device;
    device.instance_id = U16(instanceId);
    device.parent = U16(parent);
    device.present = present;
    machine_.devices.push_back(std::move(device));
    return machine_.devices.back();
  }

  // Six equally likely choices; one of them is a device with no interface at all.
  std::vector<std::string> FunctionInterfaces() {
    static const std::vector<std::vector<std::string>> kChoices = {
        {"net"}, {"modem"}, {"comport"}, {"modem", "comport"}, {}, {"usb_device"}};
    return random_.Pick(kChoices);
  }

  // Adds one of three shapes: an unrelated PCI device, a single USB device, or a composite parent
  // with interface children, some of which have a function device below them. All nodes of a
  // family share the same present state.
  void AddDeviceFamily() {
    const Product product = PickProduct();
    const bool present = random_.Chance(60);
    // Fetched before the parent is added, since the first call adds a device itself. The hub
    // therefore exists even when the family turns out to be the PCI device.
    const std::string hub = EnsureHub();
    const int shape = static_cast<int>(random_.Below(100));

    if (shape < 12) {
      // A device of another bus that has nothing to do with the makers.
      sim::Device& device =
          AddDevice("PCI\\VEN_" + random_.Hex(4) + "&DEV_" + random_.Hex(4) + "\\3&" + NextSerial(),
                    "", present);
      device.hardware_ids = {u"PCI\\VEN_1D7A&DEV_3A10"};
      device.device_desc = u"PCI Device";
      return;
    }

    // A single interface of an excluded product carries its own interface number.
    const bool composite = !product.mi.empty() || shape < 60;
    // Kept as a string of its own because the children need it as their parent after the reference
    // to the parent device may have become invalid.
    const std::string parentId = UsbId(product, "") + "\\" + NextSerial();
    sim::Device& parent = AddDevice(parentId, hub, present);
    parent.hardware_ids = UsbHardwareIds(product, "");
    parent.compatible_ids = CompatibleIds(product, composite);
    parent.device_desc = composite ? u"USB Composite Device" : u"Modem Device";
    parent.interfaces = {"usb_device"};
    if (!composite) {
      if (random_.Chance(50)) parent.interfaces.push_back(random_.Chance(50) ? "modem" : "net");
      ApplyFaults(parent);
      return;
    }
    // Must happen before the loop below, where the first child may move the parent in memory.
    ApplyFaults(parent);

    // Holds distinct numbers, the product's own first. With mi "02" and three more numbers the
    // list becomes 02, 00, 01; the second 02 is skipped, as two children with the same number
    // would not describe a real device.
    std::vector<std::string> interfaceNumbers;
    if (!product.mi.empty()) interfaceNumbers.push_back(product.mi);
    const int more = 1 + static_cast<int>(random_.Below(4));
    for (int n = 0; n < more; ++n) {
      // n is at most 3, so a single leading zero gives the two digits an ID needs.
      const std::string mi = "0" + std::to_string(n);
      if (std::find(interfaceNumbers.begin(), interfaceNumbers.end(), mi) == interfaceNumbers.end())
        interfaceNumbers.push_back(mi);
    }
    for (const std::string& mi : interfaceNumbers) {
      const std::string childId = UsbId(product, mi) + "\\6&" + NextSerial();
      sim::Device& child = AddDevice(childId, parentId, present);
      child.hardware_ids = UsbHardwareIds(product, mi);
      child.compatible_ids = CompatibleIds(product, false);
      // Half of the names are outside ASCII, so code that reports them has to cope with Cyrillic
      // text.
      child.friendly_name = random_.Chance(50) ? u"Halvora LTE Modem (COM7)" : u"Порт модема";
      if (random_.Chance(80)) child.device_desc = u"Modem Port";
      child.interfaces = FunctionInterfaces();
      ApplyFaults(child);

      if (random_.Chance(20)) {
        // A function device of another enumerator below the interface: its IDs carry the
        // maker's vendor ID, but not at their start.
        const std::string functionId = "VXMDM\\VID_" + product.vendor + "&PID_" + product.pid +
                                       "&MI_" + mi + "\\7&" + NextSerial();
        // From here on child must not be used, since this call may have moved it. Its ID survives
        // in childId.
        sim::Device& function = AddDevice(functionId, childId, present);
        function.hardware_ids =
            MaybeLowered({"VXMDM\\VID_" + product.vendor + "&PID_" + product.pid});
        // Function devices often list the interface's own USB ID as a compatible ID.
        if (random_.Chance(50))
          function.compatible_ids = MaybeLowered({UsbId(product, mi), "USB\\Class_02"});
        // Replaces both lists, whatever the lines above chose, so that the vendor ID appears in no
        // hardware ID and only the compatible ID can match.
        if (random_.Chance(30)) {
          // Matched only through the compatible ID.
          function.hardware_ids = {u"WWAN\\GENERIC"};
          function.compatible_ids =
              MaybeLowered({"USB\\VID_" + product.vendor + "&PID_" + product.pid});
        }
        function.interfaces = {random_.Chance(50) ? "net" : "modem"};
        ApplyFaults(function);
      }
    }
  }

  // Creates the root hub on the first call and returns the stored ID afterwards, so a machine has
  // one hub that the USB families share. It is present even if the devices below it are not, and
  // receives no faults.
  std::string EnsureHub() {
    if (!hub_.empty()) return hub_;
    hub_ = "USB\\ROOT_HUB30\\4&2A4B3D1E&0&0";
    sim::Device& hub = AddDevice(hub_, "", true);
    hub.hardware_ids = {u"USB\\ROOT_HUB30"};
    hub.device_desc = u"USB Root Hub (USB 3.0)";
    hub.interfaces = {"usb_hub"};
    return hub_;
  }

  // --- INF files ------------------------------------------------------------------------

  enum class Encoding { kAnsi, kAnsiHighFirst, kUtf16Bom, kUtf16NoBom, kUtf8Bom };

  // The text must be ASCII: only then are its ANSI and UTF-8 bytes the same, so that the byte
  // order mark or the leading letter is the only thing added.
  static std::string Encode(const std::string& ascii, Encoding encoding) {
    switch (encoding) {
      case Encoding::kAnsi:
        return ascii;
      case Encoding::kAnsiHighFirst:
        return "\xE9" + ascii;  // a Latin-1 letter first, in the system code page
      case Encoding::kUtf16Bom:
        return Utf16LeBytes(ascii, ByteOrderMark::kWith);
      case Encoding::kUtf16NoBom:
        return Utf16LeBytes(ascii, ByteOrderMark::kWithout);
      case Encoding::kUtf8Bom:
        return "\xEF\xBB\xBF" + ascii;
    }
    // Every enumerator returns inside the switch; this line only gives the function a value on the
    // path after it.
    return ascii;
  }

  std::string ClassValue() {
    // The list mixes case variants such as "usb" with longer names such as "NetService" and
    // "USBDevice", so a comparison by prefix or by exact case gives a different answer from one of
    // whole names that ignores case.
    static const std::vector<std::string> kClasses = {"Modem",
                                                      "Net",
                                                      "Ports",
                                                      "USB",
                                                      "YunOSUsbDeviceClass",
                                                      "AndroidUsbDeviceClass",
                                                      "NetService",
                                                      "NetTrans",
                                                      "Printer",
                                                      "Bluetooth",
                                                      "Image",
                                                      "usb",
                                                      "ports",
                                                      "HIDClass",
                                                      "USBDevice",
                                                      "MEDIA",
                                                      "System"};
    // With the three letters of "Net" the value is 1020 to 1031 characters long.
    if (random_.Chance(3)) {
      // Near the length limit of the class text.
      return "Net" + std::string(1017 + random_.Below(12), 'x');
    }
    return random_.Pick(kClasses);
  }

  // An INF text: [Version] with a class line in one of several forms, and models naming
  // the given hardware IDs.
  std::string InfText(const std::string& marker, const std::string& classValue,
                      const std::vector<std::string>& hardwareIds) {
    std::string classLine;
    std::string strings;
    bool classElsewhere = false;
    // Cases 0 to 5 have one chance in nine each; 6, 7 and 8 fall to the plain form in default.
    switch (random_.Below(9)) {
      case 0:
        classLine = "Class = " + classValue;
        break;
      case 1:
        classLine = "class=" + classValue;
        break;
      case 2:
        classLine = "CLASS=" + classValue + " ; the setup class";
        break;
      case 3:
        // The class is given through a string token, so a reader has to look up ClassName in
        // [Strings] at the end of the text to learn it.
        classLine = "Class=%ClassName%";
        strings = "ClassName=\"" + classValue + "\"\r\n";
        break;
      case 4:
        classLine = "Class=\"" + classValue + "\"";
        break;
      case 5:
        // Half of these texts have no class at all. The others get the line further down, after
        // the [Manufacturer] header, where it no longer belongs to [Version].
        classElsewhere = random_.Chance(50);
        if (!classElsewhere) classLine = "";  // no class line at all
        break;
      default:
        classLine = "Class=" + classValue;
    }
    // The marker makes texts differ even when the remaining choices agree, so a store file does
    // not match a package file by chance.
    std::string text = "; " + marker + "\r\n";
    text += random_.Chance(80) ? "[Version]\r\n" : "[version]\r\n";
    text += "Signature=\"$Windows NT$\"\r\n";
    if (random_.Chance(50)) text += "ClassGuid={4D36E96D-E325-11CE-BFC1-08002BE10318}\r\n";
    if (!classLine.empty()) text += classLine + "\r\n";
    text += "Provider=%Mfg%\r\n\r\n[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n";
    if (classElsewhere) text += "Class=" + classValue + "\r\n";
    text += "\r\n[Models.NTamd64]\r\n";
    for (const std::string& id : hardwareIds) text += "%Dev%=Install, " + id + "\r\n";
    text += "\r\n[Strings]\r\nMfg=\"Maker\"\r\nDev=\"Device\"\r\n" + strings;
    return text;
  }

  // Hardware IDs for a store INF: the makers' products (removable or not), other vendors, and
  // product IDs that stand apart from the vendor ID.
  std::vector<std::string> StoreHardwareIds() {
    std::vector<std::string> ids;
    const int count = 1 + static_cast<int>(random_.Below(3));
    for (int i = 0; i < count; ++i) {
      const Product product = PickProduct();
      std::string id = UsbId(product, product.mi);
      // The next line can replace this ID completely, which then drops both the lower case and the
      // interface number and leaves the product ID beside another vendor.
      if (random_.Chance(8)) id = Lower(id);
      if (random_.Chance(8)) id = "USB\\VID_" + random_.Pick(kOtherVendors) + "&PID_" + product.pid;
      ids.push_back(id);
    }
    return ids;
  }

  // 60% ANSI, 20% UTF-16 with a mark, 8% UTF-16 without one, 6% UTF-8 with a mark and 6% ANSI
  // starting with a non-ASCII letter.
  Encoding StoreEncoding() {
    const int kind = static_cast<int>(random_.Below(100));
    if (kind < 60) return Encoding::kAnsi;
    if (kind < 80) return Encoding::kUtf16Bom;
    if (kind < 88) return Encoding::kUtf16NoBom;
    if (kind < 94) return Encoding::kUtf8Bom;
    return Encoding::kAnsiHighFirst;
  }

  // Appends without looking for an existing entry of the same path; AddStoreInf does that check
  // for the store names.
  void PutFile(const std::u16string& path, std::string bytes) {
    sim::File file;
    file.bytes = std::move(bytes);
    machine_.files.emplace_back(path, std::move(file));
  }

  void PutTool(const std::u16string& path, const std::string& tool, uint32_t exitCode = 0) {
    sim::File file;
    file.kind = sim::File::Kind::kTool;
    file.tool = tool;
    file.exit_code = exitCode;
    machine_.files.emplace_back(path, std::move(file));
  }

  // CallFault takes the error before the match, the reverse of the order here.
  void AddFault(const std::string& call, const std::u16string& match, uint32_t error) {
    machine_.faults.push_back(CallFault(call, error, match));
  }

  // --- the package ----------------------------------------------------------------------

  void BuildPackage() {
    // The folder entry is added first and unconditionally, so the package folder exists even if
    // chance leaves out every INF file.
    const std::u16string folder = kPackageFolder;
    sim::File directory;
    directory.kind = sim::File::Kind::kDirectory;
    machine_.files.emplace_back(folder, std::move(directory));

    struct PackageInf {
      const char* name;
      const char* classValue;
      int presentPercent;
    };
    static constexpr PackageInf kInfs[] = {
        {"vxser.inf", "Ports", 95},
        {"vxmdm.inf", "Modem", 95},
        {"vxwwan.inf", "Net", 95},
        {"vxnet.inf", "Net", 80},
        {"vxfilter.inf", "USB", 80},
        {"vxdbusb.inf", "System", 60},
        {"android_winusb.inf", "AndroidUsbDeviceClass", 80},
    };
    const std::vector<Product>& edition = Pools().edition;
    for (const PackageInf& inf : kInfs) {
      if (!random_.Chance(inf.presentPercent)) continue;
      // The file name and seed in the first line keep package files distinct from each other and
      // between seeds.
      std::string text = "; package " + std::string(inf.name) + " " + std::to_string(seed_) +
                         "\r\n[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=" + inf.classValue +
                         "\r\n\r\n[Models.NTamd64]\r\n";
      // The three models get interfaces 00, 01 and 02 in turn, whatever interface the picked
      // product itself names.
      for (int i = 0; i < 3; ++i) {
        const Product& product = random_.Pick(edition);
        text += "%Dev%=Install, " + UsbId(product, "0" + std::to_string(i)) + "\r\n";
      }
      const std::string bytes =
          Encode(text, random_.Chance(80) ? Encoding::kAnsi : Encoding::kUtf16Bom);
      // The encoded bytes are kept, not the text, so that the copies BuildStore makes are
      // identical byte for byte.
      packageFiles_.push_back(bytes);
      PutFile(folder + u"\\" + U16(inf.name), bytes);
    }
  }

  // --- the driver store -----------------------------------------------------------------

  std::u16string StorePath(const std::string& name) { return u"C:\\Windows\\Inf\\" + U16(name); }

  // The first file with a name wins: a later one is dropped together with its PNF file and faults.
  // The name must end in a four-character extension, which is cut off to form the PNF name.
  void AddStoreInf(const std::string& name, std::string bytes) {
    // Names are unique without regard to case, as on NTFS.
    if (!usedNames_.insert(Lower(name)).second) return;
    const std::u16string path = StorePath(name);
    PutFile(path, std::move(bytes));
    if (random_.Chance(70)) {
      const std::string base = name.substr(0, name.size() - 4);
      PutFile(StorePath(base + (random_.Chance(80) ? ".PNF" : ".pnf")), "PNF\x01");
    }
    // Files that cannot be deleted (in use) or read.
    if (random_.Chance(machine_.system.windows_major < 6 ? 15 : 4))
      AddFault("DeleteFileW", path, port::ERROR_ACCESS_DENIED);
    if (random_.Chance(3))
      AddFault(random_.Chance(50) ? "CreateFileW" : "ReadFile", path, port::ERROR_ACCESS_DENIED);
  }

  // The product ID is taken from the table that belongs to the chosen vendor, as a partner's ID
  // under the primary vendor would not be the pair the tables describe.
  std::string QualifyingText(const std::string& marker) {
    const bool partner = random_.Chance(30);
    const std::string pid =
        partner
            ? text::ToUtf8(
                  kPartnerRemovableProductIds[random_.Below(kPartnerRemovableProductIds.size())])
            : text::ToUtf8(kRemovableProductIds[random_.Below(kRemovableProductIds.size())]);
    static const std::vector<std::string> kClasses = {"Modem", "Net", "Ports", "USB"};
    return InfText(marker, random_.Pick(kClasses),
                   {"USB\\VID_" + std::string(partner ? kPartner : kPrimary) + "&PID_" + pid});
  }

  void BuildStore() {
    std::set<int> numbers;
    const int count = static_cast<int>(random_.Below(9));
    // The set ignores repeats, so the loop runs until it has count distinct numbers. It ends
    // because at most 8 are wanted out of 60.
    while (static_cast<int>(numbers.size()) < count)
      numbers.insert(static_cast<int>(random_.Below(60)));
    for (int n : numbers) {
      const std::string name = (random_.Chance(10) ? "OEM" : "oem") + std::to_string(n) + ".inf";
      const std::string marker = "store " + name + " " + std::to_string(seed_);
      AddStoreInf(name, Encode(InfText(marker, ClassValue(), StoreHardwareIds()), StoreEncoding()));
    }

    // Copies of the package that an earlier installation left behind.
    for (const std::string& bytes : packageFiles_) {
      if (!random_.Chance(20)) continue;
      // Number ranges keep the groups apart: 0-59 ordinary files, 60-79 package copies, 80-88 odd
      // names, 90-98 locked files and 99 the directory. Two copies that draw the same number
      // collapse into the first.
      AddStoreInf("oem" + std::to_string(60 + random_.Below(20)) + ".inf", bytes);
    }
    // INF files of the system itself, which the store cleaner never looks at.
    PutFile(StorePath("usbser.inf"), InfText("system", "Ports", {"USB\\VID_3E8A&PID_90B1"}));
    // A package file under its own name instead of an oem name, with the same bytes as in the
    // package.
    if (!packageFiles_.empty() && random_.Chance(10))
      PutFile(StorePath("vxser.inf"), random_.Pick(packageFiles_));
    // A directory whose name looks like a store INF, for code that lists names without checking
    // what they are.
    if (random_.Chance(5)) {
      sim::File directory;
      directory.kind = sim::File::Kind::kDirectory;
      machine_.files.emplace_back(StorePath("oem99.inf"), std::move(directory));
    }

    // With an option off, its chance is not drawn. Switching one on can therefore also change the
    // tools and registry built afterwards for the same seed.
    if (options_.oddStoreNames && random_.Chance(40)) AddOddNames();
    if (options_.lockedInfBesideSameBase && random_.Chance(30)) AddLockedInfBesideSameBase();
  }

  // Names that a command line splits or that the command interpreter reads: a qualifying
  // file named after an unrelated one followed by a blank, and names with &, % or ^.
  void AddOddNames() {
    const std::string n = std::to_string(80 + random_.Below(9));
    switch (random_.Below(3)) {
      case 0: {
        // With n = 83 the pair is "oem83.inf" and "oem83.inf x.inf". An unquoted command line for
        // the second splits at the blank and names the first, which belongs to a printer.
        AddStoreInf("oem" + n + ".inf",
                    InfText("printer " + n, "Printer", {"USBPRINT\\MAKERLASER_5A1C"}));
        AddStoreInf("oem" + n + ".inf x.inf", QualifyingText("odd " + n));
        break;
      }
      case 1: {
        static const std::vector<std::string> kOdd = {" (copy)", "&x", "%windir%", "^1", " x"};
        AddStoreInf("oem" + n + random_.Pick(kOdd) + ".inf", QualifyingText("odd " + n));
        break;
      }
      default:
        // The same with a name that does not qualify.
        AddStoreInf("oem" + n + "&x.inf", InfText("odd " + n, "Printer", {"LPTENUM\\X"}));
    }
  }

  // A qualifying file that cannot be deleted directly, beside an unrelated file whose name
  // begins with the same base and a dot.
  void AddLockedInfBesideSameBase() {
    // With n = 93 the files are "oem93.inf" and "oem93.x.inf"; a wildcard such as "oem93.*" covers
    // both, although only the first qualifies.
    const std::string n = std::to_string(90 + random_.Below(9));
    AddStoreInf("oem" + n + ".inf", QualifyingText("locked " + n));
    AddFault("DeleteFileW", StorePath("oem" + n + ".inf"), port::ERROR_ACCESS_DENIED);
    AddStoreInf("oem" + n + ".x.inf", InfText("printer " + n, "Printer", {"LPTENUM\\X"}));
  }

  // --- tools ----------------------------------------------------------------------------

  std::u16string ProgramFolder() const {
    // Cuts at the last backslash and leaves it out, so callers add their own separator.
    const std::u16string& program = machine_.system.program;
    return program.substr(0, program.rfind(u'\\'));
  }

  // The program's folder mostly; sometimes elsewhere on the search path, sometimes nowhere.
  void PlaceTool(const std::string& exeName, const std::string& tool, uint32_t exitCode) {
    // 82% in the program's folder, 8% in C:\Windows and 10% not placed at all.
    const int place = static_cast<int>(random_.Below(100));
    if (place < 82)
      PutTool(ProgramFolder() + u"\\" + U16(exeName), tool, exitCode);
    else if (place < 90)
      PutTool(u"C:\\Windows\\" + U16(exeName), tool, exitCode);
  }

  void BuildTools() {
    const uint16_t arch = machine_.system.arch;
    const bool amd64 = arch == port::PROCESSOR_ARCHITECTURE_AMD64;
    // 10% report a failed package. The second draw applies to the remaining 90%, so 18% report one
    // installed package and 72% return 0.
    const uint32_t dpinstExit = random_.Chance(10)   ? kDpinstOnePackageFailed
                                : random_.Chance(20) ? DpinstCounts(0, 0, 1)
                                                     : 0u;
    // Only AMD64 uses the 64-bit DPInst; ARM64 takes the 32-bit one, although it has a cleaner of
    // its own.
    PlaceTool(amd64 ? "dpinst64.exe" : "dpinst32.exe", "dpinst", dpinstExit);
    // Sometimes the DPInst for the other kind of system is there too, so picking whichever file
    // exists would be noticed.
    if (random_.Chance(10)) PlaceTool(amd64 ? "dpinst32.exe" : "dpinst64.exe", "dpinst", 0);
    const char* cleaner = amd64                                        ? "Vxdclr64.exe"
                          : arch == port::PROCESSOR_ARCHITECTURE_ARM64 ? "Vxdclrarm64.exe"
                                                                       : "Vxdclr32.exe";
    PlaceTool(cleaner, "cleaner", random_.Chance(10) ? 3u : 0u);
    if (random_.Chance(92)) PutTool(u"C:\\Windows\\system32\\pnputil.exe", "pnputil");
    if (random_.Chance(92)) PutTool(u"C:\\Windows\\system32\\cmd.exe", "cmd");

    // These faults are drawn without regard to PlaceTool, so one can be set for a tool that is not
    // on the machine.
    if (random_.Chance(4)) AddFault("CreateProcessW", u"dpinst", port::ERROR_ELEVATION_REQUIRED);
    if (random_.Chance(4)) AddFault("CreateProcessW", u"Vxdclr", port::ERROR_ELEVATION_REQUIRED);
    if (random_.Chance(3)) AddFault("CreateProcessW", u"pnputil", port::ERROR_ELEVATION_REQUIRED);
    if (random_.Chance(3)) AddFault("CreateProcessW", u"cmd.exe", port::ERROR_ELEVATION_REQUIRED);
  }

  // All listed services get the same two values or, in 40% of machines, none of them gets a key.
  void BuildRegistry() {
    if (!random_.Chance(60)) return;
    for (const char16_t* service : kDriverServiceKeys) {
      sim::RegistryKey key = {{kPowerManagementValues[0], uint32_t{10}},
                              {kPowerManagementValues[1], uint32_t{1}}};
      machine_.registry.emplace_back(u"HKLM\\" + std::u16string(service), key);
    }
  }

  Random random_;
  uint64_t seed_;
  GeneratorOptions options_;
  sim::Machine machine_;
  // Instance ID of the root hub; empty until EnsureHub has created it.
  std::string hub_;
  int serial_ = 0;
  std::vector<std::string> packageFiles_;
  // Store names in lower case, so that "OEM5.inf" and "oem5.inf" count as the same file.
  std::set<std::string> usedNames_;
};

}  // namespace

// Device instance numbers are assigned last, when the list of devices is complete.
sim::Machine GenerateMachine(uint64_t seed, const GeneratorOptions& options) {
  sim::Machine machine = MachineBuilder(seed, options).Build();
  sim::AssignDevinsts(machine);
  return machine;
}

}  // namespace property
