// INF files: decoding (ANSI, UTF-8 with BOM, UTF-16LE with or without BOM), sections, keys,
// comments, quotes, line continuation and %strkey% substitution from [Strings].
#include <cstring>
#include <deque>

#include "platform/sim/files.h"
#include "platform/sim/names.h"
#include "platform/sim/state.h"
#include "platform/sim/wine8.h"
#include "text/text.h"

namespace sim::backend {
namespace {

std::u16string Decode(const std::string& bytes) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  bool bom16 = bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
  // Text without a BOM is UTF-16LE when it starts with an ASCII character's two bytes.
  bool plain16 = !bom16 && bytes.size() >= 2 && bytes.size() % 2 == 0 && byte(0) != 0 &&
                 byte(0) < 0x80 && byte(1) == 0;
  if (bom16 || plain16) {
    std::u16string out;
    for (size_t i = bom16 ? 2 : 0; i + 1 < bytes.size(); i += 2) {
      out += static_cast<char16_t>(byte(i) | (byte(i + 1) << 8));
    }
    return out;
  }
  if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    return text::ToUtf16(std::string_view(bytes).substr(3));
  }
  std::u16string out;  // Departs from Windows: ANSI is Latin-1, whatever the code page
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out += static_cast<char16_t>(byte(i));
  return out;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Cuts a line at a semicolon that is not inside quotes.
std::u16string_view StripComment(std::u16string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == u'"') quoted = !quoted;
    if (line[i] == u';' && !quoted) return line.substr(0, i);
  }
  return line;
}

// Position of the first '=' outside quotes.
size_t FindEquals(std::u16string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == u'"') quoted = !quoted;
    if (line[i] == u'=' && !quoted) return i;
  }
  return std::u16string_view::npos;
}

// Keys compared without regard to case; a lookup by a view of the text allocates nothing.
struct NoCaseHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view key) const {
    size_t hash = 14695981039346656037u;  // FNV-1a over the upper-cased text
    for (char16_t c : key) hash = (hash ^ Upcase(c)) * 1099511628211u;
    return hash;
  }
};
struct NoCaseEqual {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const { return EqualsNoCase(a, b); }
};
// [Strings] by key; of a key given twice, the last value counts.
using Strings = std::unordered_map<std::u16string, std::u16string, NoCaseHash, NoCaseEqual>;

std::u16string Substitute(std::u16string_view text, const Strings& strings) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t percent = text.find(u'%', i);
    out += text.substr(i, percent - i);  // the text up to the next percent sign (or the end)
    if (percent == std::u16string_view::npos) break;
    const size_t end = text.find(u'%', percent + 1);
    if (end == std::u16string_view::npos) {
      out += text.substr(percent);
      break;
    }
    std::u16string_view name = text.substr(percent + 1, end - percent - 1);
    if (name.empty()) {
      out += u'%';  // "%%" stands for one percent sign
    } else if (auto value = strings.find(name); value != strings.end()) {
      out += value->second;
    } else {
      out += text.substr(percent, end - percent + 1);  // unknown keys stay as written
    }
    i = end + 1;
  }
  return out;
}

// One string of [Strings] holds at most 511 characters.
constexpr size_t kStringLimit = 511;

// How long a field may be, in characters, as written and once its %strkey% tokens are
// replaced: 4,095 each on Windows since Vista (4,096 with the terminating zero), 511 as written
// on older Windows. Longer fields are cut without an error.
sim::wine8::InfFieldLimits FieldLimits() {
  if (auto wine = sim::wine8::InfLimits()) return *wine;
  return {sim::CurrentMachine().system.windows_major >= 6 ? size_t{4095} : size_t{511}, 4095};
}

