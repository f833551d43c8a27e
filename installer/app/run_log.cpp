#include "app/run_log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "app/version.h"
#include "install/program_path.h"
#include "platform/port.h"
#include "text/text.h"

namespace app {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kLeftOutNote =
    "=== earlier lines of this run were left out to keep the log below 1 MiB";
// WriteFile and ReadFile take a 32-bit count.
constexpr size_t kLargestTransfer = size_t{1} << 30;

// The log's own calls must not change the error code a step of the run reads afterwards.
class PreservedLastError {
 public:
  PreservedLastError() : error_(port::GetLastError()) {}
  ~PreservedLastError() { port::SetLastError(error_); }
  PreservedLastError(const PreservedLastError&) = delete;
  PreservedLastError& operator=(const PreservedLastError&) = delete;

 private:
  port::DWORD error_;
};

std::string LocalTimeText() {
  port::SYSTEMTIME now{};
  port::GetLocalTime(&now);
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear,
                now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return buffer.data();
}

std::u16string LoggedProgramPath() {
  const ProgramPath program = ReadProgramPath();
  return program.path.empty() ? u"lodestar64.exe" : program.path;
}

std::u16string RunLogPath() {
  std::array<char16_t, 260> folder{};
  const port::UINT length = port::GetSystemWindowsDirectoryW(folder.data(), folder.size());
  if (length == 0 || length >= folder.size()) return u"";
  std::u16string path(folder.data(), length);
  if (!path.ends_with(u'\\')) path += u'\\';
  return path + kRunLogName;
}

// One log line per line of `text` (a line end inside a message starts another line).
std::string PrefixedLines(std::string_view prefix, std::string_view text) {
  std::string lines;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines += prefix;
    if (!line.empty()) (lines += ' ') += line;
    lines += kLineEnd;
    if (end == text.size()) return lines;
    start = end + 1;
  }
}

bool EndsWithLineEnd(port::HANDLE file) {
  char last = 0;
  port::DWORD read = 0;
  return port::SetFilePointerEx(file, -1, nullptr, port::FILE_END) &&
         port::ReadFile(file, &last, 1, &read) && read == 1 && last == '\n';
}

// Fills `buffer` from the file's current position; false when the file ends first.
bool ReadAll(port::HANDLE file, std::span<char> buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    port::DWORD read = 0;
    const auto count = static_cast<port::DWORD>(std::min(buffer.size() - filled, kLargestTransfer));
    if (!port::ReadFile(file, buffer.data() + filled, count, &read) || read == 0) return false;
    filled += read;
  }
  return true;
}

bool WriteAll(port::HANDLE file, std::string_view text) {
  while (!text.empty()) {
    const auto count = static_cast<port::DWORD>(std::min(text.size(), kLargestTransfer));
    port::DWORD written = 0;
    if (!port::WriteFile(file, text.data(), count, &written) || written != count) return false;
    text.remove_prefix(count);
  }
  return true;
}

// A file this program wrote: a run header first (after the byte-order mark), or nothing but
// the byte-order mark.
bool BeginsLikeTheLog(port::HANDLE file, int64_t size) {
  std::string start(
      std::min<size_t>(static_cast<size_t>(size), kByteOrderMark.size() + kRunHeaderStart.size()),
      '\0');
  if (!port::SetFilePointerEx(file, 0, nullptr, port::FILE_BEGIN) || !ReadAll(file, start)) {
    return false;
  }
  std::string_view text = start;
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text.starts_with(kRunHeaderStart) ||
         (text.empty() && size == static_cast<int64_t>(kByteOrderMark.size()));
}

// Says on the debugger output why the log is left alone.
void ReportLeftAlone(std::u16string_view what) {
  cDebugLogger logger;
  logger.Log(std::u16string(what).c_str());
}

}  // namespace

