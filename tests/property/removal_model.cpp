#include "property/removal_model.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "devmgr/id_tables.h"
#include "install/tool_runner.h"
#include "platform/port.h"
#include "text/text.h"

namespace property {

std::u16string Key(std::u16string_view idOrPath) { return text::AsciiUpper(idOrPath); }

namespace {

using text::AsciiLower;
using text::AsciiUpper;

bool Contains(std::u16string_view haystack, std::u16string_view needle) {
  return haystack.find(needle) != std::u16string_view::npos;
}

bool ContainsNoCase(std::u16string_view haystack, std::u16string_view needle) {
  return Contains(AsciiUpper(haystack), AsciiUpper(needle));
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return AsciiUpper(a) == AsciiUpper(b);
}

std::string Utf8(std::u16string_view s) { return text::ToUtf8(s); }

constexpr std::u16string_view kStoreFolder = u"C:\\Windows\\Inf";
constexpr std::u16string_view kPrimaryVendor = u"VID_3E8A";
constexpr std::u16string_view kPartnerVendor = u"VID_6B1D";

// ===== The machine as data ===============================================================

const sim::File* FindFile(const sim::Machine& machine, std::u16string_view path) {
  for (const auto& [filePath, file] : machine.files)
    if (EqualsNoCase(filePath, path)) return &file;
  return nullptr;
}

bool IsPlainFile(const sim::File* file) {
  return file != nullptr && file->kind == sim::File::Kind::kFile;
}

std::u16string FolderOf(std::u16string_view path) {
  return std::u16string(path.substr(0, path.rfind(u'\\')));
}

std::u16string NameOf(std::u16string_view path) {
  return std::u16string(path.substr(path.rfind(u'\\') + 1));
}

// A fault the machine asks for on one call, aimed at every text that contains its match.
bool CallFails(const sim::Machine& machine, std::string_view call, std::u16string_view text) {
  return std::any_of(machine.faults.begin(), machine.faults.end(), [&](const sim::Fault& f) {
    return f.call == call && ContainsNoCase(text, f.match);
  });
}

// ===== Tools: which child processes start ================================================

// The tool that starts for a name, or none: the tools are started by their full path in the
// program's folder, never searched for.
const sim::File* StartedTool(const sim::Machine& machine, std::u16string_view exeName) {
  if (CallFails(machine, "CreateProcessW", exeName)) return nullptr;
  const sim::File* file =
      FindFile(machine, FolderOf(machine.system.program) + u"\\" + std::u16string(exeName));
  return file != nullptr && file->kind == sim::File::Kind::kTool ? file : nullptr;
}

bool ToolAtPathStarts(const sim::Machine& machine, std::u16string_view path) {
  if (CallFails(machine, "CreateProcessW", path)) return false;
  const sim::File* file = FindFile(machine, path);
  return file != nullptr && file->kind == sim::File::Kind::kTool;
}

// Install and uninstall start the same DPInst.
std::u16string DpinstTool(uint16_t arch) {
  return arch == port::PROCESSOR_ARCHITECTURE_AMD64 ? u"dpinst64.exe" : u"dpinst32.exe";
}

std::u16string CleanerTool(uint16_t arch) {
  switch (arch) {
    case port::PROCESSOR_ARCHITECTURE_AMD64:
      return u"Vxdclr64.exe";
    case port::PROCESSOR_ARCHITECTURE_ARM:
      return u"Vxdclrarm.exe";
    case port::PROCESSOR_ARCHITECTURE_ARM64:
      return u"Vxdclrarm64.exe";
    case port::PROCESSOR_ARCHITECTURE_INTEL:
    default:
      return u"Vxdclr32.exe";
  }
}

// ===== Exit codes ========================================================================

// The package is found when its serial, modem and WWAN INF files are in the folder.
bool PackageFound(const sim::Machine& machine, const std::u16string& folder) {
  for (const char16_t* name : {u"vxser.inf", u"vxmdm.inf", u"vxwwan.inf"})
    if (!IsPlainFile(FindFile(machine, folder + u"\\" + name))) return false;
  return true;
}

// DPInst ran and its result lacks the failure bit (bit 31).
bool DpinstSucceeds(const sim::Machine& machine) {
  const sim::File* dpinst = StartedTool(machine, DpinstTool(machine.system.arch));
  return dpinst != nullptr && (dpinst->exit_code & kDpinstPackageFailed) == 0;
}

// An install succeeds when its package is found, DPInst succeeds and every step it had to do
// happened (ExpectInstall adds those).
int InstallExitCode(const sim::Machine& machine, const std::u16string& folder) {
  return PackageFound(machine, folder) && DpinstSucceeds(machine) ? 0 : 1;
}

// A removal succeeds when its package is found, the cleaner tool and DPInst start and DPInst
// reports no failure (its result is the same for each of the five INF files, three of which are
// required), and every device it had to remove went (ExpectRemoval adds those). The cleaner
// tool's own result is not judged.
int RemovalExitCode(const sim::Machine& machine, const std::u16string& folder) {
  return PackageFound(machine, folder) &&
                 StartedTool(machine, CleanerTool(machine.system.arch)) != nullptr &&
                 DpinstSucceeds(machine)
             ? 0
             : 1;
}

// ===== Devices ===========================================================================

std::vector<std::u16string> ReadableIds(const std::optional<std::vector<std::u16string>>& ids,
                                        const std::optional<uint32_t>& readError) {
  if (readError || !ids) return {};
  return *ids;
}

std::vector<std::u16string> HardwareIds(const sim::Device& d) {
  return ReadableIds(d.hardware_ids, d.faults.hardware_ids_error);
}
std::vector<std::u16string> CompatibleIds(const sim::Device& d) {
  return ReadableIds(d.compatible_ids, d.faults.compatible_ids_error);
}

// A device whose ID list Windows refuses to read (an absent list is no refusal).
bool HardwareIdsRefused(const sim::Device& d) { return d.faults.hardware_ids_error.has_value(); }
bool CompatibleIdsRefused(const sim::Device& d) {
  return d.faults.compatible_ids_error.has_value();
}

// The class installer removes a device unless it refuses that one, or the program is a 32-bit
// process on 64-bit Windows.
bool RemovalGoesThrough(const sim::Machine& machine, const sim::Device& d) {
  return !machine.system.wow64 && !d.faults.remove;
}

// Pre-install purge: a hardware or compatible ID that begins with usb\vid_3e8a (any case) and
// holds none of the spared product fragments.
bool PurgeSparesId(std::u16string_view id) {
  const std::u16string lowered = AsciiLower(id);
  return std::any_of(kPurgeExcludedIds.begin(), kPurgeExcludedIds.end(),
                     [&](const char16_t* spared) { return Contains(lowered, spared); });
}

std::optional<std::u16string> PurgeMatchingId(const sim::Device& d) {
  for (const auto& ids : {HardwareIds(d), CompatibleIds(d)})
    for (const std::u16string& id : ids)
      if (AsciiLower(id).starts_with(u"usb\\vid_3e8a") && !PurgeSparesId(id)) return id;
  return std::nullopt;
}

// The cleaner's device pass looks at the first hardware ID, and at the first compatible ID
// only when the first hardware ID does not name either maker.
bool NamesMaker(std::u16string_view id) {
  const std::u16string upper = AsciiUpper(id);
  return Contains(upper, kPrimaryVendor) || Contains(upper, kPartnerVendor);
}

std::optional<std::u16string> CleanerMatchingId(const sim::Device& d) {
  const std::vector<std::u16string> hardware = HardwareIds(d);
  if (!hardware.empty() && NamesMaker(hardware.front())) return hardware.front();
  const std::vector<std::u16string> compatible = CompatibleIds(d);
  if (!compatible.empty() && NamesMaker(compatible.front())) return compatible.front();
  return std::nullopt;
}

// Protected: the first hardware ID names one of the cleaner's protected products.
bool CleanerProtects(const sim::Device& d) {
  const std::vector<std::u16string> hardware = HardwareIds(d);
  if (hardware.empty()) return false;
  const std::u16string upper = AsciiUpper(hardware.front());
  return std::any_of(
      kProtectedProductIds.begin(), kProtectedProductIds.end(),
      [&](const char16_t* pid) { return Contains(upper, u"PID_" + std::u16string(pid)); });
}

// Removal: a device of the four interface classes whose instance ID holds one of the edition's
// catalogue fragments.
const std::vector<std::u16string>& EditionFragments() {
  static const std::vector<std::u16string> fragments = [] {
    std::vector<std::u16string> out;
    const std::u16string edition = AsciiLower(kEditionOemName);
    for (const CatalogueRow& row : OemCatalogue())
      if (row.key == edition)
        for (const char16_t* fragment : row.fragments) out.emplace_back(fragment);
    return out;
  }();
  return fragments;
}

bool IsPackageDevice(const sim::Device& d) {
  static const std::vector<std::string> kClasses = {"net", "modem", "comport", "usb_device"};
  const bool hasClass = std::any_of(d.interfaces.begin(), d.interfaces.end(), [](const auto& i) {
    return std::find(kClasses.begin(), kClasses.end(), i) != kClasses.end();
  });
  const std::u16string lowered = AsciiLower(d.instance_id);
  return hasClass && std::any_of(EditionFragments().begin(), EditionFragments().end(),
                                 [&](const std::u16string& f) { return Contains(lowered, f); });
}

// ===== Store INF files ===================================================================

// The store pass lists oem*.inf in the INF folder, without regard to case.
bool ListedByStorePass(std::u16string_view path, const sim::File& file) {
  if (file.kind != sim::File::Kind::kFile || !EqualsNoCase(FolderOf(path), kStoreFolder))
    return false;
  const std::u16string name = AsciiLower(NameOf(path));
  return name.size() >= 7 && name.starts_with(u"oem") && name.ends_with(u".inf");
}

// The file's text as the content test reads it: UTF-16 when one of the first two bytes is
// 0x80 or above, else 8-bit; either way up to its first zero character, of the first
// 1,048,574 bytes.
std::u16string ContentText(const std::string& bytes) {
  const std::string data = bytes.substr(0, 1048574);
  auto byte = [&](size_t i) { return i < data.size() ? static_cast<uint8_t>(data[i]) : 0; };
  std::u16string out;
  if (byte(0) >= 0x80 || byte(1) >= 0x80) {
    for (size_t i = 0; i < data.size(); i += 2) {
      const char16_t unit = static_cast<char16_t>(byte(i) | (byte(i + 1) << 8));
      if (unit == 0) break;
      out += unit;
    }
  } else {
    for (size_t i = 0; i < data.size() && byte(i) != 0; ++i) out += static_cast<char16_t>(byte(i));
  }
  return out;
}

bool NamesProduct(std::u16string_view text, const auto& pids) {
  return std::any_of(pids.begin(), pids.end(), [&](const char16_t* pid) {
    return Contains(text, u"PID_" + std::u16string(pid));
  });
}

// A stale copy of the package by content: the primary vendor with one of its removable
// products, or (without the primary vendor) the partner with one of its removable products.
std::optional<std::string> ContentRuledOut(const std::string& bytes) {
  const std::u16string text = ContentText(bytes);
  if (Contains(text, kPrimaryVendor))
    return NamesProduct(text, kRemovableProductIds)
               ? std::nullopt
               : std::optional<std::string>("primary vendor without a removable product");
  if (Contains(text, kPartnerVendor))
    return NamesProduct(text, kPartnerRemovableProductIds)
               ? std::nullopt
               : std::optional<std::string>("partner vendor without a removable product");
  return "names neither maker (in the encoding its first two bytes give)";
}

// The INF text as an INF reader decodes it (8-bit, or UTF-16 with its byte-order mark); other
// encodings never pass the content test, so they are not needed here.
std::u16string InfReaderText(const std::string& bytes) {
  std::u16string out;
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      out += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                   (static_cast<uint8_t>(bytes[i + 1]) << 8));
  } else {
    for (char c : bytes) out += static_cast<char16_t>(static_cast<uint8_t>(c));
  }
  return out;
}

