// The media remote: the window as an MPRIS player on a private session bus (run under
// dbus-run-session), driven by a client on a connection of its own, as a desktop's media keys or
// a phone would drive it; and with no bus, or a bus that never answers, in a child process of
// this same binary.
#include "StandInOutputs.h"
#include "TestSupport.h"

#include "platform/Dispatch.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("org.mpris.MediaPlayer2.quivrel");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr const char* kChildArgument = "--child";

QString InstanceName()
{
    return kName + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
}

// The window's own connection, which the player is on.
QString WindowConnection()
{
    return QDBusConnection::sessionBus().baseService();
}

// The remote's client: a connection of its own, so that every call goes through the bus daemon
// as a desktop's would. Calls are sent without waiting for the answer on this thread (the player
// answers on this very thread); the answers are awaited while the event loop runs.
class Client : public QObject {
    Q_OBJECT
public:
    Client()
        : fBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client")))
    {
        fBus.connect(QString(), kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
            SLOT(PropertiesChanged(QString, QVariantMap, QStringList)));
    }
    ~Client() override { QDBusConnection::disconnectFromBus(QStringLiteral("client")); }

    QDBusConnection& Bus() { return fBus; }

    // Sends the call and returns at once; Answered() counts the answers.
    void Send(const QString& method, const QList<QVariant>& arguments = {}, const QString& name = kName)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(name, kPath, kPlayer, method);
        call.setArguments(arguments);
        auto* watcher = new QDBusPendingCallWatcher(fBus.asyncCall(call), this);
        ++fSent;
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answer) {
            answer->deleteLater();
            if (answer->isError())
                fErrors << answer->error().message();
            ++fAnswered;
        });
    }
    int Sent() const { return fSent; }
    int Answered() const { return fAnswered; }
    QStringList Errors() const { return fErrors; }

    // Every property of interface, read over the bus while the event loop runs; empty when the
    // answer did not come or was an error.
    QVariantMap GetAll(const QString& interface, const QString& name = kName)
    {
        QDBusMessage call
            = QDBusMessage::createMethodCall(name, kPath, kProperties, QStringLiteral("GetAll"));
        call << interface;
        QDBusPendingCallWatcher watcher(fBus.asyncCall(call));
        if (!QTest::qWaitFor([&] { return watcher.isFinished(); }, 10000) || watcher.isError())
            return {};
        QVariantMap all = qdbus_cast<QVariantMap>(watcher.reply().arguments().value(0));
        if (all.contains(QStringLiteral("Metadata")))
            all[QStringLiteral("Metadata")] = Unpack(all.value(QStringLiteral("Metadata")));
        return all;
    }

    // What PropertiesChanged told, one "name=value" per changed property, in order.
    QStringList changes;
    // The last change told of the property, or an empty text.
    QString LastChange(const QString& property) const
    {
        const QStringList told = changes.filter(QRegularExpression(u'^' + property + u'='));
        return told.isEmpty() ? QString() : told.constLast();
    }

private Q_SLOTS:
    void PropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        if (interface != kPlayer)
            return;
        for (auto it = changed.begin(); it != changed.end(); ++it) {
            const QVariant value = Unpack(it.value());
            const QString text = value.typeId() == QMetaType::QVariantMap
                ? value.toMap().value(QStringLiteral("xesam:title")).toString()
                : value.toString();
            changes << it.key() + u'=' + text;
        }
    }

private:
    static QVariant Unpack(const QVariant& value)
    {
        if (value.canConvert<QDBusArgument>())
            return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
        return value;
    }

    QDBusConnection fBus;
    int fSent = 0;
    int fAnswered = 0;
    QStringList fErrors;
};

// A socket that takes connections and never says a word: a bus daemon that hangs.
class SilentSocket {
public:
    explicit SilentSocket(const QString& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray file = QFile::encodeName(path);
        if (file.size() >= qsizetype(sizeof address.sun_path))
            return;
        std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
        fFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fFd >= 0
            && (::bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
                || ::listen(fFd, 8) != 0)) {
            ::close(fFd);
            fFd = -1;
        }
    }
    ~SilentSocket()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;
    bool Listening() const { return fFd >= 0; }

private:
    int fFd = -1;
};

// Waits while the event loop runs until name is owned by the window's connection.
bool WindowOwns(Client& client, const QString& name)
{
    return QTest::qWaitFor(
        [&] { return client.Bus().interface()->serviceOwner(name).value() == WindowConnection(); }, 10000);
}

