#pragma once
// Runs the tasks of ravelin-convert through the encoder component, one after
// another, each in a conversion thread of its own, and reports their events.

#include "ConvertEvents.h"
#include "ConvertSettings.h"
#include "platform/StopSignals.h"

namespace rvn::convert {

// True when every task finished. A task whose files cannot be opened ends at
// once with its reason. The encoder's final event (task -1) is the last line.
// A signal that signals catch stops the tasks, as --stop-after does.
bool RunTasks(const TConvertSettings& settings, TEventPrinter& events, const TStopSignals& signals);

} // namespace rvn::convert
