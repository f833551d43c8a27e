#include "cleanup/oem_inf_removal.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "cleanup/cleaner_mode.h"
#include "cleanup/inf_store_cleaner.h"
#include "cleanup/inf_store_names.h"
#include "diagnostics/diagnostics.h"
#include "install/tool_runner.h"
#include "platform/handles.h"
#include "text/text.h"

namespace {

constexpr const char16_t* kPnpUtilDelete = u"C:\\Windows\\system32\\pnputil.exe -f -d ";
// del is built into the command interpreter, so the interpreter runs it, started by its full path
// so that no del.exe of the current folder or the PATH can stand in for it. The target is quoted;
// names with characters the interpreter reads specially never get this far.
constexpr const char16_t* kCommandInterpreterDel = u"C:\\Windows\\system32\\cmd.exe /c del ";

// A file name goes onto a command line only when it is made of characters that neither
// pnputil's split of its command line (blanks, tabs, quotes, backslashes before quotes) nor the
// command interpreter (& | < > ^ % ! ( ) , ; = and quotes) reads as anything but themselves, so
// the started command names the very file that was classified: letters, digits, '.', '_', '-'.
bool SafeOnCommandLine(std::u16string_view name) {
  return std::all_of(name.begin(), name.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'.' || c == u'_' || c == u'-';
  });
}
void ReportUnsafeName(const std::u16string& name) {
  diag::PrintMessage("Error: INF name unsafe on a command line, skipped <%ws>\n", name);
}

// del's target is "<base>.*": it is handed over only when that pattern takes nothing but the INF
// and its precompiled file, so an unrelated oem3.x.inf beside a locked oem3.inf survives.
bool DelTakesOnlyTheInf(const std::u16string& base) {
  const std::u16string baseName = text::AsciiLower(base.substr(base.rfind(u'\\') + 1));
  const std::u16string pattern = base + u".*";
  port::WIN32_FIND_DATAW entry{};
  port::UniqueFind search(port::FindFirstFileW(pattern.c_str(), &entry));
  if (!search.Valid()) {
    const port::DWORD error = port::GetLastError();
    if (NotThere(error)) return true;
    // Without the listing del's reach is unknown: the file stays.
    diag::ReportRefusal("FindFirstFile", pattern, error);
    return false;
  }
  do {
    const std::u16string name = text::AsciiLower(FoundName(entry));
    if (name != baseName + u".inf" && name != baseName + u".pnf") return false;
  } while (port::FindNextFileW(search.Get(), &entry));
  if (const port::DWORD error = port::GetLastError(); error != port::ERROR_NO_MORE_FILES) {
    diag::ReportRefusal("FindNextFile", pattern, error);
    return false;
  }
  return true;
}
void ReportDelTakesMore(const std::u16string& name) {
  diag::PrintMessage("Error: del would delete other files too, skipped <%ws>\n", name);
}

// Before Windows 6 there is no driver store tool: the INF and its precompiled file are
// deleted directly. Returns what del is to delete instead, or nothing when done.
std::optional<std::u16string> DeleteDirectly(const std::u16string& fullPath) {
  const std::u16string lowered = text::AsciiLower(fullPath);
  // The ".inf" suffix, not the first ".inf" anywhere: oem1.inf.inf must not become oem1.*.
  constexpr std::u16string_view kSuffix = u".inf";
  if (!lowered.ends_with(kSuffix)) {
    diag::PrintMessage("Error: failed to change file suffix\n");
    return lowered;
  }
  const std::u16string base = lowered.substr(0, lowered.size() - kSuffix.size());
  if (!CleanerInPreviewMode()) {
    const std::u16string infFile = base + u".inf";
    const std::u16string precompiledFile = base + u".PNF";
    diag::PrintMessage("Deleting <%ws>...\n", infFile);
    if (port::DeleteFileW(infFile.c_str())) {
      diag::PrintMessage("Deleting <%ws>...\n", precompiledFile);
      if (!port::DeleteFileW(precompiledFile.c_str())) {
        // An INF without its precompiled file is nothing to report.
        if (const port::DWORD error = port::GetLastError(); !NotThere(error))
          diag::ReportRefusal("DeleteFile", precompiledFile, error);
      }
      return std::nullopt;
    }
    const port::DWORD error = port::GetLastError();
    diag::PrintMessage("   Deletion failure 0x%X\n", error);
    // Windows refused to delete the stale copy; del, tried next, meets the same refusal.
    diag::NoteFailedStep("DeleteFile", infFile, error);
  }
  return base + u".*";
}

// Starts the removal's command and waits for it; a tool that fails keeps the stale copy.
void StartRemoval(std::u16string commandLine) {
  const std::u16string command = commandLine;
  if (const ProcessRun run = StartProcessAndWait(nullptr, std::move(commandLine)); !run.started) {
    diag::PrintMessage("Error: CreateProcess failure 0x%X\n", run.error);
    diag::NoteFailedStep("CreateProcess", command, run.error);
  } else if (run.ended && run.exitCode != 0) {
    diag::PrintMessage("Error: %ws ended with exit code 0x%08X\n", command, run.exitCode);
    diag::NoteFailedStep("tool", command, run.exitCode);  // its exit code
  }
}

}  // namespace

diag::InfVerdict RemoveOemInf(const std::u16string& fullPath, const std::u16string& fileName,
                              const char* encoding) {
  port::OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!port::GetVersionExW(&version)) {
    // Every Windows the package supports has pnputil; the XP path deletes files itself, so it
    // is never taken on a guess.
    diag::ReportRefusal("GetVersionEx", u"Windows version", port::GetLastError(),
                        diag::Step::kBestEffort);
    version.dwMajorVersion = 6;
  }

  // The command line as the preview shows it, and the one that is started. The name goes onto
  // it only when the started command reads it back as this file; before Windows 6 the file is
  // first deleted directly, which is safe for any name.
  std::u16string commandLine;
  std::u16string started;
  if (version.dwMajorVersion >= 6) {
    if (!SafeOnCommandLine(fileName)) {
      ReportUnsafeName(fileName);
      return diag::InfVerdict::kUnsafeName;
    }
    commandLine = kPnpUtilDelete + fileName;
    started = commandLine;
  } else {
    std::optional<std::u16string> delTarget = DeleteDirectly(fullPath);
    if (!delTarget) return diag::InfVerdict::kRemove;
    if (!SafeOnCommandLine(fileName)) {
      ReportUnsafeName(fileName);
      return diag::InfVerdict::kUnsafeName;
    }
    if (delTarget->ends_with(u".*") &&
        !DelTakesOnlyTheInf(delTarget->substr(0, delTarget->size() - 2))) {
      ReportDelTakesMore(fileName);
      return diag::InfVerdict::kDelTakesMore;
    }
    commandLine = u"del " + *delTarget;
    started = kCommandInterpreterDel + (u"\"" + *delTarget + u"\"");
  }
  if (!Fits(commandLine)) {
    ReportTooLong(fileName);
    return diag::InfVerdict::kNameTooLong;
  }

  if (CleanerInPreviewMode()) {
    diag::PrintMessage("(%s) %ws\n", encoding, commandLine);
    return diag::InfVerdict::kPreview;
  }
  diag::PrintMessage("\nDeleting %ws ...\n", fileName);
  StartRemoval(std::move(started));
  return diag::InfVerdict::kRemove;
}

void DeleteOemInf(const std::u16string& fullPath, const std::u16string& fileName,
                  const char* encoding) {
  RemoveOemInf(fullPath, fileName, encoding);
}
