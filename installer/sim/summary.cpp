/*
 * Builds the text report on one finished run from the machine before and after it, the journal,
 * the arguments and the exit code. Summarise parses the arguments into a Request, has ExitMeaning
 * explain the exit code, then appends one section per journal list to a single string, with small
 * helpers supplying the phrases. Questions about files as the run found them are put to a copy of
 * the earlier machine with its faults cleared, through the same port calls the installer uses. The
 * account itself is only read, so the order of sections is a matter of layout and not of state.
 */
#include "sim/summary.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "app/command_line.h"
#include "devmgr/device_manager.h"
#include "devmgr/id_tables.h"
#include "platform/port.h"
#include "text/text.h"

namespace {

using text::ToUtf8;

// The two wordings fit different sentences: name stands in parentheses or after a comma at the end
// of an entry, purpose follows "by " and precedes a colon in the list of removed devices.
struct StepText {
  const char* step;
  const char* name;     // short, after an entry
  const char* purpose;  // what the step removes, as a heading
};
// The keys must equal the journal's step strings exactly, case included. A step without a row
// still appears in the report, under its raw key.
constexpr StepText kSteps[] = {
    {"purge", "purge",
     "the pre-install purge (the vendor's USB devices, attached or not, except spared products)"},
    {"device_pass", "cleaner device pass",
     "the cleaner's device pass (both makers' devices, attached or not, except protected ones)"},
    {"inf_pass", "cleaner INF pass", "the cleaner's INF pass"},
    {"power_values", "cleaner registry step", "the cleaner's registry step"},
    {"install", "install", "the installation (DPInst, re-enumeration)"},
    {"rescan", "rescan", "the rescan after the installation"},
    {"package_devices", "package devices",
     "the removal of this edition's network, modem, COM-port and USB devices"},
    {"uninstall", "uninstall", "the uninstallation (cleaner tool, DPInst, registry)"},
};

// Returns a pointer into the constant table, which stays valid for the whole program, or null for
// a step it does not list.
const StepText* FindStep(const std::string& step) {
  for (const StepText& known : kSteps) {
    if (step == known.step) return &known;
  }
  return nullptr;
}
// Falls back to the key itself, so a step added to the journal alone stays visible. An empty step
// means that the entry was recorded before the first step.
std::string StepName(const std::string& step) {
  const StepText* known = FindStep(step);
  return known != nullptr ? known->name : (step.empty() ? "before any step" : step);
}
// Without a row the heading uses StepName's fallback, so an empty step reads "by before any
// step:".
std::string StepPurpose(const std::string& step) {
  const StepText* known = FindStep(step);
  return known != nullptr ? known->purpose : StepName(step);
}

// Prints without leading zeros, so 5 gives 0x5; Hex8 is the fixed-width form. The longest result,
// 0x and eight digits with the terminator, takes 11 of the 16 bytes.
std::string Hex(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", value);
  return buffer;
}

// The number is printed even when the meaning is known, so the code can be looked up. One outside
// the table, such as 0x57, gives just "error 0x57".
std::string ErrorText(uint32_t error) {
  struct Known {
    uint32_t error;
    const char* meaning;
  };
  static constexpr Known kKnown[] = {
      {port::ERROR_FILE_NOT_FOUND, "the file was not found"},
      {port::ERROR_PATH_NOT_FOUND, "the folder was not found"},
      {port::ERROR_ACCESS_DENIED, "access denied"},
      {port::ERROR_BAD_EXE_FORMAT, "not a program"},
      {port::ERROR_ELEVATION_REQUIRED, "needs to run as an administrator"}};
  for (const Known& known : kKnown) {
    if (known.error == error) return "error " + Hex(error) + ", " + known.meaning;
  }
  return "error " + Hex(error);
}

// Accepts both kinds of slash. A path without one comes back whole, and a path that ends in one
// gives an empty name.
std::u16string NameOf(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"\\/");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// The program a command line starts: its first word without quotes or folder.
std::string ProgramOf(std::u16string_view command_line) {
  // The journal's "by" field can hold this call name in place of a command line; it marks a change
  // made by the installer's own process.
  if (command_line == u"DeleteFileW") return "lodestar64 itself";
  std::u16string_view line = command_line;
  while (!line.empty() && line.front() == u' ') line.remove_prefix(1);
  // A quoted first word may contain spaces and ends at the closing quote, an unquoted one ends at
  // the first space. If the delimiter is missing, find returns npos and substr takes the rest. For
  // example, "C:\Tools\dpinst64.exe" /q gives dpinst64.exe.
  std::u16string first;
  if (!line.empty() && line.front() == u'"') {
    line.remove_prefix(1);
    first = line.substr(0, line.find(u'"'));
  } else {
    first = line.substr(0, line.find(u' '));
  }
  return ToUtf8(NameOf(first));
}

// Only ever lengthens: a text over the width keeps its full length and pushes the next column to
// the right, so no name or path is cut. The width counts UTF-8 bytes.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// The length test comes first because the subtraction after it would wrap around for a text
// shorter than the suffix. Only ASCII letters are folded.
bool EndsWithNoCase(std::u16string_view text, std::u16string_view suffix) {
  return text.size() >= suffix.size() &&
         text::AsciiLower(text.substr(text.size() - suffix.size())) == text::AsciiLower(suffix);
}

// Scans all entries instead of looking up the key, because names keep their original case while
// paths compare without it. The result points into the machine and lives as long as that entry;
// null means there is no such file.
const sim::File* FileOf(const sim::Machine& machine, std::u16string_view path) {
  for (const auto& [name, file] : machine.files) {
    if (text::AsciiLower(name) == text::AsciiLower(path)) return &file;
  }
  return nullptr;
}

// The Class line of an INF file as the machine's SetupAPI reads it, or empty.
std::u16string ClassOf(const sim::Machine& before, const std::u16string& path) {
  // The port calls act on the machine in scope, so a copy is put there: the caller's machine is
  // const, and a fault meant for the run must not refuse the report's own reads. The copy is
  // declared before the scope and therefore outlives it.
  sim::Machine copy = before;
  copy.faults.clear();
  sim::MachineScope scope(copy);
  port::DWORD errorLine = 0;
  port::HINF inf = port::SetupOpenInfFileW(path.c_str(), nullptr, port::INF_STYLE_WIN4, &errorLine);
  // An INF that cannot be opened counts as having no class, which the report prints as "-".
  if (inf == port::InvalidHandle() || inf == nullptr) return u"";
  std::u16string result;
  port::INFCONTEXT context{};
  std::array<char16_t, 2048> line{};
  port::DWORD required = 0;
  // The text is fetched only after the line was found, as context is filled by the first call. If
  // either call fails, result stays empty and the INF is still closed below.
  if (port::SetupFindFirstLineW(inf, u"Version", u"Class", &context) &&
      port::SetupGetLineTextW(&context, nullptr, nullptr, nullptr, line.data(), line.size(),
                              &required)) {
    result = line.data();
  }
  port::SetupCloseInfFile(inf);
  return result;
}

// Maps the cleaner's verdict to a sentence. The verdict tells what was decided, which for "remove"
// is not yet what happened.
std::string InfVerdictText(const sim::InfDecision& inf) {
  // The deleted flag separates a finished removal from one that was started but left the file in
  // place.
  if (inf.verdict == "remove") {
    return inf.deleted ? "deleted: a stale copy of this package"
                       : "kept: its removal was started, but the file is still there";
  }
  if (inf.verdict == "preview") return "would be deleted (preview mode): a stale copy";
  if (inf.verdict == "no_vendor") return "kept: names neither maker's vendor ID";
  if (inf.verdict == "other_product") {
    return "kept: names a maker's vendor ID, but none of the products the cleaner removes";
  }
  if (inf.verdict == "unreadable") return "kept: could not be opened or read";
  if (inf.verdict == "class_unreadable") return "kept: its [Version] Class line could not be read";
  if (inf.verdict == "other_class") {
    return "kept: the cleaner removes only the classes Modem, Net, Ports, USB and the Android "
           "USB classes";
  }
  if (inf.verdict == "name_too_long") return "kept: its name is too long for the cleaner";
  if (inf.verdict == "del_takes_more") {
    return "kept: the del that would remove it would delete other files too";
  }
  if (inf.verdict == "unsafe_name") {
    return "kept: its name holds characters a command line could read as another file";
  }
  // A verdict not handled above is shown as it stands, so a new one cannot vanish from the report.
  return "kept (" + inf.verdict + ")";
}

// Files a step deleted or created, each INF with its precompiled .PNF on one line.
void ListFiles(std::string& out, const std::vector<sim::FileChange>& changes,
               const sim::Machine& before, const sim::Machine* after) {
  for (const sim::FileChange& change : changes) {
    // The same actor's change of the file with the other of the two extensions.
    auto changed_too = [&](std::u16string_view extension) {
      // Dropping four characters fits both extensions. Both uses below test for .PNF or .inf
      // first, so the path has at least four characters and the subtraction cannot wrap.
      const std::u16string other_path =
          change.path.substr(0, change.path.size() - 4) + std::u16string(extension);
      // The actor has to match as well, because the shared line names just one. A .PNF deleted by
      // a different program than its INF gets a line of its own.
      return std::any_of(changes.begin(), changes.end(), [&](const auto& other) {
        return text::AsciiLower(other.path) == text::AsciiLower(other_path) &&
               other.by == change.by;
      });
    };
    const bool pnf = EndsWithNoCase(change.path, u".PNF");
    const bool inf = EndsWithNoCase(change.path, u".inf");
    // The INF's line already stands for this file. A pair oem5.inf and oem5.PNF therefore gives
    // one line, although the caller's heading counts two files; a .PNF without its INF is listed
    // by itself.
    if (pnf && changed_too(u".inf")) continue;
    std::string line = "  " + ToUtf8(change.path);
    if (inf && changed_too(u".PNF")) line += " (+ .PNF)";
    line = Padded(line, 40) + " by " + ProgramOf(change.by) + ", " + StepName(change.step);
    // The caller passes a null after-machine for deletions, where no origin is wanted.
    if (after != nullptr && inf) {
      // A store copy: name the package file it copies.
      const sim::File* made = FileOf(*after, change.path);
      // The origin is found by equal contents among the files that existed before the run. Store
      // files are skipped, since an older store copy with the same bytes would otherwise be named
      // as the source. The first match wins.
      for (const auto& [name, file] : before.files) {
        const bool in_store = text::AsciiLower(name).starts_with(u"c:\\windows\\inf\\");
        if (made != nullptr && file.kind == sim::File::Kind::kFile && file.bytes == made->bytes &&
            !in_store) {
          line += " (a copy of " + ToUtf8(name) + ")";
          break;
        }
      }
    }
    out += line + "\n";
  }
}

// For a node that came back, the "by" field may hold one of these two names instead of a command
// line, and ProgramOf would only repeat them.
std::string FinderOf(const std::u16string& by) {
  if (by == u"CM_Reenumerate_DevNode") return "the re-enumeration";
  if (by == u"DIF_PROPERTYCHANGE") return "the rescan of its parent";
  return ProgramOf(by);
}

// The nodes that came back for plugged hardware, and the present ones a package install bound:
// each with its name and its driver (the package file the store copy came from), or why none.
void ListRedetected(std::string& out, const RunAccount& run) {
  // An empty driver_inf means that no driver was bound; the problem code then takes the driver's
  // place.
  auto driver_text = [&](const sim::NodeBinding& node) {
    if (node.driver_inf.empty()) {
      return std::string("no driver in the store matches it (problem code ") +
             std::to_string(node.problem) + ")";
    }
    const std::u16string store_path = u"C:\\Windows\\Inf\\" + node.driver_inf;
    std::string text = "driver " + ToUtf8(node.driver_inf);
    // Both the store copy and its source are sought in the machine after the run, since the store
    // copy may have been made during it. If the copy is gone, the text stops at the driver's name.
    const sim::File* copy = FileOf(run.after, store_path);
    for (const auto& [name, file] : run.after.files) {
      const bool in_store = text::AsciiLower(name).starts_with(u"c:\\windows\\inf\\");
      if (copy != nullptr && !in_store && file.kind == sim::File::Kind::kFile &&
          file.bytes == copy->bytes) {
        text += " (a copy of " + ToUtf8(name) + ")";
        break;
      }
    }
    return text;
  };
  // Prefers the friendly name to the device description and looks in the machine after the run. A
  // node that is not found, or has neither text, is shown as "(no name)".
  auto name_of = [&](const std::u16string& instance_id) {
    for (const sim::Device& device : run.after.devices) {
      if (text::AsciiLower(device.instance_id) != text::AsciiLower(instance_id)) continue;
      const auto name = device.friendly_name ? device.friendly_name : device.device_desc;
      if (name) return ToUtf8(*name);
    }
    return std::string("(no name)");
  };
  auto list = [&](const std::vector<sim::NodeBinding>& nodes) {
    for (const sim::NodeBinding& node : nodes) {
      out += "    " + Padded(name_of(node.instance_id), 38) + " " + ToUtf8(node.instance_id) +
             "\n      " + driver_text(node) + "; found by " + FinderOf(node.by) + ", " +
             StepName(node.step) + "\n";
    }
  };
  // These two groups are left out when empty, unlike the sections that print a count of 0.
  if (!run.journal.redetected_nodes.empty()) {
    out += "Devices that came back (their hardware is still plugged in): " +
           std::to_string(run.journal.redetected_nodes.size()) + "\n";
    list(run.journal.redetected_nodes);
  }
  if (!run.journal.driver_bindings.empty()) {
    out += "Devices bound to the installed package: " +
           std::to_string(run.journal.driver_bindings.size()) + "\n";
    list(run.journal.driver_bindings);
  }
}

// Both flags stay false when the arguments are invalid. An empty folder means the program's
// current folder.
struct Request {
  bool install = false;
  bool removal = false;
  std::u16string folder;
};

// Uses the installer's own parser, so the report understands the arguments just as the run did.
Request ParseRequest(const std::vector<std::u16string>& arguments) {
  CDriverCommandLineInfo info;
  ParseCommandLine(arguments, info);
  Request request;
  // Invalid arguments yield the default Request, whatever fields the parser may have filled in.
  if (!info.mValid) return request;
  request.install = info.mInstall;
  request.removal = info.mUninstall;
  // Trimmed as the program trims it.
  request.folder = text::TrimWhiteSpace(info.GetPackageDir());
  return request;
}

// The package folder as the program composes file names in it.
std::u16string PackageFile(const RunAccount& run, const Request& request,
                           std::u16string_view base) {
  std::u16string folder = request.folder.empty() ? run.before.system.current_dir : request.folder;
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  // The suffix comes from the installer's own class for this edition, so the names checked here
  // follow it if it changes.
  const std::u16string suffix = cDeviceManager(kEditionOemName, nullptr).DriverSuffix();
  return folder + std::u16string(base) + suffix + u".inf";
}

// Whether the machine as the run found it has the file, as its own file system answers (mounts
// included), without its faults.
bool HasFile(const sim::Machine& before, const std::u16string& path) {
  sim::Machine copy = before;
  copy.faults.clear();
  sim::MachineScope scope(copy);
  return port::GetFileAttributesW(path.c_str()) != port::INVALID_FILE_ATTRIBUTES;
}

// Keeps leading zeros, so 5 gives 0x00000005. This suits codes whose single bytes or top bits
// carry meaning.
std::string Hex8(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", value);
  return buffer;
}

// A refusal has two shapes: with an exit code, the process did start and ended with that code;
// without one, the call itself failed with an error.
std::string RefusalText(const sim::RefusedCall& refused) {
  std::string text = refused.call;
  if (!refused.argument.empty()) text += "(" + ToUtf8(refused.argument) + ")";
  text += refused.exit_code ? " started and ended with exit code " + Hex8(*refused.exit_code)
                            : " refused with " + Hex8(refused.error);
  return text + " (" + StepName(refused.step) + ")";
}

// A failed step as the program reported it: the operation with its object and code when it
// named them, else the step alone.
std::string FailedStepText(const sim::FailedStep& failed) {
  if (failed.operation.empty())
    return "a required action of the " + StepName(failed.step) + " failed";
  std::string text = failed.operation;
  if (!failed.object.empty()) text += "(" + ToUtf8(failed.object) + ")";
  return text + " failed with " + Hex8(failed.error) + " (" + StepName(failed.step) + ")";
}

// Compares the file name of the application field alone, without regard to case or folder, and
// does not look into the command line.
bool IsDpinst(const sim::ProcessRecord& start) {
  const std::u16string name = text::AsciiLower(NameOf(start.application));
  return name == u"dpinst64.exe" || name == u"dpinst32.exe";
}

// DPInst's result, 0xWWXXYYZZ: flags, packages failed, copied to the store, installed.
std::string DpinstText(uint32_t code) {
  // Each count is one byte and the flags are the two top bits. For example, 0x80010200 reads "0
  // installed, 2 copied to the driver store, 1 failed, failure", and 0x40000001 reads "1
  // installed, 0 copied to the driver store, 0 failed, restart needed".
  std::string text = std::to_string(code & 0xFF) + " installed, " +
                     std::to_string((code >> 8) & 0xFF) + " copied to the driver store, " +
                     std::to_string((code >> 16) & 0xFF) + " failed";
  if (code & 0x80000000u) text += ", failure";
  if (code & 0x40000000u) text += ", restart needed";
  return text;
}

// Finds the cause by elimination: the tests for exit code 1 run from the earliest possible stop to
// the most general one, and the first match returns. Moving a general test up would hide the
// precise message below it.
std::string ExitMeaning(const RunAccount& run, const Request& request) {
  const std::string code = "Exit code " + std::to_string(run.exit_code) + ": ";
  if (run.exit_code == 2) {
    return code +
           "the arguments are not valid. lodestar64.exe wants one switch, i (install) or x "
           "(remove), as in 'i|0|C:\\Drivers\\Pkg'; nothing was done.";
  }
  const std::string folder =
      request.folder.empty()
          ? "the program's current folder (" + ToUtf8(run.before.system.current_dir) + ")"
          : ToUtf8(request.folder);
  if (run.exit_code == 1) {
    const std::u16string& program = run.before.system.program;
    // Two folders below a drive root take three backslashes: C:\A\B\setup.exe has three and
    // passes, C:\A\setup.exe has two and stopped the run.
    if (std::count(program.begin(), program.end(), u'\\') < 3) {
      return code + "the run stopped at its start: the program's own path (" +
             ToUtf8(run.before.system.program) +
             ") must lie at least two folders below a drive root. Nothing was done.";
    }
    // A refused path read that the machine shows nothing after (the run log's own read is
    // refused too, but the run goes on).
    const auto pathRefusal =
        std::find_if(run.journal.refused_calls.begin(), run.journal.refused_calls.end(),
                     [](const sim::RefusedCall& c) { return c.call == "GetModuleFileNameW"; });
    if (pathRefusal != run.journal.refused_calls.end() && run.journal.process_starts.empty() &&
        run.journal.device_removals.empty() && run.journal.debug_output.empty()) {
      return code +
             "the run stopped at its start: Windows refused to give the program's own path (" +
             Hex8(pathRefusal->error) +
             "), so the tools beside it cannot be found. Nothing was done.";
    }
    const std::u16string suffix = cDeviceManager(kEditionOemName, nullptr).DriverSuffix();
    // The first missing file is the one named. vxfilter is absent from this list because it is
    // optional; Summarise adds a note for it instead.
    for (const char16_t* base : {u"vxser", u"vxmdm", u"vxwwan"}) {
      // Asks the machine as it was before the run, so files that the run itself deleted or created
      // do not blur the answer.
      if (HasFile(run.before, PackageFile(run, request, base))) continue;
      return code + "the package folder " + folder + " has no " +
             ToUtf8(std::u16string(base) + suffix) +
             ".inf, which the run needs (vxser, vxmdm and vxwwan" + ToUtf8(suffix) +
             ".inf are required). " +
             (request.install ? "Nothing was changed."
                              : "The package's devices were removed before the check.");
    }
    // Tested before the process starts and the general refusals, since otherwise the message would
    // show the bare word "alloc" instead of what it meant for the uninstallation.
    for (const sim::RefusedCall& refused : run.journal.refused_calls) {
      if (refused.call == "alloc" && refused.step == "uninstall") {
        return code +
               "the uninstallation could not reserve its memory block after the cleaner "
               "tool ran; DPInst was not started.";
      }
    }
    for (const sim::ProcessRecord& start : run.journal.process_starts) {
      // Starts in other steps are not offered as the cause of the failure.
      if (start.step != "install" && start.step != "uninstall") continue;
      if (!start.started) {
        // The application may be empty when the program was named by the command line alone.
        const std::u16string& program =
            start.application.empty() ? start.command_line : start.application;
        return code + ToUtf8(program) + " could not be started (" + ErrorText(start.error) + ").";
      }
      // Only the top bit counts as failure. A result with just the restart bit, 0x40000000, passes
      // on to the next start.
      if (IsDpinst(start) && (start.exit_code & 0x80000000u)) {
        return code + ProgramOf(start.command_line) + " reported a failure (exit code " +
               Hex8(start.exit_code) + ": " + DpinstText(start.exit_code) + ").";
      }
    }
    // With no specific cause found, the first recorded refusal is the best lead. It comes before
    // the failed steps because it carries the machine's own call and code.
    if (!run.journal.refused_calls.empty()) {
      return code + "something the run had to do did not happen; the machine refused " +
             RefusalText(run.journal.refused_calls.front()) + ".";
    }
    if (!run.journal.failed_steps.empty()) {
      return code + "something the run had to do did not happen: " +
             FailedStepText(run.journal.failed_steps.front()) + ".";
    }
    // Reached when the journal holds neither a refusal nor a failed step, so the reader is sent to
    // the program's output.
    return code +
           "something the run had to do did not happen (the Error lines on standard output say "
           "what).";
  }
  // The re-enumeration is best-effort: the text says whether the machine shows it.
  const bool reenumerated =
      std::find(run.journal.reenumerations.begin(), run.journal.reenumerations.end(),
                sim::kRootDevinst) != run.journal.reenumerations.end();
  const std::string tree = reenumerated ? "the device tree was re-enumerated"
                                        : "the device tree was not re-enumerated (best-effort)";
  // Codes 1 and 2 have returned above, so from here on the text describes a run that reached its
  // end.
  if (request.install) {
    return code +
           "the installation ran to its end: the package's INF files were found, stale devices "
           "and store copies were cleaned up, DPInst installed the folder " +
           folder + " and " + tree + ".";
  }
  return code +
         "the removal ran to its end: the package's devices were removed, the cleaner tool and "
         "DPInst ran for the package in " +
         folder + ", and " + tree + ".";
}

}  // namespace

