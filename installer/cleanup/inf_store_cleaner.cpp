#include "cleanup/inf_store_cleaner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "cleanup/cleaner_mode.h"
#include "cleanup/stale_devices.h"
#include "devmgr/driver_services.h"
#include "devmgr/id_tables.h"
#include "diagnostics/diagnostics.h"
#include "install/tool_runner.h"
#include "platform/handles.h"

thread_local port::Memory gFileDataRaw;
thread_local int32_t gInfFileCount = 0;

namespace {

constexpr const char16_t* kInfFolder = u"C:\\Windows\\Inf";
constexpr const char16_t* kPnpUtilDelete = u"C:\\Windows\\system32\\pnputil.exe -f -d ";
// del is built into the command interpreter, so the interpreter runs it, started by its full path
// so that no del.exe of the current folder or the PATH can stand in for it. The target is quoted;
// names with characters the interpreter reads specially never get this far.
constexpr const char16_t* kCommandInterpreterDel = u"C:\\Windows\\system32\\cmd.exe /c del ";

// Paths and command lines must fit the cleaner's buffers of 260 characters with their closing
// zero. Text that would not fit is refused rather than cut: a cut path or command line names
// another file.
constexpr size_t kMaxTextChars = 259;
bool Fits(const std::u16string& text) { return text.size() <= kMaxTextChars; }
void ReportTooLong(const std::u16string& name) {
  diag::PrintMessage("Error: INF name too long, skipped <%ws>\n", name);
}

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

// The name a folder search found, up to its terminating zero.
std::u16string FoundName(const port::WIN32_FIND_DATAW& entry) {
  const std::u16string_view field(entry.cFileName, std::size(entry.cFileName));
  return std::u16string(field.substr(0, field.find(u'\0')));
}

// Windows' answer for a file, or a folder on its path, that is not there: nothing to delete.
bool NotThere(port::DWORD error) {
  return error == port::ERROR_FILE_NOT_FOUND || error == port::ERROR_PATH_NOT_FOUND;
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

constexpr std::string_view kPrimaryVendor = "VID_3E8A";
constexpr std::string_view kPartnerVendor = "VID_6B1D";

constexpr std::array<const char16_t*, 6> kClassKeywords = {
    u"Modem", u"Net", u"Ports", u"USB", u"YunOSUsbDeviceClass", u"AndroidUsbDeviceClass"};

// The text of an INF file as read into the buffer: 8-bit or UTF-16, up to its first zero
// character. Searches are case-sensitive and look anywhere in the text.
class InfText {
 public:
  InfText(const uint8_t* data, size_t bytesRead) {
    // The first two bytes decide: a byte of 0x80 or above means UTF-16.
    wide_ = data[0] >= 0x80 || data[1] >= 0x80;
    if (wide_) {
      const auto* units = reinterpret_cast<const char16_t*>(data);
      // The zero bytes after the data end the text, also when the data has an odd length.
      const size_t limit = (bytesRead + 3) / 2;
      wideText_ = std::u16string_view(units, std::find(units, units + limit, u'\0') - units);
    } else {
      const void* end = std::memchr(data, 0, bytesRead + 1);
      narrowText_ = std::string_view(reinterpret_cast<const char*>(data),
                                     static_cast<const uint8_t*>(end) - data);
    }
  }

  bool IsWide() const { return wide_; }
  const char* Tag() const { return wide_ ? "W" : "A"; }

  bool Contains(std::string_view ascii) const {
    if (!wide_) return narrowText_.find(ascii) != std::string_view::npos;
    // Searched as bytes, which the byte search does many times faster than a search by
    // character; a match counts where it starts on a character.
    const std::u16string needle(ascii.begin(), ascii.end());
    const std::string_view needleBytes(reinterpret_cast<const char*>(needle.data()),
                                       needle.size() * sizeof(char16_t));
    const std::string_view textBytes(reinterpret_cast<const char*>(wideText_.data()),
                                     wideText_.size() * sizeof(char16_t));
    for (size_t at = textBytes.find(needleBytes); at != std::string_view::npos;
         at = textBytes.find(needleBytes, at + 1)) {
      if (at % sizeof(char16_t) == 0) return true;
    }
    return false;
  }

  template <size_t N>
  bool ContainsProduct(const std::array<const char16_t*, N>& products) const {
    for (const char16_t* product : products) {
      std::string needle = "PID_";
      for (const char16_t* c = product; *c; ++c) needle += static_cast<char>(*c);
      if (Contains(needle)) return true;
    }
    return false;
  }

 private:
  bool wide_ = false;
  std::string_view narrowText_;
  std::u16string_view wideText_;
};

void PrintCandidate(const InfText& text, const std::u16string& fullPath) {
  diag::PrintMessage("(%s) Candidate but not to be removed: <%ws>\n", text.Tag(), fullPath);
}

// kRemove when the file is one of the package's stale copies, else why it stays; prints the
// candidate lines.
port::InfVerdict Removability(const InfText& text, const std::u16string& fullPath) {
  if (text.Contains(kPrimaryVendor)) {
    if (text.ContainsProduct(kRemovableProductIds)) return port::InfVerdict::kRemove;
    PrintCandidate(text, fullPath);
    return port::InfVerdict::kOtherProduct;
  }
  if (text.Contains(kPartnerVendor)) {
    if (text.ContainsProduct(kPartnerRemovableProductIds)) {
      diag::PrintMessage("(%s) match halvora inf to be removed\n", text.Tag());
      return port::InfVerdict::kRemove;
    }
    PrintCandidate(text, fullPath);
    return port::InfVerdict::kOtherProduct;
  }
  return port::InfVerdict::kNoVendor;
}

// SetupAPI's errors about what an INF file holds (a missing section or line, a file of another
// style) are verdicts on the file; any other error is a refusal that kept a stale copy.
bool IsInfContentError(port::DWORD error) { return error >= port::ERROR_EXPECTED_SECTION_NAME; }

// The text of the Class line of the file's [Version] section; nothing (with the failure
// printed) when it cannot be read or is too long.
std::optional<std::u16string> ReadInfClass(const std::u16string& fullPath) {
  port::DWORD errorLine = 0;
  port::UniqueInf inf(
      port::SetupOpenInfFileW(fullPath.c_str(), nullptr, port::INF_STYLE_WIN4, &errorLine));
  if (!inf.Valid()) {
    const port::DWORD error = port::GetLastError();
    diag::PrintMessage("Error: SetupOpenInfFile <%ws> 0x%X\n", fullPath, error);
    if (!IsInfContentError(error)) diag::NoteFailedStep();
    return std::nullopt;
  }
  port::INFCONTEXT context{};
  if (!port::SetupFindFirstLineW(inf.Get(), u"Version", u"Class", &context)) {
    const port::DWORD error = port::GetLastError();
    diag::PrintMessage("Error: SetFindFirstLine <%ws> 0x%X\n", fullPath, error);
    if (!IsInfContentError(error)) diag::NoteFailedStep();
    return std::nullopt;
  }
  constexpr port::DWORD kLineChars = 2048;
  std::array<char16_t, kLineChars> line{};
  port::DWORD requiredChars = 0;
  if (!port::SetupGetLineTextW(&context, nullptr, nullptr, nullptr, line.data(), kLineChars,
                               &requiredChars)) {
    diag::PrintMessage("Error: SetupGetLineText <%ws> 0x%X\n", fullPath, port::GetLastError());
    diag::NoteFailedStep();
    return std::nullopt;
  }
  // The limit counts the buffer in bytes, so a class text may use half of it.
  if (requiredChars * 2 > kLineChars) {
    diag::PrintMessage("DeviceMatch: line too long (%uB/%uB)\n", requiredChars, kLineChars);
    return std::nullopt;
  }
  return std::u16string(line.data());
}

bool IsClassOfInterest(std::u16string_view classText) {
  for (const char16_t* keyword : kClassKeywords) {
    if (classText.find(keyword) != std::u16string_view::npos) return true;
  }
  return false;
}

void PrintBanner(const char* title) {
  port::SYSTEMTIME now{};
  port::GetLocalTime(&now);
  const int wow64 = IsRunningUnderWow64();
  diag::PrintMessage("[%02d:%02d:%02d.%03d] %s (%d files) WOW64-%d\n", now.wHour, now.wMinute,
                     now.wSecond, now.wMilliseconds, title, gInfFileCount, wow64);
}

void DeletePowerManagementValues() {
  port::NoteStep(port::RunStep::kPowerValues);
  for (const char16_t* key : kDriverServiceKeys) {
    for (const char16_t* value : kPowerManagementValues) {
      port::HKEY opened = nullptr;
      const port::LSTATUS opening =
          port::RegOpenKeyExW(port::HkeyLocalMachine(), key, 0, port::KEY_WRITE, &opened);
      if (opening != port::ERROR_SUCCESS) {
        diag::PrintMessage("   Warning: service key not found\n");
        // A key that is there but refused keeps its value.
        if (opening != port::ERROR_FILE_NOT_FOUND)
          diag::ReportRefusal("RegOpenKeyEx", key, opening);
        continue;
      }
      port::UniqueRegKey serviceKey(opened);
      // A value that is not there is as good as deleted.
      const port::LSTATUS deletion = port::RegDeleteValueW(serviceKey.Get(), value);
      if (deletion != port::ERROR_SUCCESS && deletion != port::ERROR_FILE_NOT_FOUND)
        diag::ReportRefusal("RegDeleteValue", std::u16string(key) + u"\\" + value, deletion);
    }
  }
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
    diag::PrintMessage("   Deletion failure 0x%X\n", port::GetLastError());
    // Windows refused to delete the stale copy; del, tried next, meets the same refusal.
    diag::NoteFailedStep();
  }
  return base + u".*";
}

}  // namespace

