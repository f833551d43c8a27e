// What the known tools do to the machine when they start: pnputil deletes a published INF,
// DPInst stages a folder's INF files or removes the store copies of one, cmd /c del deletes the
// files a pattern matches; the cleaner and plain tools change nothing. A package that DPInst or
// pnputil /add-driver /install installs is bound to the plugged hardware it matches (hardware.h).
// Departs from Windows: other arguments change nothing.
#include "platform/sim/emulated_tools.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/files.h"
#include "platform/sim/hardware.h"
#include "platform/sim/journal.h"
#include "platform/sim/names.h"

namespace sim::backend {
namespace {

constexpr std::u16string_view kInfStore = u"C:\\Windows\\Inf";

// Arguments split at blanks, with quotes grouping (and removed), as a C runtime does.
std::vector<std::u16string> SplitArguments(std::u16string_view line) {
  std::vector<std::u16string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    for (; i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t')); ++i) {
      if (line[i] == u'"') {
        quoted = !quoted;
      } else {
        arg += line[i];
      }
    }
    out.push_back(arg);
  }
  return out;
}

std::u16string BaseName(std::u16string_view file_name) {
  size_t dot = file_name.rfind(u'.');
  return std::u16string(dot == std::u16string_view::npos ? file_name : file_name.substr(0, dot));
}

void DeleteWithPnf(std::u16string_view inf_path) {
  if (Lookup(inf_path).kind != EntryKind::kFile) return;
  RemoveFile(inf_path);
  JournalDeletion(inf_path);
  std::u16string pnf = ParentOf(inf_path) + u"\\" + BaseName(NameOf(inf_path)) + u".PNF";
  if (Lookup(pnf).kind == EntryKind::kFile) {
    RemoveFile(pnf);
    JournalDeletion(pnf);
  }
}

std::optional<std::string> BytesOf(std::u16string_view full_path) {
  Entry entry = Lookup(full_path);
  if (entry.kind != EntryKind::kFile) return std::nullopt;
  return ReadBytes(entry);
}

struct StoreInf {
  std::u16string path;
  uint64_t size = 0;
};
std::vector<StoreInf> StoreInfs() {
  std::vector<StoreInf> out;
  if (auto children = ListFolder(kInfStore)) {
    for (const Child& child : *children) {
      if (!child.directory && WildcardMatch(u"*.inf", child.name)) {
        out.push_back({std::u16string(kInfStore) + u"\\" + child.name, ChildSize(child)});
      }
    }
  }
  return out;
}

// A store INF holds the same bytes: sizes are compared first, so only files of the same size
// are read.
bool SameBytes(const StoreInf& store_inf, const std::string& bytes) {
  if (store_inf.size != bytes.size()) return false;
  std::optional<std::string> stored = BytesOf(store_inf.path);
  return stored && *stored == bytes;
}

// pnputil -d oemN.inf: removes the package from the store (the INF and its precompiled file).
void RunPnputilAddDriver(const std::vector<std::u16string>& args, size_t at);

void RunPnputil(const std::vector<std::u16string>& args) {
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (EqualsNoCase(args[i], u"/add-driver")) {
      RunPnputilAddDriver(args, i);
      return;
    }
    if (!EqualsNoCase(args[i], u"-d") && !EqualsNoCase(args[i], u"/d")) continue;
    const std::u16string& name = args[i + 1];
    // pnputil takes a published name; anything with a path names no package.
    if (name.empty() || HasPathPart(name)) return;
    DeleteWithPnf(std::u16string(kInfStore) + u"\\" + name);
    return;
  }
}

// cmd /c del <pattern>: deletes the files of one folder that match the pattern, except those
// that refuse deletion (a DeleteFileW fault on their path). Other commands change nothing.
void RunCommandInterpreter(const std::vector<std::u16string>& args) {
  if (args.size() != 4 || !EqualsNoCase(args[1], u"/c") || !EqualsNoCase(args[2], u"del")) return;
  const std::u16string pattern = ResolvePath(args[3]);
  const std::u16string folder = ParentOf(pattern);
  const std::optional<std::vector<Child>> children = ListFolder(folder);
  if (!children) return;
  for (const Child& child : *children) {
    if (child.directory || !WildcardMatch(NameOf(pattern), child.name)) continue;
    DeleteMachineFile(folder + u"\\" + child.name);
  }
}

// dpinst /U "<inf>": removes every store copy whose bytes equal the given INF.
void RunDpinstUninstall(std::u16string_view inf_path) {
  std::optional<std::string> original = BytesOf(ResolvePath(inf_path));
  if (!original) return;
  for (const StoreInf& store_inf : StoreInfs()) {
    if (SameBytes(store_inf, *original)) DeleteWithPnf(store_inf.path);
  }
}