// What the media remote met while a box of the window's was open: every box presses Play,
// PlayPause, Stop and Pause, waits for the answers, and notes what the player then showed.
struct PressesDuringBoxes {
    int boxes = 0;
    bool answered = false; // every press answered while the box was still open
    QVariantMap player; // the player's properties then
    std::optional<bool> drillRunning;

    PressesDuringBoxes(Client& client, WindowFixture& w)
    {
        w.dialogs.whileOpen = [this, &client, &w](const ShownBox&) {
            ++boxes;
            for (const QString& method : { QStringLiteral("Play"), QStringLiteral("PlayPause"),
                     QStringLiteral("Stop"), QStringLiteral("Pause") })
                client.Send(method);
            answered = QTest::qWaitFor([&] { return client.Answered() == client.Sent(); }, 10000);
            QTest::qWait(50); // time for a press to run if it were going to
            player = client.GetAll(kPlayer);
            drillRunning = w.DrillRunning();
        };
    }
};

// The child: a window on whatever bus the environment names, or none. Start is clicked and the
// window must run the drill at once; then the event loop runs a moment. Prints whether the
// drill ran and the name the player got ("-" for none).
int RunChild()
{
    StandInOutputs outputs;
    std::optional<WindowFixture> w(std::in_place);
    // Start is not pressed where the bus never answers: the screen hold asks the bus for its
    // connection on the window's thread, and waits there for it.
    const bool start = !qEnvironmentVariableIsSet("QUIVREL_TEST_NO_START");
    if (start)
        w->Button("BtnStart")->click();
    QTest::qWait(300);
    std::printf("window %d running %d\n", w->form->isWindow() ? 1 : 0, w->DrillRunning() ? 1 : 0);
    w.reset();
    // As the program ends (app/Quivrel.cpp).
    if (MediaRemote::Connecting()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

} // namespace

class TestMediaRemote : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void describesItself_data();
    void describesItself();
    void pressesAreClicks_data();
    void pressesAreClicks();
    void errorOutOfAPressGoesWhereAClicksGoes();
    void pressesWhileABoxIsOpenAreIgnored();
    void pressesWhileALateBoxIsOpenAreIgnored();
    void pressDuringAPhaseEndRunsAfterIt();
    void floodOfPresses_data();
    void floodOfPresses();
    void clientGoneBeforeTheAnswer();
    void nameTaken_data();
    void nameTaken();
    void withoutAnsweringBus_data();
    void withoutAnsweringBus();
};

void TestMediaRemote::initTestCase()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), "no session bus: run this test under dbus-run-session");
    QVERIFY2(!bus.interface()->isServiceRegistered(kName).value(),
        "a player of this name already answers on this bus: run this test under dbus-run-session");
    // What the application object sets in the program.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quivrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quivrel.Quivrel"));
}

