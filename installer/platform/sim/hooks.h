// Where the sim backend sends what the program writes: standard output and debugger output.
// The front end and the tests set these; the defaults write standard output to the process's
// stdout and keep debugger output only in the journal.
#pragma once

#include <functional>
#include <string_view>

namespace sim {

using OutputSink = std::function<void(std::string_view utf8)>;
using DebugHook = std::function<void(std::u16string_view text)>;

// Returns the sink that was set before.
OutputSink SetStandardOutputSink(OutputSink sink);
DebugHook SetDebugOutputHook(DebugHook hook);

}  // namespace sim
