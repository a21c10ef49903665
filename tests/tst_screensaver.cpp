// Keeping the display awake: the inhibitor against a stand-in desktop portal and a stand-in
// org.freedesktop.ScreenSaver on a private session bus (tests/lib/private_bus.sh), which grant,
// refuse, answer late or never; and with no session bus at all in a child process of this same
// binary.
#include "TestSupport.h"

#include "desktop/ScreenSaver.h"
#include "platform/Dispatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPingInterface = QStringLiteral("org.quivrel.Test");
constexpr const char* kWithoutBusArgument = "--without-bus";
// The portal's outcome is waited for 2 s at most; a second more for the round trips of a busy
// machine.
constexpr int kLongestStep = 3000;

// How each fake service behaves: not on the bus at all, answering, refusing with an error, or
// holding its answers back until the test lets them go (a service that is slow or hung). The
// portal answers a request with its handle and tells the outcome later, as a real one does:
// Answer grants it at once (response 0), Deny and Cancel return the handle and then refuse
// (response 2, or 1 as when the user cancels), Silent returns the handle and holds the outcome
// back, Mute holds back even the handle, Hasty grants it before it returns the handle, Quiet
// returns the handle and never tells an outcome at all (as xdg-desktop-portal 1.16 does when its
// permission store leaves it nothing to inhibit).
enum class Fake { Absent, Answer, Refuse, Deny, Cancel, Silent, Mute, Hasty, Quiet };

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Both services in one object that records every call it gets. It answers from a thread of its
// own on a connection of its own, so the calls under test go through the bus daemon as they
// would to a desktop's services.
class FakeDesktop : public QDBusVirtualObject {
    Q_OBJECT
public:
    FakeDesktop(const QDBusConnection& bus, Fake portal, Fake screenSaver)
        : fBus(bus)
        , fPortal(portal)
        , fScreenSaver(screenSaver)
    {
    }

    // It goes on its own thread; what the test read last from the window's thread is over by
    // then, which the lock also tells ThreadSanitizer (Qt's hand-off of deleteLater it cannot see).
    ~FakeDesktop() override { QMutexLocker lock(&fMutex); }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        const QString method = message.interface().section(u'.', -1) + u'.' + message.member();
        const QList<QVariant> arguments = message.arguments();
        if (method == QLatin1String("Inhibit.Inhibit")) {
            InhibitByPortal(message);
        } else if (method == QLatin1String("Request.Close")) {
            QMutexLocker lock(&fMutex);
            const QString name = fRequests.value(message.path(), QStringLiteral("unknown"));
            fCalls.append(QStringLiteral("Request.Close ") + name);
            fGranted.removeAll(name);
            // A closed request tells no outcome any more.
            fHeld.removeIf([&](const QDBusMessage& held) {
                return held.type() == QDBusMessage::SignalMessage && held.path() == message.path();
            });
            fBus.send(message.createReply());
        } else if (method == QLatin1String("ScreenSaver.Inhibit")) {
            const QString cookie = QString::number(fNextCookie++);
            const QString what = QStringLiteral("ScreenSaver.Inhibit ") + arguments.value(0).toString();
            const QDBusMessage reply = message.createReply(QVariant::fromValue(cookie.toUInt()));
            QMutexLocker lock(&fMutex);
            switch (fScreenSaver) {
            case Fake::Answer:
                fCalls.append(what + QStringLiteral(" -> ") + cookie);
                fGranted.append(cookie);
                fBus.send(reply);
                break;
            case Fake::Silent:
                fCalls.append(what + QStringLiteral(" held back"));
                fGranted.append(cookie);
                fHeld.append(reply);
                break;
            default:
                fCalls.append(what + QStringLiteral(" refused"));
                fBus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not now")));
                break;
            }
        } else if (method == QLatin1String("ScreenSaver.UnInhibit")) {
            const QString cookie = QString::number(arguments.value(0).toUInt());
            QMutexLocker lock(&fMutex);
            fCalls.append(QStringLiteral("ScreenSaver.UnInhibit ") + cookie);
            fGranted.removeAll(cookie);
            fBus.send(message.createReply());
        } else if (message.interface() == kPingInterface) {
            fBus.send(message.createReply());
        } else {
            return false;
        }
        return true;
    }

    QStringList Calls() const
    {
        QMutexLocker lock(&fMutex);
        return fCalls;
    }

    bool Holding() const
    {
        QMutexLocker lock(&fMutex);
        return !fHeld.isEmpty();
    }

    // What was granted (or will be, once the held answers go) and not given back: request
    // names and cookies.
    QStringList Outstanding() const
    {
        QMutexLocker lock(&fMutex);
        return fGranted;
    }

    // Sends the answers held back so far, as a slow service at last would.
    void AnswerHeld()
    {
        QMutexLocker lock(&fMutex);
        for (const QDBusMessage& reply : std::as_const(fHeld))
            fBus.send(reply);
        fHeld.clear();
    }

