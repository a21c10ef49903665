// Keeping the display awake: the inhibitor against a fake org.freedesktop.ScreenSaver on a
// private session bus (run under dbus-run-session), and with no session bus at all in a child
// process of this same binary.
#include "TestSupport.h"

#include "platform/Dispatch.h"
#include "platform/ScreenSaver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
constexpr const char* kWithoutBusArgument = "--without-bus";

enum class FakeMode { Answer, Refuse, Late };

// Far beyond the half second a call may take, and far below D-Bus's default timeout of 25 s.
constexpr int kLateReplyMs = 3000;

// Records every call it gets. It answers from a thread of its own on a connection of its own,
// so the calls under test go through the bus daemon as they would to a desktop's service, and
// the test's blocking calls never wait on the test's own thread.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    FakeScreenSaver(const QDBusConnection& bus, FakeMode mode)
        : fBus(bus)
        , fMode(mode)
    {
        fLateReply.setSingleShot(true);
        fLateReply.setInterval(kLateReplyMs);
        connect(
            &fLateReply, &QTimer::timeout, this, [this] { fBus.send(fLateCall.createReply(fNextCookie++)); });
    }

    QStringList Calls() const
    {
        QMutexLocker lock(&fMutex);
        return fCalls;
    }

public Q_SLOTS:
    uint Inhibit(const QString& applicationName, const QString& reason, const QDBusMessage& message)
    {
        const QString call = QStringLiteral("Inhibit ") + applicationName;
        if (fMode == FakeMode::Late) {
            message.setDelayedReply(true);
            fLateCall = message;
            fLateReply.start();
            Record(call + QStringLiteral(" late"));
            return 0;
        }
        if (fMode == FakeMode::Refuse || reason.isEmpty()) {
            // Recorded before answering: once the caller has its answer, the record must be there.
            Record(call + QStringLiteral(" refused"));
            message.setDelayedReply(true);
            fBus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not now")));
            return 0;
        }
        const uint cookie = fNextCookie++;
        Record(call + QStringLiteral(" -> ") + QString::number(cookie));
        return cookie;
    }

    void UnInhibit(uint cookie) { Record(QStringLiteral("UnInhibit ") + QString::number(cookie)); }

private:
    void Record(const QString& call)
    {
        QMutexLocker lock(&fMutex);
        fCalls.append(call);
    }

    QDBusConnection fBus;
    const FakeMode fMode;
    uint fNextCookie = 7001;
    QTimer fLateReply { this };
    QDBusMessage fLateCall;
    mutable QMutex fMutex;
    QStringList fCalls;
};

// The fake's connection, object and thread; the service name is offered and withdrawn at will.
class FakeService {
public:
    explicit FakeService(FakeMode mode)
        : fName(QStringLiteral("fake-screensaver-%1").arg(++sInstances))
        , fBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, fName))
        , fObject(new FakeScreenSaver(fBus, mode))
    {
        fObject->moveToThread(&fThread);
        fThread.start();
        fBus.registerObject(kPath, fObject, QDBusConnection::ExportAllSlots);
    }

    ~FakeService()
    {
        Withdraw();
        fBus.unregisterObject(kPath);
        // Deleted in its own thread, which stops a late reply that is still due.
        fObject->deleteLater();
        fThread.quit();
        fThread.wait();
        QDBusConnection::disconnectFromBus(fName);
    }

    bool Offer() { return fBus.registerService(kService); }
    void Withdraw() { fBus.unregisterService(kService); }
    QStringList Calls() const { return fObject->Calls(); }

private:
    static inline int sInstances = 0;
    const QString fName;
    QDBusConnection fBus;
    QThread fThread;
    FakeScreenSaver* fObject;
};

// The child's side of withoutBus: Held() after Acquire, Acquire, Release, then whether a session
// bus was there at all.
int RunWithoutBus()
{
    ScreenSaverInhibitor inhibitor;
    QString held;
    for (const auto step :
        { &ScreenSaverInhibitor::Acquire, &ScreenSaverInhibitor::Acquire, &ScreenSaverInhibitor::Release }) {
        (inhibitor.*step)();
        held += inhibitor.Held() ? QLatin1Char('1') : QLatin1Char('0');
    }
    const bool bus = QDBusConnection::sessionBus().isConnected();
    std::printf("held %s bus %d\n", qPrintable(held), bus ? 1 : 0);
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(FakeMode)

class TestScreenSaver : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void acquireAndRelease_data();
    void acquireAndRelease();
    void withoutBus_data();
    void withoutBus();
    void windowHoldsItWhileTheDrillRuns();
};

void TestScreenSaver::initTestCase()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), "no session bus: run this test under dbus-run-session");
    QVERIFY2(!bus.interface()->isServiceRegistered(kService).value(),
        "a screen saver already answers on this bus: run this test under dbus-run-session");
}