// One field: blanks around it dropped, quotes removed ("" inside quotes is one quote).
std::u16string CleanField(std::u16string_view field, const Strings* strings) {
  field = Trim(field);
  std::u16string pending;  // unquoted text, substituted as a whole
  pending.reserve(field.size());
  bool quoted = false;
  for (size_t i = 0; i < field.size(); ++i) {
    char16_t c = field[i];
    if (c == u'"') {
      if (quoted && i + 1 < field.size() && field[i + 1] == u'"') {
        pending += u'"';
        ++i;
        continue;
      }
      quoted = !quoted;
      continue;
    }
    pending += c;
  }
  const sim::wine8::InfFieldLimits limits = FieldLimits();
  if (pending.size() > limits.written) pending.resize(limits.written);
  std::u16string out = strings == nullptr || pending.find(u'%') == std::u16string::npos
                           ? std::move(pending)
                           : Substitute(pending, *strings);
  if (out.size() > limits.substituted) out.resize(limits.substituted);
  return out;
}

std::u16string CleanValue(std::u16string_view value, const Strings* strings) {
  std::u16string out;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == u'"') quoted = !quoted;
    if (i == value.size() || (value[i] == u',' && !quoted)) {
      if (start == 0) {
        out = CleanField(value.substr(start, i - start), strings);
      } else {
        out += u',';
        out += CleanField(value.substr(start, i - start), strings);
      }
      start = i + 1;
    }
  }
  return out;
}

struct Parsed {
  DWORD error = 0;
  DWORD error_line = 0;
  InfFile inf;
};

Parsed Parse(const std::string& bytes) {
  Parsed result;
  std::u16string content = Decode(bytes);
  if (content.empty()) {
    result.error = port::ERROR_FILE_INVALID;
    return result;
  }
  // Sections with their raw lines (comments removed, continuation lines joined); repeated
  // sections merge. Line numbers are counted for error reports. A raw line is a view into the
  // decoded text, or into `joined` for a line continued over several.
  struct RawSection {
    std::u16string name;
    std::vector<std::u16string_view> lines;
  };
  std::deque<std::u16string> joined;  // never moves its strings
  std::vector<RawSection> sections;
  std::unordered_map<std::u16string, size_t>& index = result.inf.section_index;
  RawSection* current = nullptr;
  // Text before the first section is passed over when the file has a [Strings] section;
  // whether it has one is known at the end.
  DWORD first_text_line = 0;
  auto take = [&](DWORD line_number, std::u16string_view line) -> bool {
    if (line.empty()) return true;
    if (line.front() == u'[') {
      size_t close = line.find(u']');
      if (close == std::u16string::npos) {
        result.error = port::ERROR_BAD_SECTION_NAME_LINE;
        result.error_line = line_number;
        return false;
      }
      // The name is everything between the brackets, blanks included: "[ Version ]" is not
      // the [Version] section, and a file whose only version section is written so has no
      // signature (Wine 8 reads it so; Windows' INF syntax rules know no blanks around a name).
      std::u16string name(std::u16string_view(line).substr(1, close - 1));
      auto [at, fresh] = index.try_emplace(Upcase(name), sections.size());
      if (fresh) sections.push_back({name, {}});
      current = &sections[at->second];
      return true;
    }
    if (current == nullptr) {
      if (first_text_line == 0) first_text_line = line_number;
      return true;
    }
    current->lines.push_back(line);
    return true;
  };
  DWORD number = 0;
  std::u16string carried;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find_first_of(u"\r\n", start);
    if (end == std::u16string::npos) end = content.size();
    ++number;
    std::u16string_view line =
        Trim(StripComment(std::u16string_view(content).substr(start, end - start)));
    if (!line.empty() && line.back() == u'\\') {  // continues on the next line
      carried += line.substr(0, line.size() - 1);
    } else {
      if (!carried.empty()) {
        line = joined.emplace_back(carried + std::u16string(line));
        carried.clear();
      }
      if (!take(number, line)) return result;
    }
    if (end < content.size() && content[end] == u'\r' && end + 1 < content.size() &&
        content[end + 1] == u'\n') {
      ++end;
    }
    start = end + 1;
  }
  if (!carried.empty() && !take(number, joined.emplace_back(std::move(carried)))) return result;
  if (first_text_line != 0 && sections.empty()) {
    if (auto wine = sim::wine8::InfWithoutSections(first_text_line)) {
      result.error = wine->error;
      result.error_line = wine->line;
    } else {
      result.error = port::ERROR_WRONG_INF_STYLE;
      result.error_line = 0;
    }
    return result;
  }
  if (first_text_line != 0 && !index.contains(u"STRINGS")) {
    result.error = port::ERROR_EXPECTED_SECTION_NAME;
    result.error_line = first_text_line;
    return result;
  }

  Strings strings;
  if (auto at = index.find(u"STRINGS"); at != index.end()) {
    strings.reserve(sections[at->second].lines.size());
    for (std::u16string_view line : sections[at->second].lines) {
      size_t equals = FindEquals(line);
      if (equals == std::u16string::npos) continue;
      // A field built from several strings may grow longer than one.
      std::u16string value = CleanValue(line.substr(equals + 1), nullptr);
      if (value.size() > kStringLimit) value.resize(kStringLimit);
      strings.insert_or_assign(CleanField(line.substr(0, equals), nullptr), std::move(value));
    }
  }
  result.inf.sections.reserve(sections.size());
  for (RawSection& raw : sections) {
    InfSection section{std::move(raw.name), {}};
    section.lines.reserve(raw.lines.size());
    for (std::u16string_view line : raw.lines) {
      size_t equals = FindEquals(line);
      if (equals == std::u16string::npos) {
        section.lines.push_back({u"", CleanValue(line, &strings)});
      } else {
        section.lines.push_back({CleanField(line.substr(0, equals), &strings),
                                 CleanValue(line.substr(equals + 1), &strings)});
      }
    }
    std::vector<std::u16string_view>().swap(raw.lines);
    result.inf.sections.push_back(std::move(section));
  }
  return result;
}

