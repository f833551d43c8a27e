// Driver nodes read from the store's INF files and ranked as Windows ranks them.
#include "platform/sim/driver_store.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <unordered_set>

#include "platform/sim/files.h"
#include "platform/sim/inf_text.h"
#include "platform/sim/names.h"

namespace sim::backend {
namespace {

// The models-section decoration of the machine's processor architecture.
std::u16string_view ArchDecoration(uint16_t arch) {
  switch (arch) {
    case 0:
      return u"NTx86";
    case 5:
      return u"NTarm";
    case 6:
      return u"NTia64";
    case 12:
      return u"NTarm64";
    default:
      return u"NTamd64";
  }
}

// "NTamd64" and "NTamd64.10.0..." name the architecture; "NTarm" does not name "NTarm64".
bool NamesArch(std::u16string_view decoration, std::u16string_view arch) {
  if (!StartsWithNoCase(decoration, arch)) return false;
  return decoration.size() == arch.size() || decoration[arch.size()] == u'.';
}

unsigned Number(std::u16string_view text) {
  unsigned value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + (c - u'0');
    if (value > 0xFFFFFF) return 0;
  }
  return value;
}

std::vector<std::u16string_view> Split(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::u16string_view::npos;
       at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// DriverVer=mm/dd/yyyy[,w.x.y.z]: the date as yyyymmdd and the version in 16-bit parts.
void ReadDriverVer(const InfFile& inf, uint32_t* date, uint64_t* version) {
  auto section = inf.section_index.find(u"VERSION");
  if (section == inf.section_index.end()) return;
  const InfSection& lines = inf.sections[section->second];
  for (size_t i = 0; i < lines.lines.size(); ++i) {
    if (!EqualsNoCase(lines.lines[i].key, u"DriverVer")) continue;
    std::vector<std::u16string> fields = InfLineFields(inf, lines.name, i);
    std::u16string date_text = fields.empty() ? u"" : fields[0];
    std::replace(date_text.begin(), date_text.end(), u'-', u'/');
    std::vector<std::u16string_view> mdy = Split(date_text, u'/');
    if (mdy.size() == 3) *date = Number(mdy[2]) * 10000 + Number(mdy[0]) * 100 + Number(mdy[1]);
    if (fields.size() > 1) {
      std::vector<std::u16string_view> parts = Split(fields[1], u'.');
      for (size_t p = 0; p < 4; ++p) {
        *version = (*version << 16) | (p < parts.size() ? (Number(parts[p]) & 0xFFFF) : 0);
      }
    }
  }
}

void ReadNodes(const InfFile& inf, std::u16string_view inf_name, size_t order, uint16_t arch,
               std::vector<DriverNode>& out) {
  auto manufacturer = inf.section_index.find(u"MANUFACTURER");
  if (manufacturer == inf.section_index.end()) return;
  uint32_t date = 0;
  uint64_t version = 0;
  ReadDriverVer(inf, &date, &version);
  const InfSection& makers = inf.sections[manufacturer->second];
  for (size_t i = 0; i < makers.lines.size(); ++i) {
    std::vector<std::u16string> fields = InfLineFields(inf, makers.name, i);
    if (fields.empty() || fields[0].empty()) continue;
    // The models section for this platform: decorated with the architecture when the line
    // lists decorations, else undecorated.
    std::u16string models = fields[0];
    if (fields.size() > 1) {
      auto named = std::find_if(fields.begin() + 1, fields.end(), [&](const std::u16string& d) {
        return NamesArch(d, ArchDecoration(arch));
      });
      if (named == fields.end()) continue;
      models += u"." + *named;
    }
    auto section = inf.section_index.find(Upcase(models));
    if (section == inf.section_index.end()) continue;
    const InfSection& lines = inf.sections[section->second];
    for (size_t m = 0; m < lines.lines.size(); ++m) {
      std::vector<std::u16string> model = InfLineFields(inf, lines.name, m);
      DriverNode node{std::u16string(inf_name), lines.lines[m].key, {}, date, version, order};
      for (size_t f = 1; f < model.size(); ++f) node.ids.push_back(Upcase(model[f]));
      if (node.ids.empty() || node.ids[0].empty()) continue;
      out.push_back(std::move(node));
    }
  }
}

// The node's identifier score for a device, or nullopt when no ID matches: a device hardware
// ID matching the node's hardware ID scores 0x0000 + its position, matching one of the node's
// compatible IDs 0x1000 + its position; a device compatible ID 0x2000 and 0x3000 likewise.
std::optional<uint32_t> IdentifierScore(const DriverNode& node,
                                        const std::vector<std::u16string>& hardware_ids,
                                        const std::vector<std::u16string>& compatible_ids) {
  std::optional<uint32_t> best;
  auto consider = [&](const std::vector<std::u16string>& device_ids, uint32_t base) {
    for (size_t i = 0; i < device_ids.size() && i < 0x1000; ++i) {
      const std::u16string id = Upcase(device_ids[i]);
      for (size_t j = 0; j < node.ids.size(); ++j) {
        if (node.ids[j] != id) continue;
        const uint32_t score = base + (j == 0 ? 0 : 0x1000) + static_cast<uint32_t>(i);
        if (!best || score < *best) best = score;
      }
    }
  };
  consider(hardware_ids, 0);
  consider(compatible_ids, 0x2000);
  return best;
}

// Device IDs looked for in a store file's text, upper-cased, with their lengths.
struct WantedIds {
  std::unordered_set<std::u16string> ids;
  std::vector<bool> lengths;  // by length: some ID is this long
};

// Whether one of the fields of the text (between commas, equals signs, quotes and line ends,
// without the blanks around it) is one of the IDs: one pass over the text; only a field as long
// as some ID is upper-cased and looked up.
bool NamesAnyOf(std::u16string_view text, const WantedIds& wanted) {
  auto separator = [](char16_t c) {
    return c == u',' || c == u'=' || c == u'"' || c == u';' || c == u'\r' || c == u'\n';
  };
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  std::u16string field;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (separator(text[i]) || blank(text[i]))) ++i;
    const size_t start = i;
    while (i < text.size() && !separator(text[i])) ++i;
    size_t end = i;
    while (end > start && blank(text[end - 1])) --end;
    const size_t length = end - start;
    if (length >= wanted.lengths.size() || !wanted.lengths[length]) continue;
    field.assign(text.substr(start, length));
    for (char16_t& c : field) c = Upcase(c);
    if (wanted.ids.contains(field)) return true;
  }
  return false;
}