std::u16string Trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return std::u16string(s);
}

std::u16string Unquoted(std::u16string_view s) {
  std::u16string out;
  for (char16_t c : s)
    if (c != u'"') out += c;
  return out;
}

// The text of the first "Class" line of [Version], with %key% taken from [Strings].
std::optional<std::u16string> VersionClass(const std::string& bytes) {
  const std::u16string text = InfReaderText(bytes);
  std::u16string section;
  std::optional<std::u16string> classValue;
  std::map<std::u16string, std::u16string> strings;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(u'\n', at);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line(text, at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == u'"') quoted = !quoted;
      if (line[i] == u';' && !quoted) {
        line.resize(i);
        break;
      }
    }
    line = Trim(line);
    if (line.empty()) continue;
    if (line.front() == u'[') {
      section = AsciiUpper(Trim(line.substr(1, line.find(u']') - 1)));
      continue;
    }
    const size_t equals = line.find(u'=');
    if (equals == std::u16string::npos) continue;
    const std::u16string key = AsciiUpper(Trim(line.substr(0, equals)));
    const std::u16string value = Trim(line.substr(equals + 1));
    if (section == u"VERSION" && key == u"CLASS" && !classValue) classValue = value;
    if (section == u"STRINGS") strings[key] = Unquoted(value);
  }
  if (!classValue) return std::nullopt;
  std::u16string value = Unquoted(*classValue);
  if (value.size() > 2 && value.front() == u'%' && value.back() == u'%') {
    const auto it = strings.find(AsciiUpper(value.substr(1, value.size() - 2)));
    if (it != strings.end()) value = it->second;
  }
  return value;
}

