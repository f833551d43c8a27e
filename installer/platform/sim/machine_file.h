// Machine files: the JSON form of a simulated machine, read before a run and written after it
// so that runs can be chained. Members that a file leaves out take the embedded sample
// machine's `system` values and empty lists; anything unknown or of the wrong type is an error.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/sim/machine.h"

namespace sim {

// One line: the file's name, the place in it (a JSON pointer, or the byte offset of a syntax
// error) and the problem.
class MachineFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `name` names the text in messages; relative mount folders are resolved against
// `base_folder` (the current folder when empty).
Machine ParseMachine(std::string_view json, const std::string& name,
                     const std::string& base_folder = "");
Machine ReadMachineFile(const std::string& path);

std::string SerializeMachine(const Machine& machine);
// Throws MachineFileError when the file cannot be written.
void WriteMachineFile(const Machine& machine, const std::string& path);

std::string SerializeJournal(const Journal& journal);

// The machine built into the program (examples/sample-machine.json).
std::string_view SampleMachineJson();
Machine SampleMachine();

}  // namespace sim
