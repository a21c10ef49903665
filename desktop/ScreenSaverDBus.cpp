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
#include <QLoggingCategory>
#include <QPointer>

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

struct ScreenSaverInhibitor::State {
    bool wanted = false; // between Acquire and Release
    bool asking = false; // a request is on its way
    std::optional<Hold> hold;
};

namespace {

using State = ScreenSaverInhibitor::State;

void AskScreenSaver(const std::shared_ptr<State>& state);

// What a request brought: kept while the hold is wanted, given back at once when it is not.
void Granted(State& state, const Hold& hold)
{
    state.asking = false;
    if (state.wanted)
        state.hold = hold;
    else
        GiveBack(hold);
}

// Not held: the next service is asked, if there is one and the hold is still wanted.
void NotGranted(const std::shared_ptr<State>& state, bool askScreenSaver)
{
    state->asking = false;
    if (askScreenSaver && state->wanted)
        AskScreenSaver(state);
}

// One request to the portal, from the call to its outcome. It belongs to the application, not
// to the inhibitor, so that an outcome that comes after the inhibitor has gone is still seen.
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
        // No parent window: the portal then asks nobody and applies it to the session.
        auto* call = new QDBusPendingCallWatcher(portal.Inhibit(QString(), kInhibitIdle, options), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, &PortalRequest::Replied);
    }

private:
    // Listens for the outcome of the request at path; the match reaches the bus before any call
    // made after it.
    void Follow(const QString& path)
    {
        fRequest = std::make_unique<OrgFreedesktopPortalRequestInterface>(kPortalService, path, fBus);
        connect(
            fRequest.get(), &OrgFreedesktopPortalRequestInterface::Response, this, &PortalRequest::Responded);
    }

    void Replied(QDBusPendingCallWatcher* call)
    {
        const QDBusPendingReply<QDBusObjectPath> handle = *call;
        if (!fRequest)
            return; // the outcome came first
        if (handle.isError()) {
            // No portal, or one without this interface.
            NotGranted(fState, true);
            deleteLater();
        } else if (handle.value().path() != fRequest->path()) {
            // A portal older than the tokens names its own request: follow that one.
            Follow(handle.value().path());
        }
    }

    void Responded(uint response, const QVariantMap&)
    {
        const QString request = fRequest->path();
        fRequest.reset(); // one outcome per request
        if (response == kGranted)
            Granted(*fState, Hold { request, 0 });
        else
            NotGranted(fState, true); // refused, or cancelled by the user
        deleteLater();
    }

    std::shared_ptr<State> fState;
    QDBusConnection fBus;
    std::unique_ptr<OrgFreedesktopPortalRequestInterface> fRequest;
};

void AskPortal(const std::shared_ptr<State>& state, const QDBusConnection& bus)
{
    state->asking = true;
    new PortalRequest(state, bus);
}

void AskScreenSaver(const std::shared_ptr<State>& state)
{
    state->asking = true;
    // The watcher belongs to the application, like a portal request.
    auto* call = new QDBusPendingCallWatcher(
        ScreenSaver().Inhibit(QStringLiteral("Quivrel"), kReason), QCoreApplication::instance());
    QObject::connect(
        call, &QDBusPendingCallWatcher::finished, call, [state](QDBusPendingCallWatcher* answer) {
            answer->deleteLater();
            const QDBusPendingReply<uint> cookie = *answer;
            if (cookie.isError()) {
                ReportOnce(cookie.error().name() + QStringLiteral(": ") + cookie.error().message());
                NotGranted(state, false);
            } else {
                Granted(*state, Hold { QString(), cookie.value() });
            }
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
    if (fState->hold || fState->asking)
        return;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        AskPortal(fState, bus);
    else
        ReportOnce(bus.lastError().message());
}

void ScreenSaverInhibitor::Release() noexcept
{
    fState->wanted = false;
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
    return fState->asking;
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
