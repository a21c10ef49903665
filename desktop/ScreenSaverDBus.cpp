// Systems with a session bus: the desktop portal's idle inhibition, else the screen saver
// service's. The proxies are generated from the interfaces in dbus/.
#include "desktop/ScreenSaver.h"

#include "portal_inhibit.h"
#include "portal_request.h"
#include "screensaver.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <limits>
#include <optional>

namespace {

// Debug output is off unless QT_LOGGING_RULES="quivrel.screensaver.debug=true".
Q_LOGGING_CATEGORY(lcScreenSaver, "quivrel.screensaver", QtInfoMsg)

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kReason = QStringLiteral("Archery drill running");
constexpr uint kInhibitIdle = 8; // the portal's flag for "the session going idle"
constexpr uint kGranted = 0; // the portal's response for a request it carried out
// How long the portal's outcome is waited for before the screen saver is asked. A portal that
// answers at all answers within a few round trips: with no parent window it shows no dialog and
// waits for nobody, and even one that D-Bus has to start first answers within a fraction of
// a second. A screen blanks after a minute of idle at the shortest a desktop offers, so 2 s
// without a hold cost nothing, while a portal that never answers no longer leaves the screen to
// blank for the whole drill.
constexpr int kPortalWait = 2000;
// No timeout on a request: an answer that came after one would grant a hold that nobody gives
// back.
constexpr int kNoTimeout = std::numeric_limits<int>::max();

// A desktop without either service is normal; say so once, for whoever turns debug output on.
void ReportOnce(const QString& why)
{
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    qCDebug(lcScreenSaver).noquote() << "The screen may blank during a drill:" << why;
}

// The two services' proxies, made once and kept by the application: each watches its
// service's owner on the bus, which takes a round trip to the bus daemon to set up, and the
// requests that follow share that watch.
template <class Proxy> Proxy& Service(const QString& service, const QString& path)
{
    static QPointer<Proxy> proxy;
    if (!proxy) {
        proxy = new Proxy(service, path, QDBusConnection::sessionBus(), QCoreApplication::instance());
        proxy->setTimeout(kNoTimeout);
    }
    return *proxy;
}

OrgFreedesktopPortalInhibitInterface& Portal()
{
    return Service<OrgFreedesktopPortalInhibitInterface>(kPortalService, kPortalPath);
}

OrgFreedesktopScreenSaverInterface& ScreenSaver()
{
    return Service<OrgFreedesktopScreenSaverInterface>(kScreenSaverService, kScreenSaverPath);
}

// A granted inhibition: the portal's request, which closing ends, or the screen saver's cookie.
struct Hold {
    QString request; // empty for the screen saver's
    uint cookie = 0;
    QString holder; // the unique bus name of the service that granted it; empty if not known
};

bool gGaveBack = false; // a give-back went to the bus; see DeliverReleases

// Fire and forget: a service that has gone away has dropped the inhibition with it.
void GiveBack(const Hold& hold)
{
    gGaveBack = true;
    if (hold.request.isEmpty())
        ScreenSaver().UnInhibit(hold.cookie);
    else
        OrgFreedesktopPortalRequestInterface(kPortalService, hold.request, QDBusConnection::sessionBus())
            .Close();
}

// The object path of the request that a call with this token makes: the portal builds it from
// the caller's unique name (":1.42" becomes "1_42") and the token, so it is known before the
// call, and its Response can be listened for before it can come.
QString RequestPath(const QDBusConnection& bus, const QString& token)
{
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    return kPortalPath + QStringLiteral("/request/") + sender + u'/' + token;
}

} // namespace

namespace {
class PortalRequest;
}

struct ScreenSaverInhibitor::State {
    bool wanted = false; // between Acquire and Release
    bool askingScreenSaver = false; // the screen saver's answer is on its way
    QPointer<PortalRequest> portal; // asked, and neither answered nor closed yet
    std::optional<Hold> hold;
    // The owners of both services, watched from the first Acquire on: a service that leaves the
    // bus takes its hold with it.
    std::unique_ptr<QDBusServiceWatcher> owners;
};

