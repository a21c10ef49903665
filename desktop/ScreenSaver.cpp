#include "desktop/ScreenSaver.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#elif defined(QUIVREL_HAVE_DBUS)
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <limits>
#include <optional>
#endif

#if defined(_WIN32)

struct ScreenSaverInhibitor::State {
    bool wanted = false;
    bool held = false;
};

namespace {

void Ask(const std::shared_ptr<ScreenSaverInhibitor::State>& state)
{
    // ES_CONTINUOUS makes the request last until the thread changes its state again.
    state->held = SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) != 0;
}

void GiveBack(ScreenSaverInhibitor::State& state)
{
    if (state.held)
        SetThreadExecutionState(ES_CONTINUOUS);
    state.held = false;
}

bool IsHeld(const ScreenSaverInhibitor::State& state)
{
    return state.held;
}

bool IsPending(const ScreenSaverInhibitor::State&)
{
    return false;
}

void Deliver(int) { }

} // namespace

#elif defined(QUIVREL_HAVE_DBUS)

namespace {

// Debug output is off unless QT_LOGGING_RULES="quivrel.screensaver.debug=true".
Q_LOGGING_CATEGORY(lcScreenSaver, "quivrel.screensaver", QtInfoMsg)

enum class Service { Portal, ScreenSaver };

// What a granted inhibition is given back by: the portal's request object, or the screen
// saver's cookie.
struct Hold {
    Service service;
    QDBusObjectPath request;
    std::uint32_t cookie = 0;
};

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
constexpr std::uint32_t kInhibitIdle = 8; // the portal's flag for "the session going idle"

// A desktop without either service is normal; say so once, for whoever turns debug output on.
void ReportOnce(const QString& why)
{
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    qCDebug(lcScreenSaver).noquote() << "The screen may blank during a drill:" << why;
}

QDBusMessage InhibitCall(Service service)
{
    const QString reason = QStringLiteral("Archery drill running");
    if (service == Service::Portal) {
        QDBusMessage call = QDBusMessage::createMethodCall(kPortalService,
            QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
        // No parent window: the portal then asks nobody and applies it to the session.
        call.setArguments({ QString(), QVariant::fromValue(kInhibitIdle),
            QVariantMap { { QStringLiteral("reason"), reason } } });
        return call;
    }
    QDBusMessage call
        = QDBusMessage::createMethodCall(kScreenSaverService, QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
    call.setArguments({ QStringLiteral("Quivrel"), reason });
    return call;
}

std::optional<Hold> Granted(Service service, const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (service == Service::ScreenSaver)
            ReportOnce(reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
        return std::nullopt;
    }
    const QString expected = service == Service::Portal ? QStringLiteral("o") : QStringLiteral("u");
    if (reply.signature() != expected) {
        ReportOnce(QStringLiteral("Inhibit answered with signature '%1'").arg(reply.signature()));
        return std::nullopt;
    }
    const QVariant answer = reply.arguments().constFirst();
    if (service == Service::Portal)
        return Hold { service, answer.value<QDBusObjectPath>(), 0 };
    return Hold { service, {}, answer.toUInt() };
}

bool gGaveBack = false; // a give-back went to the bus; see DeliverReleases

// Fire and forget: a service that has gone away has dropped the inhibition with it.
void Send(const Hold& hold)
{
    gGaveBack = true;
    QDBusMessage call = hold.service == Service::Portal
        ? QDBusMessage::createMethodCall(kPortalService, hold.request.path(),
            QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close"))
        : QDBusMessage::createMethodCall(kScreenSaverService, QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
    if (hold.service == Service::ScreenSaver)
        call.setArguments({ QVariant::fromValue(quint32 { hold.cookie }) });
    QDBusConnection::sessionBus().send(call);
}

} // namespace

struct ScreenSaverInhibitor::State {
    bool wanted = false; // between Acquire and Release
    bool asking = false; // a request is on its way
    std::optional<Hold> hold;
};

namespace {

void Ask(const std::shared_ptr<ScreenSaverInhibitor::State>& state, Service service = Service::Portal)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        ReportOnce(bus.lastError().message());
        return;
    }
    state->asking = true;
    // No timeout: an answer that came after one would grant a hold that nobody gives back.
    // The watcher belongs to the application, not to the inhibitor, so that the answer is seen
    // even after the inhibitor has gone.
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(InhibitCall(service), std::numeric_limits<int>::max()), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [state, service](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            state->asking = false;
            const std::optional<Hold> granted = Granted(service, call->reply());
            if (!granted) {
                if (service == Service::Portal && state->wanted)
                    Ask(state, Service::ScreenSaver);
            } else if (state->wanted) {
                state->hold = granted;
            } else {
                Send(*granted); // released while the answer was on its way
            }
        });
}

void GiveBack(ScreenSaverInhibitor::State& state)
{
    if (state.hold)
        Send(*state.hold);
    state.hold.reset();
}

bool IsHeld(const ScreenSaverInhibitor::State& state)
{
    return state.hold.has_value();
}

bool IsPending(const ScreenSaverInhibitor::State& state)
{
    return state.asking;
}

void Deliver(int timeoutMs)
{
    if (!gGaveBack)
        return;
    // Qt sends a connection's messages in the order they were made, so once the bus daemon has
    // answered this, the give-backs before it have left.
    const QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"),
        QStringLiteral("Ping"));
    QDBusConnection::sessionBus().call(ping, QDBus::Block, timeoutMs);
}

} // namespace

#else

struct ScreenSaverInhibitor::State {
    bool wanted = false;
};

namespace {

void Ask(const std::shared_ptr<ScreenSaverInhibitor::State>&) { }
void GiveBack(ScreenSaverInhibitor::State&) { }
bool IsHeld(const ScreenSaverInhibitor::State&)
{
    return false;
}
bool IsPending(const ScreenSaverInhibitor::State&)
{
    return false;
}

void Deliver(int) { }

} // namespace

#endif

ScreenSaverInhibitor::ScreenSaverInhibitor()
    : fState(std::make_shared<State>())
{
}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    Release();
}

void ScreenSaverInhibitor::Acquire() noexcept
{
    fState->wanted = true;
    if (IsHeld(*fState) || IsPending(*fState))
        return;
    Ask(fState);
}

void ScreenSaverInhibitor::Release() noexcept
{
    fState->wanted = false;
    GiveBack(*fState);
}

bool ScreenSaverInhibitor::Held() const noexcept
{
    return IsHeld(*fState);
}

bool ScreenSaverInhibitor::Pending() const noexcept
{
    return IsPending(*fState);
}

void ScreenSaverInhibitor::DeliverReleases(int timeoutMs) noexcept
{
    Deliver(timeoutMs);
}