private:
    // The request object is named as the portal names it: from the caller's unique name and the
    // token it chose, so that the caller can listen to it before the call; a caller that chose
    // none gets a token of the portal's own. Whatever the outcome, it comes after the handle.
    void InhibitByPortal(const QDBusMessage& call)
    {
        const QList<QVariant> arguments = call.arguments();
        const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(2));
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        QString what
            = QStringLiteral("Portal.Inhibit flags=%1 reason=%2")
                  .arg(arguments.value(1).toUInt())
                  .arg(options.value(QStringLiteral("reason")).toString().isEmpty() ? "none" : "given");
        if (token.isEmpty())
            what += QStringLiteral(" token=none");

        QMutexLocker lock(&fMutex);
        const QString name = QStringLiteral("q%1").arg(fNextRequest++);
        const QString path
            = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                  .arg(call.service().mid(1).replace(u'.', u'_'), token.isEmpty() ? name : token);
        fRequests.insert(path, name);
        const QDBusMessage handle = call.createReply(QVariant::fromValue(QDBusObjectPath(path)));
        auto outcome = [&](uint response) {
            QDBusMessage signal = QDBusMessage::createTargetedSignal(
                call.service(), path, kRequestInterface, QStringLiteral("Response"));
            signal << response << QVariantMap {};
            return signal;
        };
        switch (fPortal) {
        case Fake::Answer:
            fCalls.append(what + QStringLiteral(" -> ") + name);
            fGranted.append(name);
            fBus.send(handle);
            fBus.send(outcome(0));
            break;
        case Fake::Hasty:
            fCalls.append(what + QStringLiteral(" -> ") + name);
            fGranted.append(name);
            fBus.send(outcome(0));
            fBus.send(handle);
            break;
        case Fake::Deny:
        case Fake::Cancel: {
            const uint response = fPortal == Fake::Deny ? 2 : 1;
            fCalls.append(what + QStringLiteral(" -> %1, response %2").arg(name).arg(response));
            fBus.send(handle);
            fBus.send(outcome(response));
            break;
        }
        case Fake::Silent:
            fCalls.append(what + QStringLiteral(" -> %1, response held back").arg(name));
            fGranted.append(name);
            fBus.send(handle);
            fHeld.append(outcome(0));
            break;
        case Fake::Quiet:
            fCalls.append(what + QStringLiteral(" -> %1, no outcome").arg(name));
            fBus.send(handle);
            break;
        case Fake::Mute:
            fCalls.append(what + QStringLiteral(" held back"));
            fGranted.append(name);
            fHeld.append(handle);
            fHeld.append(outcome(0));
            break;
        default:
            fCalls.append(what + QStringLiteral(" refused"));
            fBus.send(call.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not now")));
            break;
        }
    }

    QDBusConnection fBus;
    const Fake fPortal;
    const Fake fScreenSaver;
    mutable QMutex fMutex; // the test reads what the fake's thread writes
    int fNextRequest = 1;
    uint fNextCookie = 7001;
    QStringList fCalls;
    QStringList fGranted;
    QHash<QString, QString> fRequests; // request path to name
    QList<QDBusMessage> fHeld;
};