namespace {

using State = ScreenSaverInhibitor::State;

void AskScreenSaver(const std::shared_ptr<State>& state);

// What a request brought: kept while the hold is wanted and nothing else holds, given back at
// once otherwise (a portal that granted after its wait, when the screen saver already holds).
void Granted(State& state, const Hold& hold)
{
    if (state.wanted && !state.hold)
        state.hold = hold;
    else
        GiveBack(hold);
}

// One request to the portal, from the call to its outcome. It belongs to the application, not
// to the inhibitor, so that an outcome that comes after the inhibitor has gone is still seen.
//
// The outcome is waited for kPortalWait at most; then the request counts as not granted and the
// screen saver is asked, while the request is still followed. A portal that never tells the
// outcome is not rare: xdg-desktop-portal 1.16 returns the handle and then stays silent when its
// permission store leaves no flag to inhibit.
class PortalRequest : public QObject {
public:
    PortalRequest(std::shared_ptr<State> state, const QDBusConnection& bus)
        : QObject(QCoreApplication::instance())
        , fState(std::move(state))
        , fBus(bus)
    {
        OrgFreedesktopPortalInhibitInterface& portal = Portal(); // first: its watch serves the request's
        static uint tokens = 0;
        const QString token = QStringLiteral("quivrel%1").arg(++tokens);
        Follow(RequestPath(fBus, token));
        const QVariantMap options { { QStringLiteral("handle_token"), token },
            { QStringLiteral("reason"), kReason } };
        // The portal that returns the handle may leave the bus before it tells the outcome. This
        // watch is on the bus before the call, so its leaving is always heard.
        auto* owner
            = new QDBusServiceWatcher(kPortalService, fBus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, &PortalRequest::OwnerChanged);
        // No parent window: the portal then asks nobody and applies it to the session.
        auto* call = new QDBusPendingCallWatcher(portal.Inhibit(QString(), kInhibitIdle, options), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, &PortalRequest::Replied);
        fWait.setSingleShot(true);
        connect(&fWait, &QTimer::timeout, this, &PortalRequest::WaitedLongEnough);
        fWait.start(kPortalWait);
    }

    // Still within the wait for the outcome.
    bool Waiting() const { return fWait.isActive(); }

    // The hold is no longer wanted, or a fresh request takes this one's place: the request is
    // closed, and whatever it grants later goes back at once.
    void Close()
    {
        fWait.stop();
        fClosed = true;
        if (fRequest)
            GiveBack(Hold { fRequest->path(), 0 });
        if (fHandled)
            deleteLater(); // the request is known by its handle, and closing it ends it
    }

private:
    bool Current() const { return fState->portal == this; }

    // Listens for the outcome of the request at path; the match reaches the bus before any call
    // made after it.
    void Follow(const QString& path)
    {
        fRequest = std::make_unique<OrgFreedesktopPortalRequestInterface>(kPortalService, path, fBus);
        connect(
            fRequest.get(), &OrgFreedesktopPortalRequestInterface::Response, this, &PortalRequest::Responded);
    }

    // Not granted, or not in time: the screen saver is asked, if the hold is still wanted.
    void AskInstead()
    {
        if (fState->wanted && !fState->hold && !fState->askingScreenSaver)
            AskScreenSaver(fState);
    }

    void Replied(QDBusPendingCallWatcher* call)
    {
        const QDBusPendingReply<QDBusObjectPath> handle = *call;
        fHandled = true;
        if (!handle.isError())
            fAnswerer = handle.reply().service();
        if (!fRequest)
            return; // the outcome came first
        if (handle.isError()) {
            // No portal, or one without this interface.
            fRequest.reset();
            const bool waiting = Waiting();
            fWait.stop();
            if (Current()) {
                fState->portal = nullptr;
                if (waiting)
                    AskInstead();
            }
            deleteLater();
        } else if (handle.value().path() != fRequest->path()) {
            // A portal older than the tokens names its own request: follow that one.
            Follow(handle.value().path());
            if (fClosed) {
                GiveBack(Hold { fRequest->path(), 0 });
                deleteLater();
            }
        } else if (fClosed) {
            deleteLater();
        }
    }

    void Responded(uint response, const QVariantMap&)
    {
        const QString request = fRequest->path();
        fRequest.reset(); // one outcome per request
        const bool waiting = Waiting();
        fWait.stop();
        if (!fClosed) { // else Close gave the request back already, whatever the outcome
            if (Current())
                fState->portal = nullptr;
            if (response == kGranted)
                Granted(*fState, Hold { request, 0, fAnswerer });
            else if (waiting)
                AskInstead(); // refused, or cancelled by the user
        }
        deleteLater();
    }