int IsRunningUnderWow64() {
  const auto isWow64Process = reinterpret_cast<port::PFN_IsWow64Process>(
      port::GetProcAddress(port::GetModuleHandleW(u"kernel32"), "IsWow64Process"));
  if (isWow64Process == nullptr) {
    diag::PrintMessage("WOW64 info unavailable\n");
    return 0;
  }
  int wow64 = 0;
  if (!isWow64Process(port::GetCurrentProcess(), &wow64)) {
    diag::PrintMessage("Failed to know if running under WOW64\n");
    return 0;
  }
  return wow64 ? 1 : 0;
}

namespace {

// DeleteOemInf, telling what became of the file: kRemove (deleted, or its removal started),
// kPreview, or why it was skipped.
port::InfVerdict RemoveOemInf(const std::u16string& fullPath, const std::u16string& fileName,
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
      return port::InfVerdict::kUnsafeName;
    }
    commandLine = kPnpUtilDelete + fileName;
    started = commandLine;
  } else {
    std::optional<std::u16string> delTarget = DeleteDirectly(fullPath);
    if (!delTarget) return port::InfVerdict::kRemove;
    if (!SafeOnCommandLine(fileName)) {
      ReportUnsafeName(fileName);
      return port::InfVerdict::kUnsafeName;
    }
    if (delTarget->ends_with(u".*") &&
        !DelTakesOnlyTheInf(delTarget->substr(0, delTarget->size() - 2))) {
      ReportDelTakesMore(fileName);
      return port::InfVerdict::kDelTakesMore;
    }
    commandLine = u"del " + *delTarget;
    started = kCommandInterpreterDel + (u"\"" + *delTarget + u"\"");
  }
  if (!Fits(commandLine)) {
    ReportTooLong(fileName);
    return port::InfVerdict::kNameTooLong;
  }

  if (CleanerInPreviewMode()) {
    diag::PrintMessage("(%s) %ws\n", encoding, commandLine);
    return port::InfVerdict::kPreview;
  }
  diag::PrintMessage("\nDeleting %ws ...\n", fileName);
  // The file is taken from the command line. A tool that fails keeps the stale copy.
  const std::u16string command = started;
  if (const ProcessRun run = StartProcessAndWait(nullptr, std::move(started)); !run.started) {
    diag::PrintMessage("Error: CreateProcess failure 0x%X\n", run.error);
    diag::NoteFailedStep();
  } else if (run.ended && run.exitCode != 0) {
    diag::PrintMessage("Error: %ws ended with exit code 0x%08X\n", command, run.exitCode);
    diag::NoteFailedStep();
  }
  return port::InfVerdict::kRemove;
}

}  // namespace