// Whether every ID can be looked for in the file's bytes without decoding them: an ASCII ID
// with a backslash (an enumerator, as in "USB\\VID_3E8A&PID_90B1") matches only a field that
// holds that backslash, and the decoder and the upper-casing turn no other character into an
// ASCII one.
bool FindableInBytes(const WantedIds& wanted) {
  for (const std::u16string& id : wanted.ids) {
    if (id.find(u'\\') == std::u16string::npos) return false;
    if (std::any_of(id.begin(), id.end(), [](char16_t c) { return c >= 0x80; })) return false;
  }
  return true;
}

// NamesAnyOf over the raw bytes of an INF file, for IDs FindableInBytes accepts: only the
// fields around each backslash are looked at, and the file is decoded as SetupAPI decodes it
// (UTF-16LE with a byte-order mark or starting with an ASCII character's two bytes, else
// 8-bit text, where a byte below 0x80 is that character).
bool BytesNameAnyOf(const std::string& bytes, const WantedIds& wanted) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const bool bom16 = bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
  const bool plain16 = !bom16 && bytes.size() >= 2 && bytes.size() % 2 == 0 && byte(0) != 0 &&
                       byte(0) < 0x80 && byte(1) == 0;
  const bool wide = bom16 || plain16;
  const size_t first = bom16 ? 2 : 0;
  const size_t step = wide ? 2 : 1;
  const size_t units = (bytes.size() - first) / step;
  auto unit = [&](size_t u) -> char16_t {
    const size_t at = first + u * step;
    return wide ? static_cast<char16_t>(byte(at) | (byte(at + 1) << 8)) : byte(at);
  };
  auto separator = [](char16_t c) {
    return c == u',' || c == u'=' || c == u'"' || c == u';' || c == u'\r' || c == u'\n';
  };
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  std::u16string field;
  size_t from = 0;  // in bytes, from the start of the text
  while (true) {
    const void* hit = std::memchr(bytes.data() + first + from, '\\', bytes.size() - first - from);
    if (hit == nullptr) return false;
    const size_t offset = static_cast<const char*>(hit) - bytes.data() - first;
    from = offset + 1;
    if (wide &&
        (offset % 2 != 0 || first + offset + 1 >= bytes.size() || byte(first + offset + 1) != 0)) {
      continue;
    }
    const size_t at = offset / step;
    size_t start = at, end = at + 1;
    while (start > 0 && !separator(unit(start - 1))) --start;
    while (end < units && !separator(unit(end))) ++end;
    from = end * step;
    while (start < end && blank(unit(start))) ++start;
    while (end > start && blank(unit(end - 1))) --end;
    const size_t length = end - start;
    if (length >= wanted.lengths.size() || !wanted.lengths[length]) continue;
    field.resize(length);
    for (size_t i = 0; i < length; ++i) field[i] = Upcase(unit(start + i));
    if (wanted.ids.contains(field)) return true;
  }
}

}  // namespace