// The fake's connection, object and thread; the service names are offered and withdrawn at will.
class FakeService {
public:
    FakeService(Fake portal, Fake screenSaver)
        : fName(QStringLiteral("fake-desktop-%1").arg(++sInstances))
        , fBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, fName))
        , fObject(new FakeDesktop(fBus, portal, screenSaver))
        , fPortal(portal)
        , fScreenSaver(screenSaver)
    {
        fBus.registerVirtualObject(QStringLiteral("/org"), fObject, QDBusConnection::SubPath);
        fObject->moveToThread(&fThread);
        fThread.start();
    }

    ~FakeService()
    {
        Withdraw();
        fBus.unregisterObject(QStringLiteral("/org"), QDBusConnection::UnregisterTree);
        fObject->deleteLater(); // in its own thread
        fThread.quit();
        fThread.wait();
        QDBusConnection::disconnectFromBus(fName);
    }

    bool Offer()
    {
        return (fPortal == Fake::Absent || fBus.registerService(kPortal))
            && (fScreenSaver == Fake::Absent || fBus.registerService(kScreenSaver));
    }
    void Withdraw()
    {
        fBus.unregisterService(kPortal);
        fBus.unregisterService(kScreenSaver);
    }
    // One service leaves the bus: its name has no owner any more.
    void Withdraw(const QString& service) { fBus.unregisterService(service); }

    QStringList Calls() const { return fObject->Calls(); }
    bool Holding() const { return fObject->Holding(); }
    QStringList Outstanding() const { return fObject->Outstanding(); }
    void AnswerHeld() { fObject->AnswerHeld(); }

    // Returns once the fake has handled every call that this process sent before (the bus
    // keeps the order of one sender's messages, and the fake handles them in that order).
    bool Sync()
    {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            fBus.baseService(), QStringLiteral("/org/ping"), kPingInterface, QStringLiteral("Ping")));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

private:
    static inline int sInstances = 0;
    const QString fName;
    QDBusConnection fBus;
    QThread fThread;
    FakeDesktop* fObject;
    const Fake fPortal;
    const Fake fScreenSaver;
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

Q_DECLARE_METATYPE(Fake)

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
    void windowHoldsItPastASilentPortal();
    void windowHoldsItPastAPortalThatLeaves();
    void startAndStopNeverWaitForTheServices_data();
    void startAndStopNeverWaitForTheServices();
};

void TestScreenSaver::initTestCase()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), "no session bus: run this test under tests/lib/private_bus.sh");
    for (const QString& service : { kPortal, kScreenSaver })
        QVERIFY2(!bus.interface()->isServiceRegistered(service).value(),
            "a desktop service already answers on this bus: run this test under tests/lib/private_bus.sh");
}