// Most sections print their count even when it is 0, so the reader can tell "nothing happened"
// from "not reported".
std::string Summarise(const RunAccount& run) {
  const sim::Journal& journal = run.journal;
  const Request request = ParseRequest(run.arguments);
  std::string out = "==== Summary (lodestar64-sim's account of the run)\n";
  if (request.install || request.removal) {
    out += std::string(request.install ? "Request: install" : "Request: remove") +
           " the driver package in " +
           (request.folder.empty() ? "the program's current folder" : ToUtf8(request.folder)) +
           "\n";
  }
  out += ExitMeaning(run, request) + "\n";
  for (const sim::ProcessRecord& start : journal.process_starts) {
    // With exit code 0 a failed start did not decide the result and would otherwise pass
    // unnoticed. With code 1, ExitMeaning looks for the cause itself.
    if (run.exit_code == 0 && !start.started) {
      out += "Note: " + ToUtf8(start.command_line) + " could not be started (" +
             ErrorText(start.error) + "); the exit code does not depend on it.\n";
    }
  }
  // With exit code 2 the run did nothing, so a remark on the package's contents would mislead.
  if ((request.install || request.removal) && run.exit_code != 2 &&
      !HasFile(run.before, PackageFile(run, request, u"vxfilter"))) {
    out += "Note: the package has no filter INF file (optional); the run went on without it.\n";
  }

  out += "\nDevices removed: " + std::to_string(journal.device_removals.size()) + "\n";
  // A start value that no step is expected to have. An empty string would not do: removals
  // recorded before any step have an empty step and would then get no heading.
  std::string step = "\x01";
  for (const sim::DeviceRemoval& removal : journal.device_removals) {
    // Groups only neighbouring removals and keeps the journal's order, so a step that returns
    // later gets its heading again.
    if (removal.step != step) {
      step = removal.step;
      out += "  by " + StepPurpose(step) + ":\n";
    }
    const std::string name = removal.name.empty() ? "(no name)" : ToUtf8(removal.name);
    out += "    " + Padded(name, 38) + " " + ToUtf8(removal.instance_id) + "\n";
  }

  ListRedetected(out, run);

  if (!journal.inf_files.empty()) {
    out += "\nOEM INF files the cleaner judged: " + std::to_string(journal.inf_files.size()) + "\n";
    for (const sim::InfDecision& inf : journal.inf_files) {
      std::u16string device_class = inf.device_class;
      // The decision may come without a class. It is then read from the machine before the run,
      // because the file may have been deleted since.
      if (device_class.empty()) device_class = ClassOf(run.before, inf.path);
      // Eleven characters hold a name such as oem1234.inf.
      out += "  " + Padded(ToUtf8(NameOf(inf.path)), 11) + " " +
             Padded(device_class.empty() ? "-" : ToUtf8(device_class), 10) + " " +
             InfVerdictText(inf) + "\n";
    }
  }

  out += "\nFiles deleted: " + std::to_string(journal.file_deletions.size()) + "\n";
  ListFiles(out, journal.file_deletions, run.before, nullptr);
  out += "Files created: " + std::to_string(journal.created_files.size()) + "\n";
  ListFiles(out, journal.created_files, run.before, &run.after);

  out += "\nRegistry values deleted: " + std::to_string(journal.registry_deletions.size()) + "\n";
  for (const sim::RegistryDeletion& deletion : journal.registry_deletions) {
    out += "  " + ToUtf8(deletion.value) + " (" + StepName(deletion.step) + ")\n";
  }

  out += "\nProcesses: " + std::to_string(journal.process_starts.size()) + "\n";
  for (const sim::ProcessRecord& start : journal.process_starts) {
    // A non-zero exit code in hexadecimal, as tools define their codes.
    const std::string result = !start.started         ? "NOT STARTED"
                               : start.exit_code == 0 ? "exit 0"
                                                      : "exit " + Hex8(start.exit_code);
    // Fifteen characters hold the longest result, such as "exit 0x80010200", which keeps the
    // command lines aligned.
    out += "  " + Padded(result, 15) + " " + ToUtf8(start.command_line) + " (" +
           StepName(start.step) + ")\n";
    if (!start.started) out += "                  " + ErrorText(start.error) + "\n";
    // A result of 0 reports nothing to decode.
    if (start.started && IsDpinst(start) && start.exit_code != 0) {
      out += "                  DPInst reported: " + DpinstText(start.exit_code) + "\n";
    }
  }
  if (sim::RestartNeeded(journal))
    out += "Restart needed: DPInst asked for a restart of Windows.\n";

  out += "\nRefused calls: " + std::to_string(journal.refused_calls.size()) + "\n";
  for (const sim::RefusedCall& refused : journal.refused_calls) {
    out += "  " + RefusalText(refused) + "\n";
  }

  // This line is built piece by piece and has no line end of its own; the text for restarted nodes
  // begins with it.
  out += "\nRe-enumerated:";
  if (journal.reenumerated_nodes.empty()) out += " nothing";
  for (const sim::NodeAction& node : journal.reenumerated_nodes) {
    out += " " + ToUtf8(node.instance_id) + " (" + StepName(node.step) + ")";
  }
  out += "\nRestarted: " + std::to_string(journal.restarted_nodes.size()) + " device node(s)";
  out += "; waited " + std::to_string(journal.slept_ms) + " ms; " +
         std::to_string(journal.debug_output.size()) + " debugger message(s)\n";
  return out;
}