    // The portal that returned the handle has left the bus before it told the outcome: that
    // outcome will not come, and nothing it granted outlives it. Taken as a refusal.
    void OwnerChanged(const QString&, const QString& oldOwner, const QString&)
    {
        if (!fRequest || fAnswerer.isEmpty() || oldOwner != fAnswerer)
            return;
        qCDebug(lcScreenSaver) << "The portal has left the bus before its outcome";
        fRequest.reset();
        const bool waiting = Waiting();
        fWait.stop();
        if (!fClosed && Current()) {
            fState->portal = nullptr;
            if (waiting)
                AskInstead(); // else the screen saver was asked when the wait ended
        }
        deleteLater();
    }

    void WaitedLongEnough()
    {
        qCDebug(lcScreenSaver) << "The portal has not answered in time; asking the screen saver";
        AskInstead();
    }

    std::shared_ptr<State> fState;
    QDBusConnection fBus;
    std::unique_ptr<OrgFreedesktopPortalRequestInterface> fRequest;
    QTimer fWait;
    QString fAnswerer; // the unique name of the portal that returned the handle
    bool fHandled = false; // the call returned, with the handle or an error
    bool fClosed = false;
};

void AskPortal(const std::shared_ptr<State>& state, const QDBusConnection& bus)
{
    if (state->portal)
        state->portal->Close();
    state->portal = new PortalRequest(state, bus);
}

void AskScreenSaver(const std::shared_ptr<State>& state)
{
    state->askingScreenSaver = true;
    // The watcher belongs to the application, like a portal request.
    auto* call = new QDBusPendingCallWatcher(
        ScreenSaver().Inhibit(QStringLiteral("Quivrel"), kReason), QCoreApplication::instance());
    QObject::connect(
        call, &QDBusPendingCallWatcher::finished, call, [state](QDBusPendingCallWatcher* answer) {
            answer->deleteLater();
            state->askingScreenSaver = false;
            const QDBusPendingReply<uint> cookie = *answer;
            if (cookie.isError())
                ReportOnce(cookie.error().name() + QStringLiteral(": ") + cookie.error().message());
            else
                Granted(*state, Hold { QString(), cookie.value(), answer->reply().service() });
        });
}

// A service that has left the bus has dropped what it granted: the hold no longer counts, and
// as it is still wanted (a hold is kept only then) the other service is asked: the screen saver
// when the portal left, the portal first, as at Acquire, when the screen saver did.
void OwnerChanged(const std::shared_ptr<State>& state, const QString& service, const QString& oldOwner)
{
    if (!state->hold || oldOwner.isEmpty())
        return;
    const bool byPortal = !state->hold->request.isEmpty();
    if (service != (byPortal ? kPortalService : kScreenSaverService))
        return;
    if (!state->hold->holder.isEmpty() && state->hold->holder != oldOwner)
        return;
    qCDebug(lcScreenSaver) << "The service that held the screen has left the bus:" << service;
    state->hold.reset();
    if (!state->wanted)
        return;
    if (byPortal) {
        if (!state->askingScreenSaver)
            AskScreenSaver(state);
    } else {
        AskPortal(state, QDBusConnection::sessionBus());
    }
}

// Watches who owns the services from before the first request: the leaving of one that has
// answered always comes after its answer.
void WatchOwners(const std::shared_ptr<State>& state, const QDBusConnection& bus)
{
    if (state->owners)
        return;
    state->owners = std::make_unique<QDBusServiceWatcher>(
        kPortalService, bus, QDBusServiceWatcher::WatchForOwnerChange);
    state->owners->addWatchedService(kScreenSaverService);
    const std::weak_ptr<State> weak = state;
    QObject::connect(state->owners.get(), &QDBusServiceWatcher::serviceOwnerChanged, state->owners.get(),
        [weak](const QString& service, const QString& oldOwner, const QString&) {
            if (const std::shared_ptr<State> state = weak.lock())
                OwnerChanged(state, service, oldOwner);
        });
}

} // namespace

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
    if (Held() || Pending())
        return;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        WatchOwners(fState, bus);
        AskPortal(fState, bus);
    } else {
        ReportOnce(bus.lastError().message());
    }
}

void ScreenSaverInhibitor::Release() noexcept
{
    fState->wanted = false;
    if (fState->portal)
        fState->portal->Close();
    fState->portal = nullptr;
    if (fState->hold)
        GiveBack(*fState->hold);
    fState->hold.reset();
}

bool ScreenSaverInhibitor::Held() const noexcept
{
    return fState->hold.has_value();
}

bool ScreenSaverInhibitor::Pending() const noexcept
{
    return fState->askingScreenSaver || (fState->portal && fState->portal->Waiting());
}

void ScreenSaverInhibitor::DeliverReleases(int timeoutMs) noexcept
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