void TestScreenSaver::init()
{
    // Neither the inhibitor nor the bus may complain, whatever the services do.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// Steps: A Acquire, R Release, D destroy the inhibitor, O offer the services, W withdraw them,
// P withdraw only the portal, S only the screen saver, L let the held-back answers go, T wait
// until the inhibitor asks nothing any more (a portal that holds its outcome back is waited for
// no longer than 2 s), Q Acquire and Release at once, before any answer is in. W, P and S end
// once this process has heard that the names have gone. held has Held() after each step ('-'
// once destroyed), once the answers to the calls made so far have come back, or the portal's
// wait is over; after P at once, once the services have answered what the inhibitor asked when
// it heard that the portal had gone (so a hold that comes only at the end of the portal's wait
// does not count). calls is what the services saw.
void TestScreenSaver::acquireAndRelease_data()
{
    QTest::addColumn<Fake>("portal");
    QTest::addColumn<Fake>("screenSaver");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QStringList>("calls");

    const QString portal = QStringLiteral("Portal.Inhibit flags=8 reason=given");
    const QString saver = QStringLiteral("ScreenSaver.Inhibit Quivrel");
    const QStringList byPortal { portal + " -> q1", "Request.Close q1" };
    const QStringList bySaver { saver + " -> 7001", "ScreenSaver.UnInhibit 7001" };
    const Fake absent = Fake::Absent;
    const Fake answer = Fake::Answer;
    const Fake refuse = Fake::Refuse;
    const Fake silent = Fake::Silent;

    QTest::newRow("portal") << answer << absent << true << "AR"
                            << "10" << byPortal;
    QTest::newRow("portal before screen saver") << answer << answer << true << "AR"
                                                << "10" << byPortal;
    QTest::newRow("portal's outcome before its handle") << Fake::Hasty << answer << true << "AR"
                                                        << "10" << byPortal;
    QTest::newRow("no portal: screen saver") << absent << answer << true << "AR"
                                             << "10" << bySaver;
    QTest::newRow("portal fails the call: screen saver")
        << refuse << answer << true << "AR"
        << "10" << QStringList { portal + " refused" } + bySaver;
    // A handle is no grant: only the response says whether the display is held.
    QTest::newRow("portal denies after its handle: screen saver")
        << Fake::Deny << answer << true << "AR"
        << "10" << QStringList { portal + " -> q1, response 2" } + bySaver;
    QTest::newRow("portal request cancelled: screen saver")
        << Fake::Cancel << answer << true << "AR"
        << "10" << QStringList { portal + " -> q1, response 1" } + bySaver;
    QTest::newRow("portal denies, screen saver refuses")
        << Fake::Deny << refuse << true << "ARD"
        << "00-" << QStringList { portal + " -> q1, response 2", saver + " refused" };
    QTest::newRow("both refuse") << refuse << refuse << true << "ARD"
                                 << "00-" << QStringList { portal + " refused", saver + " refused" };
    QTest::newRow("twice each") << answer << absent << true << "AARR"
                                << "1100" << byPortal;
    QTest::newRow("release alone") << answer << answer << true << "R"
                                   << "0" << QStringList {};
    QTest::newRow("destroyed while held") << answer << absent << true << "AD"
                                          << "1-" << byPortal;
    QTest::newRow("held again after release")
        << absent << answer << true << "ARAR"
        << "1010"
        << QStringList { saver + " -> 7001", "ScreenSaver.UnInhibit 7001", saver + " -> 7002",
               "ScreenSaver.UnInhibit 7002" };
    QTest::newRow("asked again after a denial")
        << Fake::Deny << absent << true << "ARA"
        << "000" << QStringList { portal + " -> q1, response 2", portal + " -> q2, response 2" };
    QTest::newRow("no services") << absent << absent << true << "ARD"
                                 << "00-" << QStringList {};
    QTest::newRow("services appear later") << answer << absent << false << "AOAR"
                                           << "0010" << byPortal;
    // A service that leaves the bus takes its hold with it: nothing is counted as held, and
    // nothing given back to it.
    QTest::newRow("service gone before release, then back")
        << absent << answer << true << "AWROAR"
        << "100010" << QStringList { saver + " -> 7001", saver + " -> 7002", "ScreenSaver.UnInhibit 7002" };
    QTest::newRow("screen saver leaves while it holds: the portal is asked again")
        << Fake::Deny << answer << true << "ASR"
        << "100"
        << QStringList { portal + " -> q1, response 2", saver + " -> 7001", portal + " -> q2, response 2" };
    // A portal that leaves the bus, before its outcome or after its grant: the screen saver is
    // asked at once, and the next acquire asks the portal again.
    QTest::newRow("portal leaves before its outcome: screen saver at once")
        << silent << answer << true << "APROAR"
        << "010000"
        << QStringList { portal + " -> q1, response held back", saver + " -> 7001",
               "ScreenSaver.UnInhibit 7001", portal + " -> q2, response held back", "Request.Close q2" };
    QTest::newRow("portal leaves after its grant: screen saver at once")
        << answer << answer << true << "APR"
        << "110" << QStringList { portal + " -> q1", saver + " -> 7001", "ScreenSaver.UnInhibit 7001" };
    QTest::newRow("portal leaves after its grant, no screen saver")
        << answer << absent << true << "APR"
        << "100" << QStringList { portal + " -> q1" };
    QTest::newRow("portal leaves after release") << answer << answer << true << "ARP"
                                                 << "100" << byPortal;
    // Released before the grant is in: the request is closed once, not again when the grant
    // comes.
    QTest::newRow("released before the answers are in") << answer << absent << true << "Q"
                                                        << "0" << byPortal;
    // A service that answers late: whatever it grants after the release goes back at once.
    const QString portalLate = portal + " -> q1, response held back";
    QTest::newRow("portal grants after release") << silent << answer << true << "ARL"
                                                 << "000" << QStringList { portalLate, "Request.Close q1" };
    QTest::newRow("portal hands its request over after release")
        << Fake::Mute << answer << true << "ARL"
        << "000" << QStringList { portal + " held back", "Request.Close q1" };
    QTest::newRow("screen saver answers after release")
        << absent << silent << true << "ARL"
        << "000" << QStringList { saver + " held back", "ScreenSaver.UnInhibit 7001" };
    // Release closes a request still open, so a new acquire asks afresh.
    const QString portalLate2 = portal + " -> q2, response held back";
    QTest::newRow("grant after release and a new acquire")
        << silent << absent << true << "ARALR"
        << "00010" << QStringList { portalLate, "Request.Close q1", portalLate2, "Request.Close q2" };
    QTest::newRow("grant after the inhibitor is gone")
        << silent << absent << true << "ADL"
        << "0--" << QStringList { portalLate, "Request.Close q1" };
    QTest::newRow("handle after the inhibitor is gone")
        << Fake::Mute << absent << true << "ADL"
        << "0--" << QStringList { portal + " held back", "Request.Close q1" };
    QTest::newRow("no outcome before release") << silent << answer << true << "ARD"
                                               << "00-" << QStringList { portalLate, "Request.Close q1" };
    // A portal that never tells the outcome: the screen saver holds once the wait is over, both
    // requests are given back at release, and the next acquire asks the portal again.
    const Fake quiet = Fake::Quiet;
    const QString portalQuiet = portal + " -> q1, no outcome";
    const QString portalQuiet2 = portal + " -> q2, no outcome";
    QTest::newRow("portal stays silent: screen saver")
        << quiet << answer << true << "AR"
        << "10"
        << QStringList { portalQuiet, saver + " -> 7001", "Request.Close q1", "ScreenSaver.UnInhibit 7001" };
    QTest::newRow("portal stays silent: asked again after release")
        << quiet << answer << true << "ARAR"
        << "1010"
        << QStringList { portalQuiet, saver + " -> 7001", "Request.Close q1", "ScreenSaver.UnInhibit 7001",
               portalQuiet2, saver + " -> 7002", "Request.Close q2", "ScreenSaver.UnInhibit 7002" };
    QTest::newRow("portal stays silent, screen saver refuses")
        << quiet << refuse << true << "ARAD"
        << "000-"
        << QStringList { portalQuiet, saver + " refused", "Request.Close q1", portalQuiet2,
               saver + " refused", "Request.Close q2" };
    QTest::newRow("no portal, silent screen saver: asked once")
        << absent << silent << true << "AALR"
        << "0010" << QStringList { saver + " held back", "ScreenSaver.UnInhibit 7001" };
    // The portal grants after its wait: given back at once where the screen saver holds, kept
    // where it refused.
    QTest::newRow("portal grants after the wait, screen saver holds")
        << silent << answer << true << "ATLR"
        << "0110"
        << QStringList { portalLate, saver + " -> 7001", "Request.Close q1", "ScreenSaver.UnInhibit 7001" };
    QTest::newRow("portal grants after the wait, screen saver refused")
        << silent << refuse << true << "ATLR"
        << "0010" << QStringList { portalLate, saver + " refused", "Request.Close q1" };
}

void TestScreenSaver::acquireAndRelease()
{
    QFETCH(Fake, portal);
    QFETCH(Fake, screenSaver);
    QFETCH(bool, offered);
    QFETCH(QString, steps);
    QFETCH(QString, held);
    QFETCH(QStringList, calls);

    FakeService fake(portal, screenSaver);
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
        case 'L':
            // After the fake has seen all this process sent (a close among them), and until
            // this process has heard what it let go.
            QVERIFY(fake.Sync());
            fake.AnswerHeld();
            QVERIFY(fake.Sync());
            QCoreApplication::processEvents();
            break;
        case 'T':
            QTRY_VERIFY_WITH_TIMEOUT(!inhibitor->Pending(), kLongestStep);
            break;
        case 'W':
        case 'P':
        case 'S': {
            const QString service = step == u'P' ? kPortal : kScreenSaver;
            if (step == u'W')
                fake.Withdraw();
            else
                fake.Withdraw(service);
            // The bus daemon tells this process that the name has gone before it answers this;
            // then the fake answers what the inhibitor asked on hearing it.
            QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value());
            QCoreApplication::processEvents();
            QVERIFY(fake.Sync());
            QCoreApplication::processEvents();
            break;
        }
        case 'Q':
            inhibitor->Acquire();
            inhibitor->Release();
            // The portal's handle and grant are in before the fake's answer to this.
            QVERIFY(fake.Sync());
            QCoreApplication::processEvents();
            break;
        default:
            QFAIL("unknown step");
        }
        // Until every answer has come back, or the only ones missing are held back by the fake;
        // after P at once.
        if (step != u'P')
            QTRY_VERIFY_WITH_TIMEOUT(!inhibitor || !inhibitor->Pending() || fake.Holding(), kLongestStep);
        heldAfter += !inhibitor ? QLatin1Char('-') : inhibitor->Held() ? QLatin1Char('1') : QLatin1Char('0');
    }
    QCOMPARE(heldAfter, held);
    // A hold given back after the last step (a late answer) still reaches the fake; then
    // nothing more comes.
    QTRY_COMPARE(fake.Calls().join(u" | "), calls.join(u" | "));
    QVERIFY(fake.Sync());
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
    FakeService fake(Fake::Answer, Fake::Absent);
    QVERIFY(fake.Offer());
    const QString inhibit = QStringLiteral("Portal.Inhibit flags=8 reason=given -> q");
    QStringList expected;
    {
        WindowFixture w;
        w.Edit("edPreparetime")->setText("0");
        w.Button("BtnStart")->click();
        w.Button("BtnStart")->click(); // a second Start while running asks nothing more
        expected << inhibit + "1";
        QTRY_COMPARE(fake.Calls().join(u" | "), expected.join(u" | "));
        w.Button("Button1")->click();
        expected << "Request.Close q1";
        QTRY_COMPARE(fake.Calls().join(u" | "), expected.join(u" | "));

        w.Button("BtnStart")->click();
        expected << inhibit + "2";
        QTRY_COMPARE(fake.Calls().join(u" | "), expected.join(u" | "));
        QVERIFY(w.clock.Advance()); // the prepare end finds no draw cue
        QCOMPARE(halts, 1);
        QVERIFY(!w.DrillRunning());
        expected << "Request.Close q2";
        QTRY_COMPARE(fake.Calls().join(u" | "), expected.join(u" | "));

        w.Button("BtnStart")->click();
        expected << inhibit + "3";
        QTRY_COMPARE(fake.Calls().join(u" | "), expected.join(u" | "));
    } // the window closes during a drill
    expected << "Request.Close q3";
    QTRY_COMPARE(fake.Calls().join(u" | "), expected.join(u" | "));
    QVERIFY(fake.Sync());
    QCOMPARE(fake.Calls(), expected);
}

