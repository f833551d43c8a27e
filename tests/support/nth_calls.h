// The calls a run makes, numbered as the simulated machine counts them, and the fault that
// refuses one of them: a test finds the call it wants to fail by its name and its place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/machine.h"

struct NumberedCall {
  uint64_t number;
  std::string call;
  std::u16string text;
};

// Runs `run` (which installs a machine and calls the installer) and returns the calls it made.
std::vector<NumberedCall> ObserveCalls(const std::function<void()>& run);

// The numbers of the calls named `call`, in order.
std::vector<uint64_t> NumbersOf(const std::vector<NumberedCall>& calls, std::string_view call);

// A fault that refuses the run's Nth call, whatever it is, with `error`.
sim::Fault NthCallFault(uint64_t n, uint32_t error);
