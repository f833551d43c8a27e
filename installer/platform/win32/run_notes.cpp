// Run notes feed the simulated machine's journal; on Windows they have nowhere to go.
#include "platform/port.h"

namespace port {

void NoteStep(RunStep) {}

void NoteInfFile(std::u16string_view, InfVerdict, std::u16string_view) {}

}  // namespace port