OwnFile OpenOwnFile(const std::u16string& path) {
  OwnFile own;
  // A link (symbolic link, junction) is opened as itself, so that it can be refused: following
  // it would write wherever it points.
  port::UniqueFile file(port::CreateFileW(
      path.c_str(), port::GENERIC_READ | port::GENERIC_WRITE, port::FILE_SHARE_READ,
      port::OPEN_ALWAYS, port::FILE_ATTRIBUTE_NORMAL | port::FILE_FLAG_OPEN_REPARSE_POINT));
  if (!file.Valid()) return own;  // no rights, or a folder of that name
  port::BY_HANDLE_FILE_INFORMATION info{};
  int64_t size = 0;
  if (!port::GetFileInformationByHandle(file.Get(), &info) ||
      !port::GetFileSizeEx(file.Get(), &size)) {
    return own;
  }
  if ((info.dwFileAttributes & port::FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    own.refusal = u"it is a link to somewhere else (a reparse point)";
  } else if (size > 0 && !BeginsLikeTheLog(file.Get(), size)) {
    own.refusal = u"the file there was not written by this program";
  } else {
    own.file = std::move(file);
    own.size = size;
  }
  return own;
}

std::u16string CommandLineText(std::u16string_view program,
                               const std::vector<std::u16string>& arguments) {
  std::u16string line(1, u'"');
  (line += program) += u'"';
  for (const std::u16string& argument : arguments) {
    line += u' ';
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
      line += argument;
      continue;
    }
    // Backslashes are doubled only before a quote (the argument's own or the closing one).
    line += u'"';
    size_t backslashes = 0;
    for (char16_t c : argument) {
      if (c == u'\\') {
        ++backslashes;
        continue;
      }
      line.append(c == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
      backslashes = 0;
      line += c;
    }
    line.append(2 * backslashes, u'\\');
    line += u'"';
  }
  return line;
}

std::string TrimmedLog(std::string_view tail, std::string_view runHeader, size_t limit) {
  const size_t room = limit - 1 - kByteOrderMark.size();  // bytes of text below the limit
  const std::string headerAtLineStart = "\n" + std::string(kRunHeaderStart);
  const size_t firstFit = tail.size() > room ? tail.size() - room - 1 : 0;
  const size_t oldestKept = tail.find(headerAtLineStart, firstFit);
  if (oldestKept != std::string_view::npos) {
    return std::string(kByteOrderMark) + std::string(tail.substr(oldestKept + 1));
  }
  // The last run alone does not fit: its header, a note, and its newest whole lines.
  std::string kept = std::string(kByteOrderMark) + std::string(runHeader) + std::string(kLineEnd) +
                     std::string(kLeftOutNote) + std::string(kLineEnd);
  if (kept.size() >= limit) return std::string(kByteOrderMark);
  const size_t lineRoom = limit - 1 - kept.size();
  if (tail.size() > lineRoom) {
    const size_t lineEnd = tail.find('\n', tail.size() - lineRoom - 1);
    tail = lineEnd == std::string_view::npos ? std::string_view() : tail.substr(lineEnd + 1);
  }
  return kept + std::string(tail);
}

RunLog::RunLog(const std::vector<std::u16string>& arguments) : recording_(this) {
  PreservedLastError preserved;
  const std::u16string path = RunLogPath();
  if (path.empty()) return;
  OwnFile log = OpenOwnFile(path);
  if (!log.refusal.empty()) ReportLeftAlone(u"Run log " + path + u" not written: " + log.refusal);
  if (!log.file.Valid()) return;
  port::UniqueFile file = std::move(log.file);
  const int64_t size = log.size;
  // A new log starts with the byte-order mark; an old one that ends inside a line gets a line
  // end first, so that the header starts a line (a log that holds only the mark is at one).
  std::string start;
  if (size == 0) {
    start = kByteOrderMark;
  } else if (size != static_cast<int64_t>(kByteOrderMark.size()) && !EndsWithLineEnd(file.Get())) {
    start = kLineEnd;
  }
  if (!port::SetFilePointerEx(file.Get(), 0, nullptr, port::FILE_END)) return;
  file_ = std::move(file);
  path_ = path;
  header_ = std::string(kRunHeaderStart) + kProgramVersion + " started " + LocalTimeText() + ": " +
            text::ToUtf8(CommandLineText(LoggedProgramPath(), arguments));
  Append(start + header_ + std::string(kLineEnd));
}

void RunLog::RecordStandardOutput(std::string_view utf8) {
  if (!file_.Valid()) return;
  pendingLine_ += utf8;
  const size_t lastLineEnd = pendingLine_.rfind('\n');
  if (lastLineEnd == std::string::npos) return;  // a line is logged once it has ended
  Append(PrefixedLines("out:", std::string_view(pendingLine_).substr(0, lastLineEnd)));
  pendingLine_.erase(0, lastLineEnd + 1);
}

void RunLog::RecordDebugOutput(std::u16string_view text) {
  if (!file_.Valid()) return;
  Append(PrefixedLines("debug:", text::ToUtf8(text)));
}

void RunLog::Finish(int exitCode) {
  if (!file_.Valid()) return;
  PreservedLastError preserved;
  std::string ending;
  if (!pendingLine_.empty()) ending = PrefixedLines("out:", pendingLine_);
  pendingLine_.clear();
  ending += "=== exit code " + std::to_string(exitCode) + ", ended " + LocalTimeText();
  ending += kLineEnd;
  Append(ending);
  if (file_.Valid()) Trim();
  file_.Reset();
}

// A write that fails ends the log for this run, so that it never holds a run with a gap.
void RunLog::Append(std::string_view text) {
  if (!file_.Valid()) return;
  PreservedLastError preserved;
  if (!WriteAll(file_.Get(), text)) file_.Reset();
}

// Only the last kRunLogLimit bytes can stay, so only they are read, however large the file.
// They go to a new file beside the log, which then takes the log's place in one step: a run
// killed at any moment leaves either the whole old log or the whole new one.
void RunLog::Trim() {
  int64_t size = 0;
  if (!port::GetFileSizeEx(file_.Get(), &size) || size < static_cast<int64_t>(kRunLogLimit)) {
    return;
  }
  std::string tail(kRunLogLimit, '\0');
  if (!port::SetFilePointerEx(file_.Get(), size - static_cast<int64_t>(kRunLogLimit), nullptr,
                              port::FILE_BEGIN) ||
      !ReadAll(file_.Get(), tail)) {
    return;
  }
  const std::string kept = TrimmedLog(tail, header_, kRunLogLimit);
  const std::u16string newPath = path_ + std::u16string(kTrimmedLogSuffix);
  // Left over when a run died in the middle of a trim: then it is written again.
  OwnFile replacement = OpenOwnFile(newPath);
  if (!replacement.file.Valid()) {
    file_.Reset();  // the footer is the run's last line in the log
    if (!replacement.refusal.empty()) {
      ReportLeftAlone(u"Run log " + path_ + u" not trimmed: " + newPath + u": " +
                      replacement.refusal);
    }
    return;
  }
  const bool written =
      port::SetFilePointerEx(replacement.file.Get(), 0, nullptr, port::FILE_BEGIN) &&
      port::SetEndOfFile(replacement.file.Get()) && WriteAll(replacement.file.Get(), kept) &&
      port::FlushFileBuffers(replacement.file.Get());
  replacement.file.Reset();
  file_.Reset();  // an open file cannot be replaced
  if (!written ||
      !port::MoveFileExW(newPath.c_str(), path_.c_str(),
                         port::MOVEFILE_REPLACE_EXISTING | port::MOVEFILE_WRITE_THROUGH)) {
    port::DeleteFileW(newPath.c_str());
  }
}

}  // namespace app
