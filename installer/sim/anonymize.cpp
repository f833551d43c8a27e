#include "sim/anonymize.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "sim/digest.h"
#include "text/text.h"

namespace fleet {
namespace {

// Changes ASCII letters only, one unit for one, so an offset found in an upper-cased copy holds in
// the text it came from; Text depends on that.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

std::u16string Upcase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = Upper(c);
  return out;
}

std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Where a profile folder's name begins after `at`, or npos.
size_t ProfileNameAt(const std::u16string& upper, size_t at, size_t& name_end) {
  static const std::u16string kParents[] = {u"\\USERS\\", u"\\DOCUMENTS AND SETTINGS\\"};
  size_t best = std::u16string::npos, best_begin = 0;
  for (const std::u16string& parent : kParents) {
    const size_t found = upper.find(parent, at);
    // npos is the largest size_t, so a parent that is not found never wins, and the earliest of
    // those found does.
    if (found < best) {
      best = found;
      best_begin = found + parent.size();
    }
  }
  if (best == std::u16string::npos) return best;
  name_end = upper.find_first_of(u"\\/\"", best_begin);
  if (name_end == std::u16string::npos) name_end = upper.size();
  return best_begin;
}

bool SharedProfile(const std::u16string& upper_name) {
  return upper_name.empty() || upper_name == u"PUBLIC" || upper_name == u"DEFAULT" ||
         upper_name == u"DEFAULT USER" || upper_name == u"ALL USERS";
}

}  // namespace

Anonymizer::Anonymizer(std::string key) : key_(std::move(key)) {
  if (key_.size() < kMinimumKeyBytes) {
    throw std::invalid_argument("the key has " + std::to_string(key_.size()) +
                                " bytes; give at least " + std::to_string(kMinimumKeyBytes));
  }
}

// Windows compares these names without regard to case: so does the stand-in.
std::string Anonymizer::Token(std::string_view kind, std::u16string_view text) const {
  return Hex(HmacSha256(key_, std::string(kind) + ":" + text::ToUtf8(Upcase(text))));
}

std::u16string Anonymizer::Serial(std::u16string_view serial) const {
  std::u16string out = Upcase(Widen(Token("serial", serial).substr(0, 16)));
  return out;
}

std::u16string Anonymizer::UserName(std::u16string_view name) const {
  return u"user-" + Widen(Token("user", name).substr(0, 10));
}

std::string Anonymizer::HostName(std::string_view host) const {
  return "pc-" + Token("host", text::ToUtf16(host)).substr(0, 12);
}

std::u16string Anonymizer::InstanceId(std::u16string_view instance_id) const {
  const size_t slash = instance_id.rfind(u'\\');
  if (slash == std::u16string_view::npos || slash + 1 == instance_id.size()) {
    return std::u16string(instance_id);
  }
  const std::u16string_view last = instance_id.substr(slash + 1);
  // Of "USB\VID_1234&PID_5678\ABC123" the last part is ABC123 and is swapped; with "6&2A&0&1" in
  // its place the whole ID comes back unchanged. An "&" in the middle part does not count.
  if (last.find(u'&') != std::u16string_view::npos) return std::u16string(instance_id);
  return std::u16string(instance_id.substr(0, slash + 1)) + Serial(last);
}

std::u16string Anonymizer::Text(std::u16string_view text) const {
  std::u16string out(text);
  size_t at = 0;
  for (;;) {
    // Upper-cased anew on each pass, because a replacement can change the length and the old
    // offsets would no longer fit.
    const std::u16string upper = Upcase(out);
    size_t end = 0;
    const size_t begin = ProfileNameAt(upper, at, end);
    if (begin == std::u16string::npos) return out;
    const std::u16string name = upper.substr(begin, end - begin);
    if (SharedProfile(name) || name.starts_with(u"USER-")) {
      at = end;
      continue;
    }
    const std::u16string stand_in = UserName(name);
    out.replace(begin, end - begin, stand_in);
    at = begin + stand_in.size();
  }
}

void AnonymizeMachine(sim::Machine& machine, const Anonymizer& anonymizer) {
  for (sim::Device& device : machine.devices) {
    device.instance_id = anonymizer.InstanceId(device.instance_id);
    if (!device.parent.empty()) device.parent = anonymizer.InstanceId(device.parent);
  }
  // Plugged hardware is named by the instance ID of its node.
  for (sim::Hardware& hardware : machine.hardware) {
    hardware.instance_id = anonymizer.InstanceId(hardware.instance_id);
    if (!hardware.parent.empty()) hardware.parent = anonymizer.InstanceId(hardware.parent);
  }
  sim::System& system = machine.system;
  system.program = anonymizer.Text(system.program);
  system.current_dir = anonymizer.Text(system.current_dir);
  for (std::u16string& folder : system.path) folder = anonymizer.Text(folder);
  for (auto& [path, file] : machine.files) {
    path = anonymizer.Text(path);
    if (!file.link_target.empty()) file.link_target = anonymizer.Text(file.link_target);
  }
  for (sim::Mount& mount : machine.mounts)
    mount.machine_folder = anonymizer.Text(mount.machine_folder);
  for (auto& [key, values] : machine.registry) {
    key = anonymizer.Text(key);
    for (auto& [name, value] : values) {
      if (auto* text_value = std::get_if<std::u16string>(&value)) {
        *text_value = anonymizer.Text(*text_value);
      } else if (auto* list = std::get_if<std::vector<std::u16string>>(&value)) {
        for (std::u16string& item : *list) item = anonymizer.Text(item);
      }
    }
  }
}

std::vector<std::string> AnonymizeNotes(const std::vector<std::string>& notes,
                                        const std::vector<sim::Device>& devices,
                                        const Anonymizer& anonymizer) {
  // Longest first: an ID that begins another is replaced after it.
  std::vector<std::pair<std::u16string, std::u16string>> ids;
  for (const sim::Device& device : devices) {
    std::u16string stand_in = anonymizer.InstanceId(device.instance_id);
    if (stand_in != device.instance_id) ids.emplace_back(device.instance_id, std::move(stand_in));
  }
  std::sort(ids.begin(), ids.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::vector<std::string> out;
  for (const std::string& note : notes) {
    std::u16string text = anonymizer.Text(text::ToUtf16(note));
    for (const auto& [id, stand_in] : ids) {
      for (size_t at = text.find(id); at != std::u16string::npos;
           at = text.find(id, at + stand_in.size())) {
        text.replace(at, id.size(), stand_in);
      }
    }
    out.push_back(text::ToUtf8(text));
  }
  return out;
}

}  // namespace fleet