// A portal that returns its handle and never tells the outcome: the screen saver holds the
// screen within the wait, Stop gives both back, and the next Start asks the portal again.
void TestScreenSaver::windowHoldsItPastASilentPortal()
{
    FakeService fake(Fake::Quiet, Fake::Answer);
    QVERIFY(fake.Offer());
    WindowFixture w;
    QStringList expected;
    for (int request = 1; request <= 2; ++request) {
        const QString cookie = QString::number(7000 + request);
        w.Button("BtnStart")->click();
        expected << QStringLiteral("Portal.Inhibit flags=8 reason=given -> q%1, no outcome").arg(request)
                 << QStringLiteral("ScreenSaver.Inhibit Quivrel -> ") + cookie;
        QTRY_COMPARE_WITH_TIMEOUT(fake.Calls(), expected, kLongestStep);
        QVERIFY(w.DrillRunning());
        w.Button("Button1")->click();
        expected << QStringLiteral("Request.Close q%1").arg(request)
                 << QStringLiteral("ScreenSaver.UnInhibit ") + cookie;
        QTRY_COMPARE(fake.Calls().join(u" | "), expected.join(u" | "));
    }
    QVERIFY(fake.Sync());
    QCOMPARE(fake.Calls(), expected);
    QCOMPARE(fake.Outstanding(), QStringList {});
}

