// Where the sim backend sends what the program writes: standard output and debugger output.
// The front end and the tests set these; the defaults write standard output to the process's
// stdout and keep debugger output only in the journal.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using OutputSink = std::function<void(std::string_view utf8)>;
using DebugHook = std::function<void(std::u16string_view text)>;

// Returns the sink that was set before.
OutputSink SetStandardOutputSink(OutputSink sink);
DebugHook SetDebugOutputHook(DebugHook hook);

// Called when a MachineScope ends while the run still holds something it had to give back: a
// handle not closed, a memory block not freed, WOW64 file-system redirection left disabled. One
// text per resource, naming its kind and the call that opened it. Without a hook the texts go
// to the process's standard error.
// Told of every call of the port that can fail, as the run makes it: its number (from 1), its
// name and its text argument. A fault sweep counts a run's calls with it.
using CallObserver =
    std::function<void(uint64_t number, std::string_view call, std::u16string_view text)>;
CallObserver SetCallObserver(CallObserver observer);

using LeakHook = std::function<void(const std::vector<std::string>& leaks)>;
LeakHook SetLeakHook(LeakHook hook);

}  // namespace sim