const InfSection* FindSection(const InfFile& inf, std::u16string_view name, DWORD* index) {
  auto it = inf.section_index.find(Upcase(name));
  if (it == inf.section_index.end()) return nullptr;
  if (index != nullptr) *index = static_cast<DWORD>(it->second);
  return &inf.sections[it->second];
}

const InfLine* FindLine(const InfFile& inf, std::u16string_view section_name, const char16_t* key,
                        DWORD* section_index, DWORD* line_index) {
  const InfSection* section = FindSection(inf, section_name, section_index);
  if (section == nullptr) return nullptr;
  for (size_t i = 0; i < section->lines.size(); ++i) {
    if (key == nullptr || EqualsNoCase(section->lines[i].key, View(key))) {
      *line_index = static_cast<DWORD>(i);
      return &section->lines[i];
    }
  }
  return nullptr;
}

bool IsValidSignature(std::u16string_view signature) {
  return EqualsNoCase(signature, u"$Windows NT$") || EqualsNoCase(signature, u"$Chicago$") ||
         EqualsNoCase(signature, u"$Windows 95$");
}

}  // namespace

std::u16string DecodeInfText(const std::string& bytes) { return Decode(bytes); }

std::optional<InfFile> ParseInfText(const std::string& bytes) {
  Parsed parsed = Parse(bytes);
  if (parsed.error != 0) return std::nullopt;
  return std::move(parsed.inf);
}

std::vector<std::u16string> InfLineFields(const InfFile& inf, std::u16string_view section,
                                          size_t line) {
  const InfSection* found = FindSection(inf, section, nullptr);
  std::vector<std::u16string> fields;
  if (found == nullptr || line >= found->lines.size()) return fields;
  std::u16string_view text = found->lines[line].text;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(u',', start);
    fields.emplace_back(Trim(text.substr(
        start, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - start)));
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

}  // namespace sim::backend

