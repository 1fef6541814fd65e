#pragma once
// Priorities of worker threads, as the components name them. On Linux a
// thread's priority is its nice value; raising it needs a privilege that a
// desktop program does not have, so a raise that the system refuses leaves the
// thread at normal priority.

namespace rvn {

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The nice value that stands for a priority: 19 (idle) to -20 (time critical).
int NiceValueOf(TThreadPriority priority);

// Gives the calling thread that priority. Returns false when the system
// refused (the thread keeps the priority it had).
bool SetCurrentThreadPriority(TThreadPriority priority);

// Names the calling thread as debuggers and the system's tools show it; the
// system keeps at most 15 characters.
void SetCurrentThreadName(const char* name);

} // namespace rvn
