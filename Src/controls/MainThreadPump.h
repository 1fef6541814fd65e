#pragma once
// Runs the main thread's queue of calls from Qt's event loop. A worker that
// queues a call wakes the loop through an eventfd rather than a Qt event: no
// data crosses threads inside Qt, whose locks ThreadSanitizer cannot see.

#include <QSocketNotifier>

namespace rvn {

class TMainThreadPump {
  public:
    // Makes the calling thread the main thread; a QCoreApplication must exist.
    TMainThreadPump();
    ~TMainThreadPump();
    TMainThreadPump(const TMainThreadPump&) = delete;
    TMainThreadPump& operator=(const TMainThreadPump&) = delete;

  private:
    int wakeFd_;
    QSocketNotifier notifier_;
};

} // namespace rvn
