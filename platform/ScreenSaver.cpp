#include "platform/ScreenSaver.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#elif defined(QUIVREL_HAVE_DBUS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLoggingCategory>
#include <QString>
#include <QVariant>
#endif

namespace {

#if defined(_WIN32)

bool Inhibit(std::uint32_t& /*cookie*/)
{
    // ES_CONTINUOUS makes the request last until the thread changes its state again.
    return SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) != 0;
}

void Uninhibit(std::uint32_t /*cookie*/)
{
    SetThreadExecutionState(ES_CONTINUOUS);
}

#elif defined(QUIVREL_HAVE_DBUS)

// Debug output is off unless QT_LOGGING_RULES="quivrel.screensaver.debug=true".
Q_LOGGING_CATEGORY(lcScreenSaver, "quivrel.screensaver", QtInfoMsg)

// Both calls block the UI thread (at Start and at Stop): a hung bus or service must not freeze
// the window for D-Bus's default 25 s.
constexpr int kCallTimeoutMs = 500;

QDBusMessage CallScreenSaver(const QString& method, const QList<QVariant>& arguments)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QDBusMessage::createError(bus.lastError());
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
        QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
        method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, kCallTimeoutMs);
}

// A desktop without the service is normal; say so once, for whoever turns debug output on.
void ReportOnce(const QString& why)
{
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    qCDebug(lcScreenSaver).noquote() << "The screen may blank during a drill:" << why;
}

bool Inhibit(std::uint32_t& cookie)
{
    const QDBusMessage reply = CallScreenSaver(
        QStringLiteral("Inhibit"), { QStringLiteral("Quivrel"), QStringLiteral("Archery drill running") });
    if (reply.type() != QDBusMessage::ReplyMessage) {
        ReportOnce(reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
        return false;
    }
    if (reply.signature() != QLatin1String("u")) {
        ReportOnce(QStringLiteral("Inhibit answered with signature '%1'").arg(reply.signature()));
        return false;
    }
    cookie = reply.arguments().constFirst().toUInt();
    return true;
}

void Uninhibit(std::uint32_t cookie)
{
    // Failure needs no handling: a service that has gone away has dropped the inhibition with it.
    CallScreenSaver(QStringLiteral("UnInhibit"), { QVariant::fromValue(quint32 { cookie }) });
}

#else

bool Inhibit(std::uint32_t& /*cookie*/)
{
    return false;
}

void Uninhibit(std::uint32_t /*cookie*/) { }

#endif

} // namespace

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    Release();
}

void ScreenSaverInhibitor::Acquire() noexcept
{
    if (fHeld)
        return;
    fHeld = Inhibit(fCookie);
}

void ScreenSaverInhibitor::Release() noexcept
{
    if (!fHeld)
        return;
    fHeld = false;
    Uninhibit(fCookie);
    fCookie = 0;
}
