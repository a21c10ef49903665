// Systems with a session bus: the remote as an MPRIS player, through adaptors generated from the
// interfaces in dbus/.
#include "desktop/MediaRemote.h"
#include "desktop/MprisPlayer.h"

#include "mpris_player.h"
#include "mpris_root.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <atomic>

namespace {

// Debug output is off unless QT_LOGGING_RULES="quivrel.mediaremote.debug=true".
Q_LOGGING_CATEGORY(lcRemote, "quivrel.mediaremote", QtInfoMsg)

const QString kName = QStringLiteral("org.mpris.MediaPlayer2.quivrel");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// The drill is the one "track"; its title is the status line.
const QString kTrackId = QStringLiteral("/org/quivrel/Quivrel/Drill");

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
constexpr uint kDoNotQueue = 4; // RequestName's flag: fail at once rather than wait in line
constexpr uint kPrimaryOwner = 1;
constexpr uint kAlreadyOwner = 4;

std::atomic<int> gConnecting { 0 }; // connecting threads not yet returned

// The icon a media widget or a phone shows beside the title: the installed theme image, found
// beside the program (lib/quivrel/Quivrel and share/icons under one prefix) or where the
// desktop looks for data; without one the metadata leaves it out.
QString FindArtUrl(const QString& desktopEntry)
{
    const QString image
        = QStringLiteral("icons/hicolor/256x256/apps/") + desktopEntry + QStringLiteral(".png");
    QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/../../share/") + image;
    if (!QFileInfo(file).isFile())
        file = QStandardPaths::locate(QStandardPaths::GenericDataLocation, image);
    if (file.isEmpty())
        return {};
    return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(file).absoluteFilePath())).toString();
}

QDBusMessage BusCall(const QString& method, const QString& name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, method);
    call << name;
    return call;
}

} // namespace

MprisPlayer::MprisPlayer(QWidget* window, MediaRemote::PressHandler onPress)
    : fWindow(window)
    , fOnPress(std::move(onPress))
    , fArtUrl(FindArtUrl(DesktopEntry()))
{
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    // Connecting to the bus waits for the bus daemon's answer; a bus that never answers would
    // hold up the window, so the connection is made on a thread of its own. The thread is let
    // go, not waited for: it ends by itself, and deletes itself, whenever the bus answers.
    ++gConnecting;
    QThread* connecting = QThread::create([] {
        QDBusConnection::sessionBus();
        --gConnecting;
    });
    QObject::connect(connecting, &QThread::finished, connecting, &QObject::deleteLater);
    QObject::connect(connecting, &QThread::finished, this, &MprisPlayer::Connected);
    connecting->start();
}

MprisPlayer::~MprisPlayer()
{
    if (!fRegistered)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(kPath);
    if (!fBusName.isEmpty())
        bus.asyncCall(BusCall(QStringLiteral("ReleaseName"), fBusName));
}

void MprisPlayer::Connected()
{
    QDBusConnection bus = QDBusConnection::sessionBus(); // made by now: this returns at once
    if (!bus.isConnected()) {
        qCDebug(lcRemote) << "No media remote: no session bus";
        return;
    }
    if (!bus.registerObject(kPath, this, QDBusConnection::ExportAdaptors)) {
        qCDebug(lcRemote) << "No media remote: the player's object path is taken";
        return;
    }
    fRegistered = true;
    RequestName(kName);
}

void MprisPlayer::RequestName(const QString& name)
{
    QDBusMessage call = BusCall(QStringLiteral("RequestName"), name);
    call << kDoNotQueue;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, name](QDBusPendingCallWatcher* answer) {
        answer->deleteLater();
        const QDBusPendingReply<uint> reply = *answer;
        if (reply.isError()) {
            qCDebug(lcRemote).noquote() << "No media remote:" << reply.error().message();
            return;
        }
        if (reply.value() == kPrimaryOwner || reply.value() == kAlreadyOwner) {
            fBusName = name;
            return;
        }
        // Another copy holds the plain name: a name of this process's own.
        if (name == kName)
            RequestName(
                kName + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid()));
        else
            qCDebug(lcRemote).noquote() << "No media remote: the bus refused" << name;
    });
}

void MprisPlayer::SetPlaying(bool playing)
{
    if (playing == fPlaying)
        return;
    fPlaying = playing;
    TellChanged(kPlayerInterface, { { QStringLiteral("PlaybackStatus"), PlaybackStatus() } });
}

void MprisPlayer::SetTitle(const QString& title)
{
    if (title == fTitle)
        return;
    fTitle = title;
    TellChanged(kPlayerInterface, { { QStringLiteral("Metadata"), Metadata() } });
}

void MprisPlayer::SetControllable(bool controllable)
{
    if (controllable == fControllable)
        return;
    fControllable = controllable;
    TellChanged(kPlayerInterface,
        { { QStringLiteral("CanPlay"), controllable }, { QStringLiteral("CanPause"), controllable } });
}

QString MprisPlayer::Identity() const
{
    return QGuiApplication::applicationDisplayName();
}

QString MprisPlayer::DesktopEntry() const
{
    return QGuiApplication::desktopFileName();
}

QString MprisPlayer::PlaybackStatus() const
{
    return fPlaying ? QStringLiteral("Playing") : QStringLiteral("Stopped");
}

QVariantMap MprisPlayer::Metadata() const
{
    QVariantMap metadata {
        { QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kTrackId)) },
        { QStringLiteral("xesam:title"), fTitle },
    };
    if (!fArtUrl.isEmpty())
        metadata.insert(QStringLiteral("mpris:artUrl"), fArtUrl);
    return metadata;
}

void MprisPlayer::Raise()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!fWindow)
                return;
            if (fWindow->isMinimized())
                fWindow->showNormal();
            fWindow->raise();
            fWindow->activateWindow();
        },
        Qt::QueuedConnection);
}

void MprisPlayer::Pause()
{
    Queue(MediaRemote::Press::Stop);
}

void MprisPlayer::PlayPause()
{
    Queue(MediaRemote::Press::PlayPause);
}

void MprisPlayer::Stop()
{
    Queue(MediaRemote::Press::Stop);
}

void MprisPlayer::Play()
{
    Queue(MediaRemote::Press::Play);
}

// The caller has its answer at once; the press runs once the event under way (a tick, a click,
// another press) is over, as a click would. Whether a box is open is asked then, not now: a box
// may have opened in between, and a press must not run inside its wait.
void MprisPlayer::Queue(MediaRemote::Press press)
{
    QMetaObject::invokeMethod(
        this,
        [this, press] {
            if (fControllable && fOnPress)
                fOnPress(press);
        },
        Qt::QueuedConnection);
}

void MprisPlayer::TellChanged(const QString& interface, const QVariantMap& changed)
{
    if (!fRegistered)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    signal << interface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

MediaRemote::MediaRemote(QWidget* window, PressHandler onPress)
    : fPlayer(std::make_unique<MprisPlayer>(window, std::move(onPress)))
{
}

MediaRemote::~MediaRemote() = default;

void MediaRemote::SetPlaying(bool playing)
{
    fPlayer->SetPlaying(playing);
}

void MediaRemote::SetTitle(const QString& title)
{
    fPlayer->SetTitle(title);
}

void MediaRemote::SetControllable(bool controllable)
{
    fPlayer->SetControllable(controllable);
}

bool MediaRemote::Connecting() noexcept
{
    return gConnecting > 0;
}

QString MediaRemote::BusName() const
{
    return fPlayer->BusName();
}
