/*
 * Passes changes of a critical flag on to the power backend as inhibit and release calls.
 */
#include "engine/SystemCriticalApp.h"

#include "platform/Power.h"

namespace rvn {

// A virtual call made from here reaches this class's own UpdateExecutionState, never an override.
TSystemCritical::~TSystemCritical() {
    SetIsCritical(false);
}

void TSystemCritical::SetIsCritical(bool value) {
    if (value == isCritical_) return;
    // Stored first, because UpdateExecutionState reads the flag to choose its call.
    isCritical_ = value;
    UpdateExecutionState();
}

void TSystemCritical::UpdateExecutionState() {
    if (isCritical_)
        PowerBackend().Inhibit();
    else
        PowerBackend().ReleaseInhibit();
}

TSystemCritical& SystemCritical() {
    static TSystemCritical instance;
    return instance;
}

} // namespace rvn