DriverStore::DriverStore(const std::vector<std::u16string>& inf_paths,
                         const std::vector<std::u16string>* wanted) {
  WantedIds wanted_upper;
  if (wanted != nullptr) {
    for (const std::u16string& id : *wanted) {
      if (id.empty()) continue;
      wanted_upper.ids.insert(Upcase(id));
      if (wanted_upper.lengths.size() <= id.size()) wanted_upper.lengths.resize(id.size() + 1);
      wanted_upper.lengths[id.size()] = true;
    }
  }
  const bool in_bytes = FindableInBytes(wanted_upper);
  const uint16_t arch = CurrentMachine().system.arch;
  for (size_t order = 0; order < inf_paths.size(); ++order) {
    const std::u16string& path = inf_paths[order];
    Entry entry = Lookup(path);
    if (entry.kind != EntryKind::kFile) continue;
    std::optional<std::string> bytes = ReadBytes(entry);
    if (!bytes) continue;
    if (wanted != nullptr && !(in_bytes ? BytesNameAnyOf(*bytes, wanted_upper)
                                        : NamesAnyOf(DecodeInfText(*bytes), wanted_upper))) {
      continue;
    }
    std::optional<InfFile> inf = ParseInfText(*bytes);
    if (!inf) continue;
    ReadNodes(*inf, NameOf(path), order, arch, nodes_);
  }
}

std::vector<std::u16string> DriverStore::StoreInfPaths() {
  std::vector<std::u16string> paths;
  if (auto children = ListFolder(kDriverStoreFolder)) {
    for (const Child& child : *children) {
      if (!child.directory && WildcardMatch(u"*.inf", child.name)) {
        paths.push_back(std::u16string(kDriverStoreFolder) + u"\\" + child.name);
      }
    }
  }
  return paths;
}

std::optional<DriverChoice> DriverStore::Best(
    const std::vector<std::u16string>& hardware_ids,
    const std::vector<std::u16string>& compatible_ids) const {
  const DriverNode* best = nullptr;
  uint32_t best_score = 0;
  // Smaller is better: the match category, then newer, then higher, then the score, then the
  // store's order (a tie Windows breaks in a way it does not document).
  auto key = [](const DriverNode& node, uint32_t score) {
    return std::make_tuple(score >= 0x1000, ~node.date, ~node.version, score, node.order);
  };
  for (const DriverNode& node : nodes_) {
    std::optional<uint32_t> score = IdentifierScore(node, hardware_ids, compatible_ids);
    if (!score) continue;
    if (best == nullptr || key(node, *score) < key(*best, best_score)) {
      best = &node;
      best_score = *score;
    }
  }
  if (best == nullptr) return std::nullopt;
  return DriverChoice{best->inf_name, best->description, best_score};
}

}  // namespace sim::backend