// The class names one of the classes of interest (case-sensitive, anywhere in the text), and
// the text needs no more than 1,023 characters.
std::optional<std::string> ClassRuledOut(const std::string& bytes) {
  const std::optional<std::u16string> classText = VersionClass(bytes);
  if (!classText) return "no Class line in [Version]";
  if ((classText->size() + 1) * 2 > 2048) return "class text too long";
  for (const char16_t* keyword :
       {u"Modem", u"Net", u"Ports", u"USB", u"YunOSUsbDeviceClass", u"AndroidUsbDeviceClass"})
    if (Contains(*classText, keyword)) return std::nullopt;
  return "class " + Utf8(classText->substr(0, 40)) + " is not of interest";
}

// A name goes onto a command line only when it is made of letters, digits, '.', '_' and '-':
// characters that neither a program's split of its command line nor the command interpreter
// reads as anything but themselves.
bool CommandReadsNameAsIs(std::u16string_view name) {
  return std::all_of(name.begin(), name.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'.' || c == u'_' || c == u'-';
  });
}

std::u16string PrecompiledFile(std::u16string_view infPath) {
  return std::u16string(infPath.substr(0, infPath.size() - 4)) + u".PNF";
}

// del is handed "<base>.*" only when that pattern takes nothing but the INF and its precompiled
// file: another file of the folder whose name begins with "<base>." keeps del from running.
bool DelTakesOnlyTheInf(const sim::Machine& machine, std::u16string_view infPath) {
  const std::u16string base = Key(infPath.substr(0, infPath.size() - 4));
  for (const auto& [path, file] : machine.files) {
    const std::u16string other = Key(path);
    if (!other.starts_with(base + u".")) continue;
    if (other != base + u".INF" && other != base + u".PNF" && IsPlainFile(&file)) return false;
  }
  return true;
}

}  // namespace