void DeleteOemInf(const std::u16string& fullPath, const std::u16string& fileName,
                  const char* encoding) {
  RemoveOemInf(fullPath, fileName, encoding);
}

int DeviceMatch(const std::u16string& fullPath) {
  const std::optional<std::u16string> classText = ReadInfClass(fullPath);
  return classText && IsClassOfInterest(*classText) ? 1 : 0;
}

int CheckInfFile(const std::u16string& fullPath, const std::u16string& fileName,
                 port::DWORD bytesToRead) {
  ++gInfFileCount;
  if (!gFileDataRaw) return 0;

  port::UniqueFile file(port::CreateFileW(fullPath.c_str(), port::GENERIC_READ,
                                          port::FILE_SHARE_READ, port::OPEN_EXISTING,
                                          port::FILE_ATTRIBUTE_NORMAL));
  if (!file.Valid()) {
    diag::PrintMessage("Error: SetupOpenInfFile <%ws> 0x%X\n", fullPath, port::GetLastError());
    diag::NoteFailedStep();  // it may be a stale copy
    port::NoteInfFile(fullPath, port::InfVerdict::kUnreadable, u"");
    return 0;
  }
  uint8_t* data = gFileDataRaw.get();
  bytesToRead = std::min(bytesToRead, kInfReadCap);
  port::DWORD bytesRead = 0;
  const bool read = port::ReadFile(file.Get(), data, bytesToRead, &bytesRead);
  const port::DWORD readError = read ? 0 : port::GetLastError();
  bytesRead = std::min(bytesRead, bytesToRead);
  // Only what follows the data needs clearing for it to read as terminated text in both
  // encodings; the rest of the buffer is never looked at.
  std::memset(data + bytesRead, 0, std::min<size_t>(4, kFileDataSize - bytesRead));
  if (!read) {
    diag::PrintMessage("Error: Failed to read <%ws>\n", fullPath);
    diag::ReportRefusal("ReadFile", fullPath, readError);
    port::NoteInfFile(fullPath, port::InfVerdict::kUnreadable, u"");
    return 0;
  }

  const InfText infText(data, bytesRead);
  const port::InfVerdict removability = Removability(infText, fullPath);
  file.Reset();
  if (removability != port::InfVerdict::kRemove) {
    port::NoteInfFile(fullPath, removability, u"");
    return 0;
  }
  const std::optional<std::u16string> classText = ReadInfClass(fullPath);
  if (!classText) {
    port::NoteInfFile(fullPath, port::InfVerdict::kClassUnreadable, u"");
    return 0;
  }
  if (!IsClassOfInterest(*classText)) {
    port::NoteInfFile(fullPath, port::InfVerdict::kOtherClass, *classText);
    return 0;
  }
  port::NoteInfFile(fullPath, RemoveOemInf(fullPath, fileName, infText.Tag()), *classText);
  return 1;
}

