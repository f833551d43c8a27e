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
// with a backslash (an enumerator, as in "USB\VID_3E8A&PID_90B1") matches only a field that
// holds that backslash, and neither the decoder nor the upper-casing turns another character
// into an ASCII one.
bool FindableInBytes(const WantedIds& wanted) {
  for (const std::u16string& id : wanted.ids) {
    if (id.find(u'\\') == std::u16string::npos) return false;
    if (std::any_of(id.begin(), id.end(), [](char16_t c) { return c >= 0x80; })) return false;
  }
  return true;
}

// FNV-1a over upper-cased ASCII characters: the IDs' fingerprints are compared before any text.
constexpr uint64_t kFnvStart = 0xcbf29ce484222325u;
inline uint64_t FnvAdd(uint64_t hash, char16_t c) { return (hash ^ c) * 0x100000001b3u; }

// The fields around each backslash of the text, `units` characters read by `unit`: true when
// one of them is an ID. `next_backslash(from)` gives the next backslash at or after `from`, or
// `units` when there is none.
// What follows a backslash of an ID: up to kAfterBackslash characters, upper-cased and packed
// with their count. A backslash of the text can lie inside an ID only where what follows it is
// what follows one of the ID's backslashes, so most are passed over without reading the field.
constexpr size_t kAfterBackslash = 7;
struct BackslashContexts {
  std::unordered_set<uint64_t> keys;
  std::vector<size_t> counts;  // the counts of characters the keys hold
};

template <typename Unit>
std::optional<uint64_t> AfterBackslash(Unit unit, size_t at, size_t count, size_t units) {
  if (at + 1 + count > units) return std::nullopt;
  uint64_t key = static_cast<uint64_t>(count) << 56;
  for (size_t i = 0; i < count; ++i) {
    char16_t c = unit(at + 1 + i);
    if (c >= 0x80) return std::nullopt;
    if (c >= u'a' && c <= u'z') c -= 0x20;
    key |= static_cast<uint64_t>(c) << (8 * i);
  }
  return key;
}

BackslashContexts ContextsOf(const WantedIds& wanted) {
  BackslashContexts contexts;
  for (const std::u16string& id : wanted.ids) {
    for (size_t at = id.find(u'\\'); at != std::u16string::npos; at = id.find(u'\\', at + 1)) {
      const size_t count = std::min(kAfterBackslash, id.size() - at - 1);
      auto key = AfterBackslash([&](size_t i) { return id[i]; }, at, count, id.size());
      if (!key) continue;
      contexts.keys.insert(*key);
      if (std::find(contexts.counts.begin(), contexts.counts.end(), count) ==
          contexts.counts.end()) {
        contexts.counts.push_back(count);
      }
    }
  }
  return contexts;
}

template <typename Unit, typename NextBackslash>
bool FieldsAroundBackslashes(size_t units, Unit unit, NextBackslash next_backslash,
                             const WantedIds& wanted,
                             const std::unordered_set<uint64_t>& fingerprints,
                             const BackslashContexts& contexts) {
  auto separator = [](char16_t c) {
    return c == u',' || c == u'=' || c == u'"' || c == u';' || c == u'\r' || c == u'\n';
  };
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  std::u16string field;
  for (size_t at = next_backslash(0); at < units; at = next_backslash(at)) {
    const bool possible =
        std::any_of(contexts.counts.begin(), contexts.counts.end(), [&](size_t count) {
          const std::optional<uint64_t> key = AfterBackslash(unit, at, count, units);
          return key && contexts.keys.contains(*key);
        });
    if (!possible) {
      ++at;
      continue;
    }
    size_t start = at, end = at + 1;
    while (start > 0 && !separator(unit(start - 1))) --start;
    while (end < units && !separator(unit(end))) ++end;
    at = end;
    while (start < end && blank(unit(start))) ++start;
    while (end > start && blank(unit(end - 1))) --end;
    const size_t length = end - start;
    if (length >= wanted.lengths.size() || !wanted.lengths[length]) continue;
    uint64_t hash = kFnvStart;
    size_t i = start;
    for (; i < end; ++i) {
      const char16_t c = unit(i);
      if (c >= 0x80) break;  // no ID holds it, and nothing upper-cases it to ASCII
      hash = FnvAdd(hash, c >= u'a' && c <= u'z' ? c - 0x20 : c);
    }
    if (i < end || !fingerprints.contains(hash)) continue;
    field.resize(length);
    for (size_t k = 0; k < length; ++k) field[k] = Upcase(unit(start + k));
    if (wanted.ids.contains(field)) return true;
  }
  return false;
}

// NamesAnyOf over the raw bytes of an INF file, for IDs FindableInBytes accepts. The bytes are
// read as SetupAPI decodes them: UTF-16LE with a byte-order mark or when they start with an
// ASCII character's two bytes, else 8-bit text (UTF-8 after its byte-order mark, or ANSI), in
// which a byte below 0x80 is that character.
bool BytesNameAnyOf(const std::string& bytes, const WantedIds& wanted,
                    const std::unordered_set<uint64_t>& fingerprints,
                    const BackslashContexts& contexts) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  const bool bom16 = size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
  const bool plain16 =
      !bom16 && size >= 2 && size % 2 == 0 && data[0] != 0 && data[0] < 0x80 && data[1] == 0;
  if (!bom16 && !plain16) {
    const bool bom8 = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
    const unsigned char* text = data + (bom8 ? 3 : 0);
    const size_t length = size - (bom8 ? 3 : 0);
    auto next = [&](size_t from) {
      const void* hit = std::memchr(text + from, '\\', length - from);
      return hit == nullptr ? length : static_cast<const unsigned char*>(hit) - text;
    };
    return FieldsAroundBackslashes(
        length, [&](size_t i) -> char16_t { return text[i]; }, next, wanted, fingerprints,
        contexts);
  }
  const unsigned char* text = data + (bom16 ? 2 : 0);
  const size_t units = (size - (bom16 ? 2 : 0)) / 2;
  auto unit = [&](size_t i) -> char16_t {
    return static_cast<char16_t>(text[2 * i] | (text[2 * i + 1] << 8));
  };
  auto next = [&](size_t from) {
    for (size_t byte = 2 * from; byte < 2 * units;) {
      const void* hit = std::memchr(text + byte, '\\', 2 * units - byte);
      if (hit == nullptr) break;
      byte = static_cast<const unsigned char*>(hit) - text;
      if (byte % 2 == 0 && text[byte + 1] == 0) return byte / 2;
      ++byte;
    }
    return units;
  };
  return FieldsAroundBackslashes(units, unit, next, wanted, fingerprints, contexts);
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
  std::unordered_set<uint64_t> fingerprints;
  for (const std::u16string& id : wanted_upper.ids) {
    uint64_t hash = kFnvStart;
    for (char16_t c : id) hash = FnvAdd(hash, c);
    fingerprints.insert(hash);
  }
  const BackslashContexts contexts = ContextsOf(wanted_upper);
  const uint16_t arch = CurrentMachine().system.arch;
  for (size_t order = 0; order < inf_paths.size(); ++order) {
    const std::u16string& path = inf_paths[order];
    Entry entry = Lookup(path);
    if (entry.kind != EntryKind::kFile) continue;
    std::optional<std::string> bytes = ReadBytes(entry);
    if (!bytes) continue;
    if (wanted != nullptr &&
        !(in_bytes ? BytesNameAnyOf(*bytes, wanted_upper, fingerprints, contexts)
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
