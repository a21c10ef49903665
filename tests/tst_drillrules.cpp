// The window's rules for the archer's values and the shot, without a window: the milliseconds a
// typed time gives and what a box gets back when its value is replaced, the percentage and its
// repair, and the shot decision from a known generator state and counter reading.
#include "PercentageTexts.h"
#include "core/DrillRules.h"

#include <QtTest>

#include <cstdint>

namespace {

// The text written back into the box, or a null string when the box keeps what was typed.
QString Written(const DrillRules::TypedValue& read)
{
    return read.repairedText.value_or(QString());
}

} // namespace

class TestDrillRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readTime_data();
    void readTime();
    void readPercentage_data();
    void readPercentage();
    void shoots_data();
    void shoots();
    void decideShot_data();
    void decideShot();
};

void TestDrillRules::readTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<int>("defaultMs");
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<QString>("written");

    const QString kept;
    QTest::newRow("form default 5,0") << "5,0" << QChar(u',') << 5000 << 5000 << kept;
    QTest::newRow("form default 3,5") << "3,5" << QChar(u',') << 3500 << 3500 << kept;
    // The prepare default is written "5" under any separator; 3.5 in the locale's own form.
    QTest::newRow("5,0 under a point") << "5,0" << QChar(u'.') << 5000 << 5000 << "5";
    QTest::newRow("3,5 under a point") << "3,5" << QChar(u'.') << 3500 << 3500 << "3.5";
    QTest::newRow("unreadable under a comma") << "abc" << QChar(u',') << 3500 << 3500 << "3,5";
    QTest::newRow("empty") << "" << QChar(u',') << 5000 << 5000 << "5";
    // Readable numbers that convert to -1000 fall back just the same.
    QTest::newRow("-1") << "-1" << QChar(u',') << 5000 << 5000 << "5";
    QTest::newRow("-1,0005 truncates to -1000") << "-1,0005" << QChar(u',') << 3500 << 3500 << "3,5";
    // 536870911000 ms is 125 * 2^32 - 1000.
    QTest::newRow("low 32 bits -1000") << "536870911" << QChar(u',') << 5000 << 5000 << "5";
    // Anything else is handed on as it converts.
    QTest::newRow("0") << "0" << QChar(u',') << 5000 << 0 << kept;
    QTest::newRow("-2") << "-2" << QChar(u',') << 5000 << -2000 << kept;
    QTest::newRow("-0,999") << "-0,999" << QChar(u',') << 5000 << -999 << kept;
    QTest::newRow("1E20: outside 64 bits") << "1E20" << QChar(u',') << 5000 << 0 << kept;
    // 268435456000 ms is 125 * 2^31: its low 32 bits are the sign bit alone.
    QTest::newRow("low 32 bits -2^31") << "268435456" << QChar(u',') << 5000 << int(-2147483647 - 1) << kept;
    QTest::newRow("2.9999 under a point") << "2.9999" << QChar(u'.') << 3500 << 2999 << kept;
}

void TestDrillRules::readTime()
{
    QFETCH(QString, text);
    QFETCH(QChar, separator);
    QFETCH(int, defaultMs);
    QFETCH(int, milliseconds);
    QFETCH(QString, written);
    const DrillRules::TypedValue read = DrillRules::ReadTime(text, separator, defaultMs);
    QCOMPARE(read.value, milliseconds);
    QCOMPARE(Written(read), written);
}

void TestDrillRules::readPercentage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("percentage");
    QTest::addColumn<QString>("written");

    for (const PercentageText& row : kPercentageTexts) {
        QTest::newRow(PercentageRowName(row).constData())
            << row.text << row.used << (row.repaired ? QStringLiteral("50") : QString());
    }
}

void TestDrillRules::readPercentage()
{
    QFETCH(QString, text);
    QFETCH(int, percentage);
    QFETCH(QString, written);
    const DrillRules::TypedValue read = DrillRules::ReadPercentage(text);
    QCOMPARE(read.value, percentage);
    QCOMPARE(Written(read), written);
}

void TestDrillRules::shoots_data()
{
    QTest::addColumn<int>("percentage");
    QTest::addColumn<std::uint32_t>("draw");
    QTest::addColumn<bool>("shoots");
    QTest::newRow("0 shoots on a draw of 0") << 0 << 0u << true;
    QTest::newRow("0 lets down on 1") << 0 << 1u << false;
    QTest::newRow("50 shoots on 50") << 50 << 50u << true;
    QTest::newRow("50 lets down on 51") << 50 << 51u << false;
    QTest::newRow("99 lets down on 100") << 99 << 100u << false;
    QTest::newRow("100 shoots on 100") << 100 << 100u << true;
}

void TestDrillRules::shoots()
{
    QFETCH(int, percentage);
    QFETCH(std::uint32_t, draw);
    QFETCH(bool, shoots);
    QCOMPARE(DrillRules::Shoots(percentage, draw), shoots);
}

void TestDrillRules::decideShot_data()
{
    QTest::addColumn<std::uint32_t>("before");
    QTest::addColumn<std::uint64_t>("counter");
    QTest::addColumn<int>("draw");
    QTest::addColumn<std::uint32_t>("after");

    // Worked out by hand from the generator's arithmetic: the reseed (a step, a draw over
    // 2147483647, both counter halves mixed in), then one step and the draw over 101. Without
    // the reseed the first row would draw 0.
    QTest::newRow("from 0, both halves")
        << 0u << std::uint64_t { 0x123456789ABCDEF0ull } << 58 << 2505099945u;
    QTest::newRow("high half only") << 0x5eedu << std::uint64_t { 0x700000000ull } << 9 << 392626356u;
    QTest::newRow("from 2^32 - 1") << 0xFFFFFFFFu << std::uint64_t { 0x123456789ABCull } << 87 << 3737673546u;
}

void TestDrillRules::decideShot()
{
    QFETCH(std::uint32_t, before);
    QFETCH(std::uint64_t, counter);
    QFETCH(int, draw);
    QFETCH(std::uint32_t, after);
    // The draw is pinned down by the percentage that just shoots and the one below it.
    for (const int percentage : { draw, draw - 1 }) {
        RandomGenerator generator(before);
        QCOMPARE(DrillRules::DecideShot(percentage, generator, counter), percentage == draw);
        QCOMPARE(generator.State(), after);
    }
}

QTEST_APPLESS_MAIN(TestDrillRules)
#include "tst_drillrules.moc"