Expectation ExpectInstall(const sim::Machine& machine, const std::u16string& packageFolder) {
  Expectation expect;
  expect.exitCode = InstallExitCode(machine, packageFolder);
  if (!PackageFound(machine, packageFolder)) return expect;

  // The purge, then the cleaner's device pass over the devices the purge left.
  for (const sim::Device& d : machine.devices) {
    const std::u16string key = Key(d.instance_id);
    bool purged = false;
    // The purge needs the compatible IDs only when no hardware ID matches; a list it needs and
    // cannot read leaves the device undecided, and that fails the run.
    const std::optional<std::u16string> purgeId = PurgeMatchingId(d);
    const std::vector<std::u16string> hardware = HardwareIds(d);
    const bool hardwareMatchesPurge =
        purgeId && std::find(hardware.begin(), hardware.end(), *purgeId) != hardware.end();
    if (HardwareIdsRefused(d) || (CompatibleIdsRefused(d) && !hardwareMatchesPurge))
      expect.exitCode = 1;
    if (purgeId) {
      if (RemovalGoesThrough(machine, d)) {
        expect.removedDevices[key] =
            "purge: " + Utf8(*purgeId) + " begins with usb\\vid_3e8a, not spared";
        purged = true;
      } else {
        expect.keptDevices[key] = "purge: the removal is refused";
        expect.exitCode = 1;
      }
    }
    if (purged) continue;
    // The cleaner's device pass reads the compatible IDs only when the first hardware ID does
    // not name a maker.
    if (HardwareIdsRefused(d) ||
        (CompatibleIdsRefused(d) && (hardware.empty() || !NamesMaker(hardware.front()))))
      expect.exitCode = 1;
    if (const auto id = CleanerMatchingId(d)) {
      if (CleanerProtects(d)) {
        expect.keptDevices[key] = "cleaner: protected product";
      } else if (RemovalGoesThrough(machine, d)) {
        expect.removedDevices[key] = "cleaner: " + Utf8(*id) + " names a maker, not protected";
      } else {
        expect.keptDevices[key] = "cleaner: the removal is refused";
        expect.exitCode = 1;
      }
    } else if (!expect.keptDevices.contains(key)) {
      expect.keptDevices[key] = "neither the purge nor the cleaner matches it";
    }
  }

  // The cleaner's store pass.
  const bool since6 = machine.system.windows_major >= 6;
  for (const auto& [path, file] : machine.files) {
    if (!ListedByStorePass(path, file)) continue;
    const std::u16string key = Key(path);
    const std::u16string name = NameOf(path);
    if (CallFails(machine, "CreateFileW", path) || CallFails(machine, "ReadFile", path)) {
      // It may be a stale copy: the run fails.
      expect.keptFiles[key] = "cannot be read";
      expect.exitCode = 1;
      continue;
    }
    if (auto why = ContentRuledOut(file.bytes)) {
      expect.keptFiles[key] = *why;
      continue;
    }
    if (auto why = ClassRuledOut(file.bytes)) {
      expect.keptFiles[key] = *why;
      continue;
    }
    const std::u16string pnf = PrecompiledFile(path);
    const bool hasPnf = IsPlainFile(FindFile(machine, pnf));
    if (since6) {
      if (!CommandReadsNameAsIs(name)) {
        expect.keptFiles[key] = "qualifies, but pnputil would read its name differently";
      } else if (!ToolAtPathStarts(machine, u"C:\\Windows\\system32\\pnputil.exe")) {
        expect.keptFiles[key] = "qualifies, but pnputil cannot be started";
        expect.exitCode = 1;
      } else {
        expect.deletedFiles[key] = "qualifies: deleted by pnputil";
        if (hasPnf) expect.deletedFiles[Key(pnf)] = "precompiled file of a qualifying INF";
      }
      continue;
    }
    // Before Windows 6 the files are deleted directly, and by del where that fails.
    if (!CallFails(machine, "DeleteFileW", path)) {
      expect.deletedFiles[key] = "qualifies: deleted directly";
      if (hasPnf && !CallFails(machine, "DeleteFileW", pnf))
        expect.deletedFiles[Key(pnf)] = "precompiled file of a qualifying INF";
      continue;
    }
    expect.keptFiles[key] = "qualifies, but cannot be deleted";
    expect.exitCode = 1;
    if (!CommandReadsNameAsIs(name) || !DelTakesOnlyTheInf(machine, path) ||
        !ToolAtPathStarts(machine, u"C:\\Windows\\system32\\cmd.exe"))
      continue;
    if (hasPnf && !CallFails(machine, "DeleteFileW", pnf))
      expect.deletedFiles[Key(pnf)] = "precompiled file of a qualifying INF (by del)";
  }
  return expect;
}

