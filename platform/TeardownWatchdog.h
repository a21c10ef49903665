#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// Bounds a teardown that may hang: if the object is not destroyed within limitMs of its making,
// a thread of its own ends the process with exitCode. Made just before the teardown starts and
// destroyed just after it returns, so static destructors and atexit handlers run whenever the
// teardown does return. By then the windows are gone, every form has had its destroy handler,
// and the compositor, the sound server and the session bus let go of all a client held when
// its connection closes; what must reach the bus first has to be sent before.
class TeardownWatchdog {
public:
    TeardownWatchdog(int exitCode, int limitMs);
    ~TeardownWatchdog(); // the teardown returned in time: nothing happens
    TeardownWatchdog(const TeardownWatchdog&) = delete;
    TeardownWatchdog& operator=(const TeardownWatchdog&) = delete;

private:
    std::mutex fMutex;
    std::condition_variable fReturned;
    bool fDone = false;
    std::thread fThread; // last: it starts once the members above exist
};
