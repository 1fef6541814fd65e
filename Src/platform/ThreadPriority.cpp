/*
 * Maps the priority enum to Linux nice values and applies them, or a name, to the calling thread
 * only.
 */
#include "platform/ThreadPriority.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace rvn {

int NiceValueOf(TThreadPriority priority) {
    switch (priority) {
    case TThreadPriority::tpIdle:
        return 19;
    case TThreadPriority::tpLowest:
        return 10;
    case TThreadPriority::tpLower:
        return 5;
    case TThreadPriority::tpNormal:
        return 0;
    case TThreadPriority::tpHigher:
        return -5;
    case TThreadPriority::tpHighest:
        return -10;
    case TThreadPriority::tpTimeCritical:
        return -20;
    }
    // Reached only by a value outside the enumerators, such as a cast integer, which then counts
    // as normal priority.
    return 0;
}

bool SetCurrentThreadPriority(TThreadPriority priority) {
    // PRIO_PROCESS with a thread id sets the nice value of that thread alone.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), NiceValueOf(priority)) == 0;
}

// The name has to be null-terminated; the result of the call is not passed on.
void SetCurrentThreadName(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

} // namespace rvn
