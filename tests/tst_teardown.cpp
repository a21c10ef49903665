// The bound on Qt's teardown: a watchdog that ends the process with the program's exit code when
// the teardown hangs, and does nothing when it returns in time. Each case runs in a child
// process of this same binary, which is ended (or not) by the watchdog.
#include "platform/TeardownWatchdog.h"

#include <QProcess>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr const char* kChildArgument = "--teardown";

// The child: says it began (left in stdout's buffer, which is a pipe here), arms a watchdog
// for limitMs with exit code 3, then takes teardownMs to "tear down" before it returns 0. Its
// atexit handler says so. With stdoutHeld, "began" is written out first and another thread
// then takes stdout's lock and keeps it, as one blocked writing to a full pipe would.
int RunChild(int limitMs, int teardownMs, bool stdoutHeld)
{
    std::atexit([] { std::fputs(" atexit", stdout); });
    std::fputs("began", stdout);
    if (stdoutHeld) {
        std::fflush(stdout);
        std::thread([] {
#if defined(_WIN32)
            _lock_file(stdout);
#else
            flockfile(stdout);
#endif
            std::this_thread::sleep_for(std::chrono::hours(1));
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        TeardownWatchdog watchdog(3, limitMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(teardownMs));
    }
    return 0;
}

} // namespace

class TestTeardown : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void watchdog_data();
    void watchdog();
};

void TestTeardown::watchdog_data()
{
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<int>("teardownMs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("stdoutHeld");
    QTest::newRow("teardown returns in time") << 5000 << 0 << 0 << "began atexit" << false;
    // What was written before is not lost; only the atexit handlers are skipped.
    QTest::newRow("teardown hangs") << 100 << 60000 << 3 << "began" << false;
    // A stream another thread holds is not waited for: the process still ends.
    QTest::newRow("teardown hangs, stdout held") << 100 << 60000 << 3 << "began" << true;
}

void TestTeardown::watchdog()
{
    QFETCH(int, limitMs);
    QFETCH(int, teardownMs);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(bool, stdoutHeld);

    QProcess child;
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(),
        { QLatin1String(kChildArgument), QString::number(limitMs), QString::number(teardownMs),
            QString::number(int(stdoutHeld)) });
    const bool finished = child.waitForFinished(30000);
    if (!finished)
        child.kill();
    QVERIFY2(finished, "the child did not end");
    const qint64 tookMs = clock.elapsed();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), exitCode);
    QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()), output);
    // A hang is cut short: far sooner than it would have ended by itself.
    QVERIFY2(tookMs < 10000, qPrintable(QStringLiteral("the child took %1 ms").arg(tookMs)));
}

int main(int argc, char** argv)
{
    if (argc == 5 && qstrcmp(argv[1], kChildArgument) == 0)
        return RunChild(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]) != 0);
    QCoreApplication app(argc, argv);
    TestTeardown test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_teardown.moc"