void ScanInfFolder() {
  port::NoteStep(port::RunStep::kInfPass);
  const std::u16string folder = kInfFolder;
  diag::PrintMessage("\n   INF Scan Path: <%ws>\n", folder);
  const std::u16string pattern = folder + u"\\oem*.inf";

  port::WIN32_FIND_DATAW entry{};
  port::UniqueFind search(port::FindFirstFileW(pattern.c_str(), &entry));
  if (!search.Valid()) {
    const port::DWORD error = port::GetLastError();
    diag::PrintMessage("FindFirstFile failure\n");
    // No oem*.inf at all is a clean store; any other error hides what it holds.
    if (!NotThere(error)) diag::ReportRefusal("FindFirstFile", pattern, error);
    return;
  }
  do {
    if (entry.dwFileAttributes & port::FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::u16string name = FoundName(entry);
    const std::u16string fullPath = folder + u"\\" + name;
    if (!Fits(fullPath)) {
      ReportTooLong(name);
      port::NoteInfFile(fullPath, port::InfVerdict::kNameTooLong, u"");
      continue;
    }
    const port::DWORD size =
        entry.nFileSizeHigh != 0 ? kInfReadCap : std::min(entry.nFileSizeLow, kInfReadCap);
    CheckInfFile(fullPath, name, size);
  } while (port::FindNextFileW(search.Get(), &entry));
  if (const port::DWORD error = port::GetLastError(); error != port::ERROR_NO_MORE_FILES)
    diag::ReportRefusal("FindNextFile", pattern, error);
}

int32_t RunInfStoreCleaner() {
  PrintBanner("=== Start of Scanning ===");
  if (CleanerInPreviewMode())
    diag::PrintMessage("   Mode: Preview\n\n");
  else
    diag::PrintMessage("   Mode: Removal\n\n");

  gFileDataRaw = port::AllocateMemory(kFileDataSize);
  if (!gFileDataRaw) {
    diag::PrintMessage("error: no memory for gFileDataRaw\n");
    diag::ReportRefusal("malloc", u"gFileDataRaw, 1048576 bytes", port::ERROR_NOT_ENOUGH_MEMORY);
    return 1;
  }
  RemoveStaleDevices();
  ScanInfFolder();
  DeletePowerManagementValues();
  gFileDataRaw.reset();

  PrintBanner("=== End of Scanning ===");
  diag::PrintMessage("\n");
  return 0;
}