void TestMediaRemote::init()
{
    // Neither the player nor the bus may complain, whatever the client does.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void TestMediaRemote::describesItself_data()
{
    QTest::addColumn<bool>("iconInstalled");
    QTest::newRow("icon installed") << true;
    QTest::newRow("no icon file") << false;
}

void TestMediaRemote::describesItself()
{
    QFETCH(bool, iconInstalled);
    // The icon is looked for where the desktop keeps data; this test's is a folder of its own.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QString icon = data.path() + QStringLiteral("/icons/hicolor/256x256/apps/org.quivrel.Quivrel.png");
    if (iconInstalled) {
        QVERIFY(QDir().mkpath(QFileInfo(icon).path()));
        QFile file(icon);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", data.path().toLocal8Bit());
    Client client;
    WindowFixture w;
    qputenv("XDG_DATA_DIRS", dataDirs);
    QVERIFY(WindowOwns(client, kName));

    const QVariantMap root = client.GetAll(kRoot);
    const QVariantMap expectedRoot {
        { "CanQuit", false },
        { "CanRaise", true },
        { "HasTrackList", false },
        { "Identity", "Quivrel" },
        { "DesktopEntry", "org.quivrel.Quivrel" },
        { "SupportedUriSchemes", QStringList() },
        { "SupportedMimeTypes", QStringList() },
    };
    QCOMPARE(root, expectedRoot);

    QVariantMap player = client.GetAll(kPlayer);
    const QVariantMap metadata = player.take(QStringLiteral("Metadata")).toMap();
    const QVariantMap expectedPlayer {
        { "PlaybackStatus", "Stopped" },
        { "Rate", 1.0 },
        { "MinimumRate", 1.0 },
        { "MaximumRate", 1.0 },
        { "Volume", 1.0 },
        { "Position", qlonglong(0) },
        { "CanGoNext", false },
        { "CanGoPrevious", false },
        { "CanPlay", true },
        { "CanPause", true },
        { "CanSeek", false },
        { "CanControl", true },
    };
    QCOMPARE(player, expectedPlayer);
    QCOMPARE(metadata.value("xesam:title").toString(), w.Status());
    // The track id is an object path, as clients (playerctl among them) require.
    QCOMPARE(metadata.value("mpris:trackid").metaType(), QMetaType::fromType<QDBusObjectPath>());
    QVERIFY(!metadata.value("mpris:trackid").value<QDBusObjectPath>().path().isEmpty());
    if (iconInstalled)
        QCOMPARE(metadata.value("mpris:artUrl").toString(), QUrl::fromLocalFile(icon).toString());
    else
        QVERIFY(!metadata.contains("mpris:artUrl"));
}

// The drill running or at rest before the call; the status line, the drill and what the player
// then says; whether the prepare box was repaired ("abc" is read before a Start).
void TestMediaRemote::pressesAreClicks_data()
{
    QTest::addColumn<bool>("runningBefore");
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("runningAfter");
    QTest::addColumn<QString>("statusAfter");

    const QString prepare = StatusText::Prepare;
    const QString done = StatusText::PrepareDone;
    QTest::newRow("Play at rest is Start") << false << "Play" << true << prepare;
    QTest::newRow("PlayPause at rest is Start") << false << "PlayPause" << true << prepare;
    QTest::newRow("Stop at rest changes nothing") << false << "Stop" << false << "-";
    QTest::newRow("Pause at rest changes nothing") << false << "Pause" << false << "-";
    QTest::newRow("Play during a drill restarts it") << true << "Play" << true << prepare;
    QTest::newRow("PlayPause during a drill is Stop") << true << "PlayPause" << false << done;
    QTest::newRow("Stop during a drill") << true << "Stop" << false << done;
    QTest::newRow("Pause during a drill is Stop") << true << "Pause" << false << done;
    QTest::newRow("Next does nothing") << true << "Next" << true << done;
    QTest::newRow("Previous does nothing") << true << "Previous" << true << done;
    QTest::newRow("Seek does nothing") << true << "Seek" << true << done;
    QTest::newRow("OpenUri does nothing") << true << "OpenUri" << true << done;
}

void TestMediaRemote::pressesAreClicks()
{
    QFETCH(bool, runningBefore);
    QFETCH(QString, method);
    QFETCH(bool, runningAfter);
    QFETCH(QString, statusAfter);

    StandInOutputs outputs;
    Client client;
    WindowFixture w;
    QVERIFY(WindowOwns(client, kName));
    if (runningBefore) {
        w.Button("BtnStart")->click();
        QCOMPARE(w.TicksUntilStatusChanges(), 50); // into the draw-and-anchor phase
        QCOMPARE(w.Status(), StatusText::PrepareDone);
        QTRY_VERIFY(client.changes.contains(QStringLiteral("Metadata=") + StatusText::PrepareDone));
        client.changes.clear();
    }
    w.Edit("edPreparetime")->setText("abc");
    const std::uint64_t startsBefore = w.clock.Armings();

    QList<QVariant> arguments;
    if (method == QLatin1String("Seek"))
        arguments << qlonglong(1000000);
    else if (method == QLatin1String("OpenUri"))
        arguments << QStringLiteral("file:///etc/passwd");
    client.Send(method, arguments);
    QTRY_COMPARE(client.Answered(), 1);
    QCOMPARE(client.Errors(), QStringList());
    const bool started = statusAfter == StatusText::Prepare;
    QCOMPARE(w.clock.Armings(), startsBefore + (started ? 1 : 0));
    QCOMPARE(w.DrillRunning(), runningAfter);
    QCOMPARE(w.Status(), statusAfter);
    QCOMPARE(w.Edit("edPreparetime")->text(), started ? QStringLiteral("5") : QStringLiteral("abc"));

    const QString playback = runningAfter ? QStringLiteral("Playing") : QStringLiteral("Stopped");
    QTRY_COMPARE(client.GetAll(kPlayer).value("PlaybackStatus").toString(), playback);
    // Every change was told, the last one being the state the drill is in.
    const QString told = QStringLiteral("PlaybackStatus=") + playback;
    if (runningBefore != runningAfter)
        QTRY_COMPARE(client.LastChange(QStringLiteral("PlaybackStatus")), told);
    else
        QCOMPARE(client.LastChange(QStringLiteral("PlaybackStatus")), QString()); // no blip on restart
    if (started) {
        // A new prepare phase of the length just read.
        QCOMPARE(w.TicksUntilStatusChanges(), 50);
        QCOMPARE(w.Status(), StatusText::PrepareDone);
        QTRY_VERIFY(client.changes.contains(QStringLiteral("Metadata=") + StatusText::PrepareDone));
    }
}

void TestMediaRemote::errorOutOfAPressGoesWhereAClicksGoes()
{
    std::vector<QString> errors;
    const ScopedExceptionHandler record([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            errors.push_back(QString::fromLocal8Bit(e.what()));
        }
    });
    StandInOutputs outputs;
    outputs.Fail("get_ready.mp3", StandInOutputs::Failure::OtherError);
    Client client;
    WindowFixture w;
    QVERIFY(WindowOwns(client, kName));

    for (const QString& method : { QStringLiteral("Play"), QStringLiteral("PlayPause") }) {
        errors.clear();
        client.Send(method);
        QTRY_COMPARE(errors.size(), size_t(1));
        QCOMPARE(errors.front(), QStringLiteral("the stand-in broke"));
        // The drill was halted before the error was reported.
        QVERIFY(!w.DrillRunning());
        QTRY_COMPARE(client.GetAll(kPlayer).value("PlaybackStatus").toString(), QStringLiteral("Stopped"));
    }
    QCOMPARE(client.Errors(), QStringList());
}

void TestMediaRemote::pressesWhileABoxIsOpenAreIgnored()
{
    StandInOutputs outputs;
    // The draw cue is refused as it is loaded, inside the prepare end, whatever the machine's
    // pace: it is an empty file. (A cue refused by its output may be refused after the phase
    // end, once its decoding has finished on a thread of its own.)
    const QString draw = QCoreApplication::applicationDirPath() + QStringLiteral("/sounds/draw.mp3");
    const QString aside = draw + QStringLiteral(".aside");
    QVERIFY(QFile::rename(draw, aside));
    const auto restore = qScopeGuard([&] {
        QFile::remove(draw);
        QFile::rename(aside, draw);
    });
    QFile empty(draw);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    Client client;
    WindowFixture w;
    QVERIFY(WindowOwns(client, kName));
    w.Button("BtnStart")->click();
    QTRY_VERIFY(client.changes.contains(QStringLiteral("PlaybackStatus=Playing")));

    const PressesDuringBoxes during(client, w);
    QCOMPARE(w.TicksUntilStatusChanges(), 50); // the prepare end, with the draw cue's box
    QCOMPARE(during.boxes, 1);
    QVERIFY(during.answered); // the box does not hold the callers up
    QCOMPARE(client.Errors(), QStringList());
    QCOMPARE(during.player.value("CanPlay"), QVariant(false));
    QCOMPARE(during.player.value("CanPause"), QVariant(false));
    QCOMPARE(during.player.value("CanControl"), QVariant(true));

    // None of the presses ran, then or later: the drill went on from the box as it would have.
    QTRY_COMPARE(client.GetAll(kPlayer).value("CanPlay"), QVariant(true));
    QCOMPARE(w.Status(), StatusText::PrepareDone);
    QVERIFY(w.DrillRunning());
    QCOMPARE(w.TicksUntilPhaseChanges(), 35);
    QVERIFY(client.changes.contains(QStringLiteral("CanPlay=false")));
    QCOMPARE(client.LastChange(QStringLiteral("CanPlay")), QStringLiteral("CanPlay=true"));

    // And presses work again.
    client.Send(QStringLiteral("Stop"));
    QTRY_VERIFY(!w.DrillRunning());
}

// The same for the box of a cue that fails only after its phase end has returned (its output was
// still opening): the drill is held while it is open, and the presses are ignored as well.
void TestMediaRemote::pressesWhileALateBoxIsOpenAreIgnored()
{
    StandInOutputs outputs;
    outputs.Fail("draw.mp3", StandInOutputs::Failure::PlayerError);
    outputs.HoldOpens();
    Client client;
    WindowFixture w;
    QVERIFY(WindowOwns(client, kName));
    w.Button("BtnStart")->click();
    QTRY_VERIFY(client.changes.contains(QStringLiteral("PlaybackStatus=Playing")));
    QCOMPARE(w.TicksUntilStatusChanges(), 50); // the prepare end; the draw cue waits for its output
    for (int tick = 0; tick < 3; ++tick)
        QVERIFY(w.clock.Advance());

    const PressesDuringBoxes during(client, w);
    outputs.LetOpen();
    QTRY_COMPARE(during.boxes, 1);
    QVERIFY(during.answered);
    QCOMPARE(client.Errors(), QStringList());
    QCOMPARE(during.player.value("CanPlay"), QVariant(false));
    QCOMPARE(during.player.value("PlaybackStatus"), QVariant(QStringLiteral("Playing")));
    QCOMPARE(during.drillRunning, std::optional<bool>(false)); // no timer of the drill armed

    // None of the presses ran: the phase goes on from where it was held.
    QTRY_COMPARE(client.GetAll(kPlayer).value("CanPlay"), QVariant(true));
    QVERIFY(w.DrillRunning());
    QCOMPARE(w.TicksUntilPhaseChanges(), 32);
    client.Send(QStringLiteral("Stop"));
    QTRY_VERIFY(!w.DrillRunning());
}

void TestMediaRemote::pressDuringAPhaseEndRunsAfterIt()
{
    StandInOutputs outputs;
    Client client;
    WindowFixture w;
    QVERIFY(WindowOwns(client, kName));
    w.Button("BtnStart")->click();
    for (int tick = 1; tick < 50; ++tick)
        QVERIFY(w.clock.Advance());
    // The call is on its way while the last tick ends the prepare phase; it is answered and
    // pressed afterwards, as a click would be: PlayPause then stops the draw-and-anchor phase.
    client.Send(QStringLiteral("PlayPause"));
    QVERIFY(w.clock.Advance());
    QCOMPARE(w.Status(), StatusText::PrepareDone);
    QTRY_COMPARE(client.Answered(), 1);
    QTRY_VERIFY(!w.DrillRunning());
    QCOMPARE(w.Status(), StatusText::PrepareDone);
    QTRY_COMPARE(client.GetAll(kPlayer).value("PlaybackStatus").toString(), QStringLiteral("Stopped"));
}

void TestMediaRemote::floodOfPresses_data()
{
    QTest::addColumn<int>("presses");
    QTest::newRow("1000") << 1000;
    QTest::newRow("1001") << 1001;
}

void TestMediaRemote::floodOfPresses()
{
    QFETCH(int, presses);
    StandInOutputs outputs;
    Client client;
    WindowFixture w;
    QVERIFY(WindowOwns(client, kName));
    const std::uint64_t armedBefore = w.clock.Armings();
    for (int i = 0; i < presses; ++i)
        client.Send(QStringLiteral("PlayPause"));
    QTRY_COMPARE_WITH_TIMEOUT(client.Answered(), presses, 60000);
    QCOMPARE(client.Errors(), QStringList());
    // Each press ran, once, in turn: a Start for every other one.
    QTRY_COMPARE(w.clock.Armings() - armedBefore, std::uint64_t(presses + 1) / 2);
    QCOMPARE(w.DrillRunning(), presses % 2 == 1);
    QCOMPARE(w.dialogs.boxes.size(), size_t(0));
    const QString playback = presses % 2 ? QStringLiteral("Playing") : QStringLiteral("Stopped");
    QTRY_COMPARE(client.GetAll(kPlayer).value("PlaybackStatus").toString(), playback);
}

void TestMediaRemote::clientGoneBeforeTheAnswer()
{
    StandInOutputs outputs;
    Client client;
    WindowFixture w;
    QVERIFY(WindowOwns(client, kName));
    // dbus-send without --print-reply leaves the bus as soon as its call is sent.
    const std::uint64_t armedBefore = w.clock.Armings();
    QProcess send;
    send.start(QStringLiteral("dbus-send"),
        { QStringLiteral("--session"), QStringLiteral("--type=method_call"),
            QStringLiteral("--dest=") + kName, kPath, kPlayer + QStringLiteral(".Play") });
    QVERIFY(send.waitForFinished(10000));
    QCOMPARE(send.exitCode(), 0);
    QTRY_VERIFY(w.DrillRunning());
    QCOMPARE(w.clock.Armings() - armedBefore, 1u);
    // The player goes on answering.
    client.Send(QStringLiteral("Stop"));
    QTRY_VERIFY(!w.DrillRunning());
    QCOMPARE(client.Errors(), QStringList());
}

void TestMediaRemote::nameTaken_data()
{
    QTest::addColumn<bool>("instanceTakenToo");
    QTest::addColumn<QString>("expectedName");
    QTest::newRow("another copy holds the name") << false << InstanceName();
    QTest::newRow("both names taken") << true << QString();
}

void TestMediaRemote::nameTaken()
{
    QFETCH(bool, instanceTakenToo);
    QFETCH(QString, expectedName);
    StandInOutputs outputs;
    Client client;
    QVERIFY(client.Bus().registerService(kName));
    if (instanceTakenToo)
        QVERIFY(client.Bus().registerService(InstanceName()));
    {
        WindowFixture w;
        if (!expectedName.isEmpty()) {
            QVERIFY(WindowOwns(client, expectedName));
            client.Send(QStringLiteral("Play"), {}, expectedName);
            QTRY_VERIFY(w.DrillRunning());
        } else {
            QTest::qWait(200);
            // The window works as ever; the remote is simply not there.
            w.Button("BtnStart")->click();
            QVERIFY(w.DrillRunning());
        }
        QCOMPARE(client.Bus().interface()->serviceOwner(kName).value(), client.Bus().baseService());
    }
    // The window's end gave its name back.
    if (!expectedName.isEmpty())
        QTRY_VERIFY(!client.Bus().interface()->isServiceRegistered(expectedName).value());
    client.Bus().unregisterService(kName);
    client.Bus().unregisterService(InstanceName());
}

void TestMediaRemote::withoutAnsweringBus_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("start");
    QTest::addColumn<QString>("child");
    QTest::addColumn<QString>("debugOutput"); // with the remote's debug output on
    const QString ran = QStringLiteral("window 1 running 1\n");
    QTest::newRow("no address") << QString() << true << ran << "No media remote: no session bus";
    QTest::newRow("address of nothing")
        << "unix:path=%1/none" << true << ran << "No media remote: no session bus";
    QTest::newRow("a bus that never answers") << "unix:path=%1/silent" << false << "window 1 running 0\n"
                                              << QString();
    QTest::newRow("a bus that refuses the name")
        << "refusing" << true << ran << "No media remote: Connection";
}

