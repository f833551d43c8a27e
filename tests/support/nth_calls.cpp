/*
 * Records the calls made during a run and builds faults from call numbers, so a test can observe
 * one run and refuse a chosen call in the next.
 */
#include "support/nth_calls.h"

#include "platform/sim/hooks.h"

std::vector<NumberedCall> ObserveCalls(const std::function<void()>& run) {
  std::vector<NumberedCall> seen;
  sim::CallObserver previous =
      sim::SetCallObserver([&](uint64_t number, std::string_view call, std::u16string_view text) {
        seen.push_back({number, std::string(call), std::u16string(text)});
      });
  run();
  // The observer holds a reference to the local list, so it must go before the return.
  sim::SetCallObserver(std::move(previous));
  return seen;
}

std::vector<uint64_t> NumbersOf(const std::vector<NumberedCall>& calls, std::string_view call) {
  std::vector<uint64_t> numbers;
  for (const NumberedCall& seen : calls)
    if (seen.call == call) numbers.push_back(seen.number);
  return numbers;
}

sim::Fault NthCallFault(uint64_t n, uint32_t error) {
  sim::Fault fault;
  fault.call = "any";
  fault.nth = n;
  fault.error = error;
  return fault;
}
