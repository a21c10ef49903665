// The media remote's two goals, on a private session bus that this benchmark starts itself:
//  - press: from a Play call sent on a client's own connection to the window's status line
//    reading "Prepare" (the window in this process, its get-ready cue on SDL's dummy driver
//    unless SDL_AUDIODRIVER says otherwise), beside a click of Start measured the same way;
//  - idle CPU: the real program's idle window (offscreen) over --cpu-seconds, its threads' CPU
//    time as the scheduler counts it, with the player registered on the private bus and with no
//    bus at all, in alternate runs.
//
//     bench_media_remote [--quick] [--presses N] [--cpu-seconds S] [--cpu-runs R]
#include "BenchSupport.h"

#include "platform/TForm.h"
#include "ui/StatusTexts.h"
#include "ui/uMainFrm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QThread>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString kName = QStringLiteral("org.mpris.MediaPlayer2.quivrel");

// A dbus-daemon of this benchmark's own; stopped with the object.
class PrivateBus {
public:
    PrivateBus()
    {
        fDaemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        if (fDaemon.waitForStarted(5000) && fDaemon.waitForReadyRead(5000))
            fAddress = QString::fromLocal8Bit(fDaemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        fDaemon.terminate();
        fDaemon.waitForFinished(5000);
    }
    QString Address() const { return fAddress; }

private:
    QProcess fDaemon;
    QString fAddress;
};

// The CPU time of all threads of a process so far, in ns.
long long ProcessCpuNs(qint64 pid)
{
    long long total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream in(tasks.filePath(task + QStringLiteral("/schedstat")).toStdString());
        long long ns = 0;
        if (in >> ns)
            total += ns;
    }
    return total;
}

// The real program's idle window for seconds, after a second to settle: its CPU as a percentage
// of one core. address empty: no bus.
double IdleCpuPercent(const QString& address, double seconds)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!environment.contains(QStringLiteral("SDL_AUDIODRIVER")))
        environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (!address.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUIVREL_PROGRAM), QStringList());
    if (!program.waitForStarted(5000))
        return -1;
    QThread::msleep(1000);
    const long long before = ProcessCpuNs(program.processId());
    QElapsedTimer wall;
    wall.start();
    QThread::msleep(static_cast<unsigned long>(seconds * 1000));
    const long long used = ProcessCpuNs(program.processId()) - before;
    const double elapsedNs = double(wall.nsecsElapsed());
    program.terminate();
    program.waitForFinished(5000);
    return 100.0 * double(used) / elapsedNs;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = bench::QuickMode(argc, argv);
    const int presses = int(bench::IntOption(argc, argv, "--presses").value_or(quick ? 50 : 500));
    const double cpuSeconds = double(bench::IntOption(argc, argv, "--cpu-seconds").value_or(quick ? 3 : 20));
    const int cpuRuns = int(bench::IntOption(argc, argv, "--cpu-runs").value_or(quick ? 1 : 3));

    PrivateBus bus;
    if (bus.Address().isEmpty()) {
        bench::Say("no dbus-daemon: nothing measured");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    {
        auto window = std::make_unique<TfrmMain>();
        window->DoCreate();
        QLabel* status = window->findChild<QLabel*>(QStringLiteral("lblStatus"));
        auto* start = window->findChild<QAbstractButton*>(QStringLiteral("BtnStart"));
        auto* stop = window->findChild<QAbstractButton*>(QStringLiteral("Button1"));
        QDBusConnection client
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench-client"));
        QElapsedTimer waited;
        waited.start();
        while (
            client.interface()->serviceOwner(kName).value() != QDBusConnection::sessionBus().baseService()) {
            if (waited.elapsed() > 10000) {
                bench::Say("the player did not appear on the bus");
                return 1;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        const QDBusMessage play
            = QDBusMessage::createMethodCall(kName, QStringLiteral("/org/mpris/MediaPlayer2"),
                QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Play"));

        // Each sample: the drill at rest with another text on the status line, then the press, and
        // the event loop run until the status line reads "Prepare".
        auto measure = [&](const std::function<void()>& press) {
            stop->click();
            status->setText(QStringLiteral("-"));
            QCoreApplication::processEvents();
            QElapsedTimer timer;
            timer.start();
            press();
            while (status->text() != StatusText::Prepare && timer.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            return double(timer.nsecsElapsed()) / 1e6;
        };
        std::vector<double> remote, click;
        for (int i = 0; i < presses; ++i) {
            remote.push_back(measure([&] { client.asyncCall(play); }));
            click.push_back(measure([&] { start->click(); }));
        }
        stop->click();
        const bench::Summary r = bench::Summarize(remote);
        const bench::Summary c = bench::Summarize(click);
        bench::Say("remote press to \"Prepare\": median " + bench::Fixed(r.median, 3) + " ms (min "
            + bench::Fixed(r.min, 3) + ", max " + bench::Fixed(r.max, 3) + "); a click of Start: median "
            + bench::Fixed(c.median, 3) + " ms, over " + std::to_string(presses) + " presses each");
        bench::PrintResult("remote_press_to_prepare", r, "ms", 3);
        bench::PrintResult("click_to_prepare", c, "ms", 3);
        window->DoDestroy();
        QDBusConnection::disconnectFromBus(QStringLiteral("bench-client"));
    }

    std::vector<double> withPlayer, withoutBus;
    for (int run = 0; run < cpuRuns; ++run) {
        withPlayer.push_back(IdleCpuPercent(bus.Address(), cpuSeconds));
        withoutBus.push_back(IdleCpuPercent(QString(), cpuSeconds));
    }
    const bench::Summary p = bench::Summarize(withPlayer);
    const bench::Summary n = bench::Summarize(withoutBus);
    bench::Say("idle window's CPU over " + bench::Fixed(cpuSeconds, 0) + " s: " + bench::Fixed(p.median, 4)
        + " % of a core with the player on the bus, " + bench::Fixed(n.median, 4)
        + " % without a bus (median of " + std::to_string(cpuRuns) + " runs each)");
    bench::PrintResult("idle_cpu_with_player", p, "%", 4);
    bench::PrintResult("idle_cpu_without_bus", n, "%", 4);
    return 0;
}