// The window is made, runs and ends without a bus, and while the bus never answers.
void TestMediaRemote::withoutAnsweringBus()
{
    QFETCH(QString, address);
    QFETCH(bool, start);
    QFETCH(QString, child);
    QFETCH(QString, debugOutput);
    QTemporaryDir runtimeDir;
    QVERIFY(runtimeDir.isValid());
    const SilentSocket silent(runtimeDir.path() + QStringLiteral("/silent"));
    QVERIFY(silent.Listening());
    // A bus of its own whose policy lets no connection own a media player's name.
    QProcess refusingBus;
    const auto stopBus = qScopeGuard([&] {
        refusingBus.terminate();
        refusingBus.waitForFinished(5000);
    });
    if (address == QLatin1String("refusing")) {
        const QString config = runtimeDir.path() + QStringLiteral("/refusing.conf");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
            "<deny own_prefix=\"org.mpris.MediaPlayer2\"/></policy></busconfig>\n")
                       .arg(runtimeDir.path())
                       .toUtf8());
        file.close();
        refusingBus.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        QVERIFY(refusingBus.waitForReadyRead(10000));
        address = QString::fromLocal8Bit(refusingBus.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "QT_LOGGING_RULES" })
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!address.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            address.contains(QLatin1String("%1")) ? address.arg(runtimeDir.path()) : address);
    if (!start)
        environment.insert(QStringLiteral("QUIVREL_TEST_NO_START"), QStringLiteral("1"));
    if (!debugOutput.isEmpty()) {
        environment.insert(
            QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quivrel.mediaremote.debug=true"));
        environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{category}: %{message}"));
    }

    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(), { QLatin1String(kChildArgument) });
    const bool ended = process.waitForFinished(30000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()), child);
    QVERIFY2(ended, "the child did not end");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // Nothing else is said; with the debug output on, why there is no remote, once.
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    if (debugOutput.isEmpty()) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    } else {
        const QStringList lines = errors.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.front().startsWith(QStringLiteral("quivrel.mediaremote: ") + debugOutput),
            qPrintable(errors));
    }
}

// Not QTEST_MAIN: the same binary also serves as the child of withoutAnsweringBus.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], kChildArgument) == 0)
        return RunChild();
    TestMediaRemote test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mediaremote.moc"