Expectation ExpectRemoval(const sim::Machine& machine, const std::u16string& packageFolder) {
  Expectation expect;
  expect.exitCode = RemovalExitCode(machine, packageFolder);

  // The package's devices go whether or not the package is found.
  for (const sim::Device& d : machine.devices) {
    const std::u16string key = Key(d.instance_id);
    if (!IsPackageDevice(d))
      expect.keptDevices[key] = "not a device of the edition's four classes";
    else if (!RemovalGoesThrough(machine, d))
      expect.keptDevices[key] = "package device, but the removal is refused";  // fails the run
    else
      expect.removedDevices[key] = "package device";
  }
  for (const sim::Device& d : machine.devices)
    if (IsPackageDevice(d) && !RemovalGoesThrough(machine, d)) expect.exitCode = 1;
  // DPInst uninstalls five of the package's INF files: it deletes the store copies with the
  // same bytes, with their precompiled files.
  const bool dpinstRuns = PackageFound(machine, packageFolder) &&
                          StartedTool(machine, DpinstTool(machine.system.arch)) != nullptr;
  for (const char16_t* name :
       {u"vxwwan.inf", u"vxmdm.inf", u"vxser.inf", u"vxfilter.inf", u"android_winusb.inf"}) {
    const sim::File* original = FindFile(machine, packageFolder + u"\\" + name);
    if (!IsPlainFile(original)) continue;
    for (const auto& [path, file] : machine.files) {
      if (file.kind != sim::File::Kind::kFile || !EqualsNoCase(FolderOf(path), kStoreFolder) ||
          !AsciiLower(NameOf(path)).ends_with(u".inf") || file.bytes != original->bytes)
        continue;
      const std::string copy = "store copy of " + Utf8(name);
      if (!dpinstRuns) {
        expect.keptFiles[Key(path)] =
            copy + ", but the package is not found or DPInst cannot start";
        continue;
      }
      expect.deletedFiles[Key(path)] = copy + ", uninstalled by DPInst";
      const std::u16string base = path.substr(0, path.rfind(u'.'));
      if (IsPlainFile(FindFile(machine, base + u".PNF")))
        expect.deletedFiles[Key(base + u".PNF")] = "precompiled file of a store copy";
    }
  }
  return expect;
}

}  // namespace property
