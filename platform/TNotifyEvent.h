// A bound handler that receives the sender of an event. An unassigned one is never called.
#pragma once

#include <functional>
#include <utility>

class TNotifyEvent {
public:
    TNotifyEvent() = default;

    template <class Receiver>
    TNotifyEvent(Receiver* receiver, void (Receiver::*method)(void* Sender))
        : fHandler([receiver, method](void* sender) { (receiver->*method)(sender); })
    {
    }

    explicit TNotifyEvent(std::function<void(void* Sender)> handler)
        : fHandler(std::move(handler))
    {
    }

    bool Assigned() const noexcept { return static_cast<bool>(fHandler); }

    void operator()(void* Sender) const
    {
        if (fHandler)
            fHandler(Sender);
    }

private:
    std::function<void(void*)> fHandler;
};
