// The C runtime: heap memory and standard output.
#include <cstdio>
#include <cstdlib>

#include "platform/port.h"

namespace port {

void MemoryDeleter::operator()(uint8_t* block) const { std::free(block); }

Memory AllocateMemory(size_t bytes) { return Memory(static_cast<uint8_t*>(std::malloc(bytes))); }

// The runtime's stdout in text mode (LF becomes CR LF in a file). A program of the graphical
// subsystem started without redirected output has nowhere to write; the bytes are then lost
// without an error, as the callers expect.
void WriteStandardOutput(std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

}  // namespace port