void TestScreenSaver::init()
{
    // Neither the inhibitor nor the bus may complain, whatever the service does.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// Steps: A Acquire, R Release, D destroy the inhibitor, O offer the service, W withdraw it.
// held has Held() after each step ('-' once destroyed); calls is what the service saw.
void TestScreenSaver::acquireAndRelease_data()
{
    QTest::addColumn<FakeMode>("mode");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QStringList>("calls");

    const QStringList once { "Inhibit Quivrel -> 7001", "UnInhibit 7001" };
    QTest::newRow("acquire, release") << FakeMode::Answer << true << "AR"
                                      << "10" << once;
    QTest::newRow("twice each") << FakeMode::Answer << true << "AARR"
                                << "1100" << once;
    QTest::newRow("release alone") << FakeMode::Answer << true << "R"
                                   << "0" << QStringList {};
    QTest::newRow("destroyed while held") << FakeMode::Answer << true << "AD"
                                          << "1-" << once;
    QTest::newRow("destroyed after release") << FakeMode::Answer << true << "ARD"
                                             << "10-" << once;
    QTest::newRow("held again after release") << FakeMode::Answer << true << "ARAR"
                                              << "1010"
                                              << QStringList { "Inhibit Quivrel -> 7001", "UnInhibit 7001",
                                                     "Inhibit Quivrel -> 7002", "UnInhibit 7002" };
    QTest::newRow("no service") << FakeMode::Answer << false << "ARD"
                                << "00-" << QStringList {};
    QTest::newRow("service appears later") << FakeMode::Answer << false << "AOAR"
                                           << "0010" << once;
    QTest::newRow("service gone before release, then back")
        << FakeMode::Answer << true << "AWROAR"
        << "110010" << QStringList { "Inhibit Quivrel -> 7001", "Inhibit Quivrel -> 7002", "UnInhibit 7002" };
    QTest::newRow("service refuses") << FakeMode::Refuse << true << "ARD"
                                     << "00-" << QStringList { "Inhibit Quivrel refused" };
    QTest::newRow("service answers too late") << FakeMode::Late << true << "ARD"
                                              << "00-" << QStringList { "Inhibit Quivrel late" };
}

void TestScreenSaver::acquireAndRelease()
{
    QFETCH(FakeMode, mode);
    QFETCH(bool, offered);
    QFETCH(QString, steps);
    QFETCH(QString, held);
    QFETCH(QStringList, calls);

    FakeService fake(mode);
    if (offered)
        QVERIFY(fake.Offer());
    auto inhibitor = std::make_unique<ScreenSaverInhibitor>();
    QString heldAfter;
    for (const QChar step : steps) {
        switch (step.toLatin1()) {
        case 'A':
            inhibitor->Acquire();
            break;
        case 'R':
            inhibitor->Release();
            break;
        case 'D':
            inhibitor.reset();
            break;
        case 'O':
            QVERIFY(fake.Offer());
            break;
        case 'W':
            fake.Withdraw();
            break;
        default:
            QFAIL("unknown step");
        }
        heldAfter += !inhibitor ? QLatin1Char('-') : inhibitor->Held() ? QLatin1Char('1') : QLatin1Char('0');
    }
    QCOMPARE(heldAfter, held);
    // Each call above returned only after the fake had answered, so its record is complete.
    QCOMPARE(fake.Calls(), calls);
}

// The child runs with this environment and no other way to a bus: no display to autolaunch one
// from and an empty runtime folder. reports is how many lines it may write to stderr.
void TestScreenSaver::withoutBus_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("loggingRules");
    QTest::addColumn<int>("reports");

    QTest::newRow("no address") << QString() << QString() << 0;
    QTest::newRow("address of nothing") << "unix:path=%1/none" << QString() << 0;
    QTest::newRow("no address, debug output on") << QString() << "quivrel.screensaver.debug=true" << 1;
}

void TestScreenSaver::withoutBus()
{
    QFETCH(QString, address);
    QFETCH(QString, loggingRules);
    QFETCH(int, reports);

    QTemporaryDir runtimeDir;
    QVERIFY(runtimeDir.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "QT_LOGGING_RULES" })
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    if (!address.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address.arg(runtimeDir.path()));
    if (!loggingRules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), loggingRules);
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{category}: %{message}"));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), { QLatin1String(kWithoutBusArgument) });
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()), QStringLiteral("held 000 bus 0\n"));
    const QStringList lines
        = QString::fromLocal8Bit(child.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), reports);
    for (const QString& line : lines)
        QVERIFY2(line.startsWith(QStringLiteral("quivrel.screensaver: ")), qPrintable(line));
}

void TestScreenSaver::windowHoldsItWhileTheDrillRuns()
{
    // No sounds folder beside this test: the first prepare end halts the drill.
    int halts = 0;
    const ScopedExceptionHandler countHalts([&](std::exception_ptr) { ++halts; });
    FakeService service(FakeMode::Answer);
    QVERIFY(service.Offer());
    QStringList expected;
    {
        WindowFixture w;
        w.Edit("edPreparetime")->setText("0");
        w.Button("BtnStart")->click();
        w.Button("BtnStart")->click(); // a second Start while running takes nothing more
        expected << "Inhibit Quivrel -> 7001";
        QCOMPARE(service.Calls(), expected);
        w.Button("Button1")->click();
        expected << "UnInhibit 7001";
        QCOMPARE(service.Calls(), expected);

        w.Button("BtnStart")->click();
        QVERIFY(w.clock.Advance()); // the prepare end finds no draw cue
        QCOMPARE(halts, 1);
        QVERIFY(!w.DrillRunning());
        expected << "Inhibit Quivrel -> 7002"
                 << "UnInhibit 7002";
        QCOMPARE(service.Calls(), expected);

        w.Button("BtnStart")->click();
        expected << "Inhibit Quivrel -> 7003";
        QCOMPARE(service.Calls(), expected);
    } // the window closes during a drill
    expected << "UnInhibit 7003";
    QCOMPARE(service.Calls(), expected);
}

// Not QTEST_GUILESS_MAIN: the same binary also serves as the child of withoutBus.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], kWithoutBusArgument) == 0)
        return RunWithoutBus();
    TestScreenSaver test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screensaver.moc"