namespace port {

using namespace sim::backend;

HINF SetupOpenInfFileW(const char16_t* path, const char16_t* infClass, DWORD infStyle,
                       DWORD* errorLine) {
  if (const sim::Fault* fault = CountCall("SetupOpenInfFileW", View(path))) {
    SetError(fault->error);
    return InvalidHandle();
  }
  Entry entry = Lookup(ResolvePath(View(path)));
  if (const DWORD error = FileLookupError(entry.kind)) {
    SetError(error);
    return InvalidHandle();
  }
  std::optional<std::string> bytes = ReadBytes(entry);
  if (!bytes) {
    SetError(ERROR_ACCESS_DENIED);
    return InvalidHandle();
  }
  Parsed parsed = Parse(*bytes);
  if (parsed.error != 0) {
    if (errorLine != nullptr) *errorLine = parsed.error_line;
    SetError(parsed.error);
    return InvalidHandle();
  }
  DWORD section_index = 0, line_index = 0;
  const InfLine* signature =
      FindLine(parsed.inf, u"Version", u"Signature", &section_index, &line_index);
  if ((infStyle & INF_STYLE_WIN4) == 0 || signature == nullptr ||
      !IsValidSignature(signature->text)) {
    if (errorLine != nullptr) *errorLine = 0;
    SetError(ERROR_WRONG_INF_STYLE);
    return InvalidHandle();
  }
  if (infClass != nullptr) {
    const InfLine* cls = FindLine(parsed.inf, u"Version", u"Class", &section_index, &line_index);
    if (cls == nullptr || !EqualsNoCase(cls->text, View(infClass))) {
      SetError(ERROR_CLASS_MISMATCH);
      return InvalidHandle();
    }
  }
  HINF handle = CurrentState().NewHandle("INF handle", OpenedBy("SetupOpenInfFileW", View(path)));
  CurrentState().infs[Key(handle)] = std::move(parsed.inf);
  SetError(ERROR_SUCCESS);
  return handle;
}

bool SetupFindFirstLineW(HINF inf, const char16_t* section, const char16_t* key,
                         INFCONTEXT* context) {
  if (const sim::Fault* fault = CountCall("SetupFindFirstLineW", View(key))) {
    SetError(fault->error);
    return false;
  }
  auto it = CurrentState().infs.find(Key(inf));
  if (it == CurrentState().infs.end()) {
    SetError(ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD section_index = 0, line_index = 0;
  if (FindLine(it->second, View(section), key, &section_index, &line_index) == nullptr) {
    SetError(ERROR_LINE_NOT_FOUND);
    return false;
  }
  context->Inf = inf;
  context->CurrentInf = inf;
  context->Section = section_index;
  context->Line = line_index;
  SetError(ERROR_SUCCESS);
  return true;
}

bool SetupGetLineTextW(INFCONTEXT* context, HINF inf, const char16_t* section, const char16_t* key,
                       char16_t* buffer, DWORD bufferSize, DWORD* requiredSize) {
  if (const sim::Fault* fault = CountCall("SetupGetLineTextW", u"")) {
    SetError(fault->error);
    return false;
  }
  const InfLine* line = nullptr;
  if (context != nullptr) {
    auto it = CurrentState().infs.find(Key(context->CurrentInf));
    if (it == CurrentState().infs.end()) {
      SetError(ERROR_INVALID_HANDLE);
      return false;
    }
    const InfFile& file = it->second;
    if (context->Section < file.sections.size() &&
        context->Line < file.sections[context->Section].lines.size()) {
      line = &file.sections[context->Section].lines[context->Line];
    }
  } else {
    auto it = CurrentState().infs.find(Key(inf));
    if (it == CurrentState().infs.end()) {
      SetError(ERROR_INVALID_HANDLE);
      return false;
    }
    DWORD section_index = 0, line_index = 0;
    line = FindLine(it->second, View(section), key, &section_index, &line_index);
  }
  if (line == nullptr) {
    SetError(ERROR_LINE_NOT_FOUND);
    return false;
  }
  DWORD needed = static_cast<DWORD>(line->text.size() + 1);
  if (requiredSize != nullptr) *requiredSize = needed;
  if (buffer == nullptr) {
    SetError(ERROR_SUCCESS);
    return true;
  }
  if (bufferSize < needed) {
    SetError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(buffer, line->text.c_str(), needed * sizeof(char16_t));
  SetError(ERROR_SUCCESS);
  return true;
}

void SetupCloseInfFile(HINF inf) {
  if (CurrentState().infs.erase(Key(inf)) == 1) CurrentState().Release(inf);
}

}  // namespace port