// Stages one INF as the lowest free oemN.inf (from oem0.inf on), with its precompiled
// oemN.PNF; a package already in the store is not staged again. Returns its store path.
// `lowest_free`: no name below it is free (staging only adds to the store, so the INF files of
// one folder are each given a name above the one before).
std::u16string StageInf(const std::string& bytes, unsigned& lowest_free) {
  for (const StoreInf& store_inf : StoreInfs()) {
    if (SameBytes(store_inf, bytes)) return store_inf.path;
  }
  for (unsigned n = lowest_free;; ++n) {
    std::u16string base = std::u16string(kInfStore) + u"\\oem";
    for (char c : std::to_string(n)) base += static_cast<char16_t>(c);
    const EntryKind inf_kind = Lookup(base + u".inf").kind;
    if (inf_kind != EntryKind::kMissing && inf_kind != EntryKind::kMissingFolder) continue;
    if (Lookup(base + u".PNF").kind == EntryKind::kFile) continue;
    lowest_free = n + 1;
    File inf;
    inf.bytes = bytes;
    PutFile(base + u".inf", std::move(inf));
    JournalCreation(base + u".inf");
    File pnf;
    pnf.bytes = "PNF\x01";
    PutFile(base + u".PNF", std::move(pnf));
    JournalCreation(base + u".PNF");
    return base + u".inf";
  }
}

// Stages the INF files of a folder that match a name pattern; returns their store paths.
std::vector<std::u16string> StageFolder(const std::u16string& full_folder,
                                        std::u16string_view pattern) {
  std::vector<std::u16string> staged;
  auto children = ListFolder(full_folder);
  if (!children) return staged;
  unsigned lowest_free = 0;
  for (const Child& child : *children) {
    if (child.directory || !WildcardMatch(u"*.inf", child.name) ||
        !WildcardMatch(pattern, child.name)) {
      continue;
    }
    std::optional<std::string> bytes = BytesOf(full_folder + u"\\" + child.name);
    if (bytes) staged.push_back(StageInf(*bytes, lowest_free));
  }
  return staged;
}

// dpinst /PATH "<folder>: stages each INF of the folder and installs the packages on the
// hardware they match; /F installs them also where the store holds a better driver.
void RunDpinstInstall(std::u16string_view folder_text, bool force) {
  std::u16string_view folder = folder_text;
  while (!folder.empty() && folder.front() == u' ') folder.remove_prefix(1);
  if (!folder.empty() && folder.front() == u'"') folder.remove_prefix(1);
  size_t quote = folder.find(u'"');
  if (quote != std::u16string_view::npos) folder = folder.substr(0, quote);
  if (folder.empty()) return;
  std::vector<std::u16string> staged = StageFolder(ResolvePath(folder), u"*");
  if (!staged.empty()) InstallPackageOnHardware(staged, force, u"dpinst");
}

// pnputil /add-driver <inf or pattern> [/subdirs] [/install]: stages the INF files the path
// names and, with /install, installs them on the hardware they match.
void RunPnputilAddDriver(const std::vector<std::u16string>& args, size_t at) {
  if (at + 1 >= args.size()) return;
  bool install = false;
  for (size_t i = at + 2; i < args.size(); ++i) {
    install = install || EqualsNoCase(args[i], u"/install");
  }
  const std::u16string path = ResolvePath(args[at + 1]);
  std::vector<std::u16string> staged = StageFolder(ParentOf(path), NameOf(path));
  if (install && !staged.empty()) InstallPackageOnHardware(staged, false, u"pnputil");
}

}  // namespace

void ApplyToolEffects(const File& tool, std::u16string_view command_line) {
  std::vector<std::u16string> args = SplitArguments(command_line);
  if (tool.tool == "pnputil") {
    RunPnputil(args);
  } else if (tool.tool == "cmd") {
    RunCommandInterpreter(args);
  } else if (tool.tool == "dpinst") {
    for (size_t i = 1; i < args.size(); ++i) {
      if (EqualsNoCase(args[i], u"/U") && i + 1 < args.size()) {
        RunDpinstUninstall(args[i + 1]);
        return;
      }
    }
    // The folder is the rest of the line after /PATH: its closing quote may be missing.
    std::u16string upper = Upcase(command_line);
    size_t at = upper.find(u"/PATH");
    bool force = false;
    for (size_t i = 1; i < args.size(); ++i) force = force || EqualsNoCase(args[i], u"/F");
    if (at != std::u16string::npos) RunDpinstInstall(command_line.substr(at + 5), force);
  }
}

}  // namespace sim::backend