// A portal that grants and then leaves the bus during a drill: the screen saver holds the rest
// of the drill, Stop gives its hold back, and the next Start asks the portal (back on the bus)
// first again.
void TestScreenSaver::windowHoldsItPastAPortalThatLeaves()
{
    FakeService fake(Fake::Answer, Fake::Answer);
    QVERIFY(fake.Offer());
    WindowFixture w;
    const QString inhibit = QStringLiteral("Portal.Inhibit flags=8 reason=given -> q");
    QStringList expected;
    w.Button("BtnStart")->click();
    expected << inhibit + "1";
    QTRY_COMPARE(fake.Calls().join(u" | "), expected.join(u" | "));
    fake.Withdraw(kPortal);
    expected << QStringLiteral("ScreenSaver.Inhibit Quivrel -> 7001");
    QTRY_COMPARE(fake.Calls().join(u" | "), expected.join(u" | "));
    QVERIFY(w.DrillRunning());
    w.Button("Button1")->click();
    expected << QStringLiteral("ScreenSaver.UnInhibit 7001");
    QTRY_COMPARE(fake.Calls().join(u" | "), expected.join(u" | "));

    QVERIFY(fake.Offer());
    w.Button("BtnStart")->click();
    expected << inhibit + "2";
    QTRY_COMPARE(fake.Calls().join(u" | "), expected.join(u" | "));
    w.Button("Button1")->click();
    expected << QStringLiteral("Request.Close q2");
    QTRY_COMPARE(fake.Calls().join(u" | "), expected.join(u" | "));
    QVERIFY(fake.Sync());
    QCOMPARE(fake.Calls(), expected);
}

