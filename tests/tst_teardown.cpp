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
// atexit handler says so.
int RunChild(int limitMs, int teardownMs)
{
    std::atexit([] { std::fputs(" atexit", stdout); });
    std::fputs("began", stdout);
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
    QTest::newRow("teardown returns in time") << 5000 << 0 << 0 << "began atexit";
    // What was written before is not lost; only the atexit handlers are skipped.
    QTest::newRow("teardown hangs") << 100 << 60000 << 3 << "began";
}

void TestTeardown::watchdog()
{
    QFETCH(int, limitMs);
    QFETCH(int, teardownMs);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    QProcess child;
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(),
        { QLatin1String(kChildArgument), QString::number(limitMs), QString::number(teardownMs) });
    QVERIFY(child.waitForFinished(30000));
    const qint64 tookMs = clock.elapsed();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), exitCode);
    QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()), output);
    // A hang is cut short: far sooner than it would have ended by itself.
    QVERIFY2(tookMs < 10000, qPrintable(QStringLiteral("the child took %1 ms").arg(tookMs)));
}

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], kChildArgument) == 0)
        return RunChild(std::atoi(argv[2]), std::atoi(argv[3]));
    QCoreApplication app(argc, argv);
    TestTeardown test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_teardown.moc"
