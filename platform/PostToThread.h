// A call handed from a thread of our own (an output being opened, a cue decoded, a bus being
// connected) to the thread of a QObject, where it runs once that thread's event loop comes to it.
//
// Qt's event queue is not built with ThreadSanitizer, so the sanitizer cannot see that a posted
// call runs after everything the posting thread did before posting it, and would report a race on
// every capture. Under ThreadSanitizer the post tells it: the posting thread releases the call
// before handing it to Qt, the call acquires it before it runs (or before it is dropped, when
// the receiver has gone), and the copies Qt makes of it on the way are not recorded. Elsewhere
// these are no-ops.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define QUIVREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUIVREL_THREAD_SANITIZER 1
#endif
#endif

#ifdef QUIVREL_THREAD_SANITIZER
extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}
#endif

namespace HandOff {

inline void Release([[maybe_unused]] void* token) noexcept
{
#ifdef QUIVREL_THREAD_SANITIZER
    __tsan_release(token);
#endif
}

inline void Acquire([[maybe_unused]] void* token) noexcept
{
#ifdef QUIVREL_THREAD_SANITIZER
    __tsan_acquire(token);
#endif
}

// While it exists, what this thread reads and writes is not recorded.
class Unrecorded {
public:
    Unrecorded() noexcept
    {
#ifdef QUIVREL_THREAD_SANITIZER
        __tsan_ignore_thread_begin();
#endif
    }
    ~Unrecorded()
    {
#ifdef QUIVREL_THREAD_SANITIZER
        __tsan_ignore_thread_end();
#endif
    }
    Unrecorded(const Unrecorded&) = delete;
    Unrecorded& operator=(const Unrecorded&) = delete;
};

} // namespace HandOff

// Runs call on receiver's thread once its event loop comes to it; never if the receiver has gone
// by then. The caller must know that the receiver exists while this runs.
template <class F> void PostToThreadOf(QObject* receiver, F call)
{
    struct Arrived {
        void operator()(F* posted) const noexcept
        {
            HandOff::Acquire(posted);
            delete posted;
        }
    };
    // The call's own token is its address: it was built before the release.
    std::shared_ptr<F> posted(new F(std::move(call)), Arrived());
    HandOff::Release(posted.get());
    const HandOff::Unrecorded copying;
    QMetaObject::invokeMethod(
        receiver,
        [posted = std::move(posted)] {
            HandOff::Acquire(posted.get());
            (*posted)();
        },
        Qt::QueuedConnection);
}
