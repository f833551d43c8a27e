// The installed machine, the per-run state of the backend and the text helpers it shares.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "app/text.h"
#include "platform/sim/backend.h"
#include "platform/sim/hooks.h"
#include "platform/sim/machine.h"

namespace sim {
namespace {

struct Installed {
  Machine* machine;
  std::unique_ptr<backend::State> state;
};
std::vector<Installed>& Stack() {
  static std::vector<Installed> stack;
  return stack;
}

LeakHook& Leaks() {
  static LeakHook hook;
  return hook;
}

// What the run still holds, one text each.
std::vector<std::string> Unreleased(const backend::State& state) {
  std::vector<std::string> out;
  for (const auto& [handle, resource] : state.ledger) {
    out.push_back(resource.kind + " opened by " + resource.opened_by + " was never closed");
  }
  if (state.redirection_disabled) {
    out.push_back(
        "WOW64 file-system redirection disabled by Wow64DisableWow64FsRedirection was never "
        "reverted");
  }
  return out;
}

}  // namespace

void AssignDevinsts(Machine& machine) {
  for (size_t i = 0; i < machine.devices.size(); ++i) {
    Device& device = machine.devices[i];
    if (!device.devinst_given && device.devinst == 0) device.devinst = static_cast<uint32_t>(i + 1);
  }
}

MachineScope::MachineScope(Machine& machine) {
  AssignDevinsts(machine);
  Stack().push_back({&machine, std::make_unique<backend::State>()});
}

MachineScope::~MachineScope() {
  const std::vector<std::string> leaks = Unreleased(*Stack().back().state);
  Stack().pop_back();
  if (leaks.empty()) return;
  if (Leaks()) {
    Leaks()(leaks);
    return;
  }
  for (const std::string& leak : leaks) std::fprintf(stderr, "sim: %s\n", leak.c_str());
}

LeakHook SetLeakHook(LeakHook hook) { return std::exchange(Leaks(), std::move(hook)); }

Machine& CurrentMachine() {
  if (Stack().empty()) throw std::logic_error("no simulated machine is installed");
  return *Stack().back().machine;
}

namespace backend {

State& CurrentState() {
  if (Stack().empty()) throw std::logic_error("no simulated machine is installed");
  return *Stack().back().state;
}

State* InstalledState() { return Stack().empty() ? nullptr : Stack().back().state.get(); }

std::string OpenedBy(std::string_view call, std::u16string_view argument) {
  return std::string(call) + "(" + text::ToUtf8(argument) + ")";
}

const Fault* FindFault(std::string_view call, std::u16string_view text) {
  for (Fault& fault : CurrentMachine().faults) {
    if (fault.call != call || !ContainsNoCase(text, fault.match)) continue;
    if (fault.times) {
      if (*fault.times == 0) continue;
      --*fault.times;
    }
    return &fault;
  }
  return nullptr;
}

char16_t Upcase(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - 0x20;
  if (c < 0xE0) return c;
  if (c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1 letters
  if (c == 0xFF) return 0x178;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;  // Greek
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;                // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

std::u16string Upcase(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = Upcase(c);
  return out;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upcase(a[i]) != Upcase(b[i])) return false;
  }
  return true;
}

bool ContainsNoCase(std::u16string_view text, std::u16string_view part) {
  return Upcase(text).find(Upcase(part)) != std::u16string::npos;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool NtfsLess(std::u16string_view a, std::u16string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const char16_t upper_a = Upcase(a[i]), upper_b = Upcase(b[i]);
    if (upper_a != upper_b) return upper_a < upper_b;
  }
  return a.size() < b.size();
}

namespace {
bool Match(std::u16string_view p, std::u16string_view n) {
  // Iterative matcher with backtracking to the last star.
  size_t pi = 0, ni = 0, star = std::u16string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == u'?' || Upcase(p[pi]) == Upcase(n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == u'*') {
      star = pi++;
      mark = ni;
    } else if (star != std::u16string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}
}  // namespace

bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*.*") return true;
  return Match(pattern, name);
}

std::u16string_view View(const char16_t* s) {
  return s == nullptr ? std::u16string_view() : std::u16string_view(s);
}

}  // namespace backend
}  // namespace sim