// Pressing Start and Stop never waits for the services, whatever they do; and whatever they
// grant, late or after the window has gone, is given back.
void TestScreenSaver::startAndStopNeverWaitForTheServices_data()
{
    QTest::addColumn<Fake>("portal");
    QTest::addColumn<Fake>("screenSaver");
    QTest::newRow("portal grants") << Fake::Answer << Fake::Absent;
    QTest::newRow("portal denies after its handle") << Fake::Deny << Fake::Silent;
    QTest::newRow("portal never tells the outcome") << Fake::Silent << Fake::Silent;
    QTest::newRow("portal never answers the call") << Fake::Mute << Fake::Silent;
}

void TestScreenSaver::startAndStopNeverWaitForTheServices()
{
    QFETCH(Fake, portal);
    QFETCH(Fake, screenSaver);
    FakeService fake(portal, screenSaver);
    QVERIFY(fake.Offer());
    auto w = std::make_unique<WindowFixture>();
    // The best of three rounds, so that one unlucky moment of a busy machine does not count.
    qint64 startNs = std::numeric_limits<qint64>::max();
    qint64 stopNs = std::numeric_limits<qint64>::max();
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        w->Button("BtnStart")->click();
        startNs = std::min(startNs, clock.nsecsElapsed());
        // Whatever the services answer comes in before Stop: Stop then has something to give back.
        QVERIFY(fake.Sync());
        QCoreApplication::processEvents();
        clock.restart();
        w->Button("Button1")->click();
        stopNs = std::min(stopNs, clock.nsecsElapsed());
    }
    QVERIFY2(startNs < 5'000'000, qPrintable(QStringLiteral("Start took %1 ms").arg(double(startNs) / 1e6)));
    QVERIFY2(stopNs < 5'000'000, qPrintable(QStringLiteral("Stop took %1 ms").arg(double(stopNs) / 1e6)));
    QTRY_VERIFY(!fake.Calls().isEmpty());

    // What the services grant late is given back, also when the window closes before.
    fake.AnswerHeld();
    QTRY_COMPARE(fake.Outstanding(), QStringList {});
    w->Button("BtnStart")->click();
    QVERIFY(fake.Sync());
    w.reset();
    fake.AnswerHeld();
    QTRY_COMPARE(fake.Outstanding(), QStringList {});
    QVERIFY(fake.Sync());
    QCOMPARE(fake.Outstanding(), QStringList {});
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
