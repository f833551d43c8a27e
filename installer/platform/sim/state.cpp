// The installed machine, the per-run state of the backend and the faults a run asks for.
#include "platform/sim/state.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/sim/hooks.h"
#include "platform/sim/machine.h"
#include "platform/sim/names.h"
#include "text/text.h"

namespace sim {
namespace {

// Each thread keeps a stack of installed machines, each paired with the state of its run, and
// CurrentMachine and CurrentState read the top entry. A MachineScope pushes an entry and its
// destructor pops it, reporting what the run never gave back. The machine is only pointed to, so
// it must outlive its scope. Faults are chosen by call number in CountCall or by text in
// FindFault, and both journal the refusal.
struct Installed {
  Machine* machine;
  std::unique_ptr<backend::State> state;
};
std::vector<Installed>& Stack() {
  thread_local std::vector<Installed> stack;  // each thread runs its own machines (the fleet)
  return stack;
}

LeakHook& Leaks() {
  thread_local LeakHook hook;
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
    // A device without a number gets its position plus one, so the third gets 3; a zero marked as
    // given stays.
    if (!device.devinst_given && device.devinst == 0) device.devinst = static_cast<uint32_t>(i + 1);
  }
}

MachineScope::MachineScope(Machine& machine) {
  AssignDevinsts(machine);
  Stack().push_back({&machine, std::make_unique<backend::State>()});
}

MachineScope::~MachineScope() {
  // The texts are built before the pop destroys the state. The hook runs after it, so it sees the
  // outer machine, if there is one.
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

namespace {
CallObserver& Observer() {
  thread_local CallObserver observer;
  return observer;
}
}  // namespace

CallObserver SetCallObserver(CallObserver observer) {
  return std::exchange(Observer(), std::move(observer));
}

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
    // Faults with a call number are left to CountCall. One with times = 2 refuses two matching
    // calls; at zero it is passed over and later faults can still match.
    if (fault.nth || fault.call != call || !ContainsNoCase(text, fault.match)) continue;
    if (fault.times) {
      if (*fault.times == 0) continue;
      --*fault.times;
    }
    JournalRefusal(fault, call, text);
    return &fault;
  }
  return nullptr;
}

void JournalRefusal(const Fault& fault, std::string_view call, std::u16string_view text) {
  Journal& journal = CurrentMachine().journal;
  journal.refused_calls.push_back({std::string(call), std::u16string(text),
                                   fault.exit_code ? 0 : fault.error, fault.exit_code,
                                   journal.step});
}

const Fault* CountCall(std::string_view call, std::u16string_view text) {
  const uint64_t number = ++CurrentState().calls;
  if (Observer()) Observer()(number, call, text);
  for (const Fault& fault : CurrentMachine().faults) {
    // The number counts all calls of the run, not those of one name: nth = 5 for "CreateProcessW"
    // fires only if the fifth counted call is that one.
    if (fault.nth == number && (fault.call == "any" || fault.call == call)) {
      JournalRefusal(fault, call, text);
      return &fault;
    }
  }
  return nullptr;
}

}  // namespace backend
}  // namespace sim
