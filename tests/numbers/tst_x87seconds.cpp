// The exact seconds reader against the reader as first written in the x87 80-bit long double
// (X87Seconds): the same milliseconds for every time from 0,001 to 999,999 and for ten million
// random and targeted texts, and for every row of the recorded table. First the yardstick's own
// rounding is checked against long double literals.
#include "SecondsTexts.h"
#include "X87Seconds.h"
#include "core/NumberText.h"

#include <QFile>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(long double)

namespace {

using Extended = std::numeric_limits<long double>;
using namespace Qt::StringLiterals;

QString Zeros(qsizetype count)
{
    return QString(count, u'0');
}

QByteArray Describe(std::optional<long double> value)
{
    if (!value)
        return "unreadable";
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, *value).ptr;
    return QByteArray(buffer, end - buffer);
}

// The same text for the other decimal mark: comma and point trade places.
QString WithMarksExchanged(QString text)
{
    for (QChar& c : text) {
        if (c == u',')
            c = u'.';
        else if (c == u'.')
            c = u',';
    }
    return text;
}

// Texts compared and the first few that differ, gathered from the worker threads.
class Differences {
public:
    void Add(
        std::int64_t compared, const QString& text, QChar separator, std::int32_t exact, std::int32_t x87)
    {
        const std::lock_guard lock(mutex_);
        compared_ += compared;
        if (text.isNull())
            return;
        if (++differing_ <= 10)
            report_ += u"\n  \""_s + text.left(300) + u"\" (separator "_s + separator + u"): exact "_s
                + QString::number(exact) + u", x87 "_s + QString::number(x87);
    }
    std::int64_t compared() const { return compared_; }
    std::int64_t differing() const { return differing_; }
    QString report() const { return report_; }

private:
    std::mutex mutex_;
    std::int64_t compared_ = 0;
    std::int64_t differing_ = 0;
    QString report_;
};

// One text, with a comma or, exchanged, with a point as the mark.
void Compare(const QString& commaText, bool exchange, Differences& differences, std::int64_t& compared)
{
    const QString text = exchange ? WithMarksExchanged(commaText) : commaText;
    const QChar separator = exchange ? u'.' : u',';
    const std::int32_t exact = NumberText::SecondsToMilliseconds(text, separator);
    const std::int32_t x87 = X87Seconds::SecondsToMilliseconds(text, separator);
    ++compared;
    if (exact != x87)
        differences.Add(0, text, separator, exact, x87);
}

} // namespace

class TestX87Seconds : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void referenceIsCorrectlyRounded_data();
    void referenceIsCorrectlyRounded();
    void everyTimeWithThreeDecimals();
    void randomAndTargetedTexts();
    void recordedTableIsX87s();
};

void TestX87Seconds::referenceIsCorrectlyRounded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<long double>("expected");

    // 1 + 2^-64 lies halfway between 1 and the next long double up.
    const QString halfwayAboveOne = u"1,0000000000000000000542101086242752217003726400434970855712890625"_s;
    const long double denormMin = Extended::denorm_min();

    QTest::newRow("0,1") << u"0,1"_s << true << 0.1L;
    QTest::newRow("2147483,648") << u"2147483,648"_s << true << 2147483.648L;
    QTest::newRow("-0 keeps its sign") << u"-0"_s << true << -0.0L;
    QTest::newRow("largest") << u"1,18973149535723176502e4932"_s << true << Extended::max();
    QTest::newRow("just too large") << u"1,19e4932"_s << false << 0.0L;
    QTest::newRow("tie goes to even") << halfwayAboveOne << true << 1.0L;
    QTest::newRow("tie with many zeros") << halfwayAboveOne + Zeros(30000) << true << 1.0L;
    QTest::newRow("just above a tie, far down")
        << halfwayAboveOne + Zeros(30000) + u'1' << true << 1.0L + 0x1p-63L;
    QTest::newRow("smallest normal") << u"3,36210314311209350626e-4932"_s << true << Extended::min();
    QTest::newRow("largest subnormals")
        << u"3,3621031431120935e-4932"_s << true << Extended::min() - 17 * denormMin;
    QTest::newRow("rounds up to the smallest subnormal") << u"1,9e-4951"_s << true << denormMin;
    QTest::newRow("rounds down to the smallest subnormal") << u"3,6e-4951"_s << true << denormMin;
    QTest::newRow("below half the smallest subnormal") << u"1,8e-4951"_s << true << 0.0L;
    QTest::newRow("1,5 subnormals and a bit") << u"5,5e-4951"_s << true << 2 * denormMin;
    QTest::newRow("negative subnormal") << u"-5,4e-4951"_s << true << -denormMin;
}

void TestX87Seconds::referenceIsCorrectlyRounded()
{
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QFETCH(long double, expected);

    const std::optional<long double> actual = X87Seconds::ReadDecimal(text, u',');
    const std::optional<long double> wanted = readable ? std::optional(expected) : std::nullopt;
    const bool same = actual.has_value() == wanted.has_value()
        && (!actual || (*actual == *wanted && std::signbit(*actual) == std::signbit(*wanted)));
    QVERIFY2(same, "read " + Describe(actual) + ", expected " + Describe(wanted));
}

// The 999,999 times from 0,001 to 999,999: a 113-bit long double reads 6,270 of them to other
// milliseconds, a 64-bit double 9,056.
void TestX87Seconds::everyTimeWithThreeDecimals()
{
    Differences differences;
    std::int64_t compared = 0;
    for (int n = 1; n < 1'000'000; ++n) {
        const QString text = QString::number(n / 1000) + u',' + QString::number(1000 + n % 1000).sliced(1);
        Compare(text, n % 2 == 0, differences, compared);
    }
    QCOMPARE(compared, 999'999);
    QVERIFY2(differences.differing() == 0,
        qPrintable(QString::number(differences.differing()) + u" differ:"_s + differences.report()));
}

// Ten million texts (QUIVREL_X87_TEXTS sets another count) from SecondsTexts, in blocks with a
// seed each, so the same texts come up whatever the number of threads.
void TestX87Seconds::randomAndTargetedTexts()
{
    std::int64_t total = 10'000'000;
    if (const QByteArray count = qgetenv("QUIVREL_X87_TEXTS"); !count.isEmpty())
        total = count.toLongLong();
    constexpr std::int64_t kBlock = 50'000;
    const std::int64_t blocks = (total + kBlock - 1) / kBlock;
    std::atomic<std::int64_t> nextBlock = 0;
    Differences differences;
    const auto work = [&] {
        std::int64_t compared = 0;
        for (std::int64_t block; (block = nextBlock++) < blocks;) {
            SecondsTexts::Generator generator(static_cast<std::uint64_t>(block) * 0x9E37'79B9 + 1);
            const std::int64_t count = std::min(kBlock, total - block * kBlock);
            for (std::int64_t k = 0; k < count; ++k) {
                const std::string text = generator.Next();
                Compare(QString::fromStdString(text), k % 2 != 0, differences, compared);
            }
        }
        differences.Add(compared, QString(), QChar(), 0, 0);
    };
    // At most two threads: the suite runs other tests beside this one.
    const unsigned threadCount = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < threadCount; ++t)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();

    qInfo("%lld texts compared on %u threads", static_cast<long long>(differences.compared()), threadCount);
    QCOMPARE(differences.compared(), total);
    QVERIFY2(differences.differing() == 0,
        qPrintable(QString::number(differences.differing()) + u" differ:"_s + differences.report()));
}

// The recorded table, which every other target compares with, holds what x87 gives.
void TestX87Seconds::recordedTableIsX87s()
{
    QFile file(QStringLiteral(QUIVREL_SECONDS_TABLE));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    Differences differences;
    std::int64_t compared = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().chopped(1);
        if (line.startsWith('#'))
            continue;
        const qsizetype tab = line.indexOf('\t');
        const std::int32_t recorded = line.left(tab).toInt();
        const QString text = QString::fromUtf8(line.sliced(tab + 1));
        const std::int32_t x87 = X87Seconds::SecondsToMilliseconds(text, u',');
        ++compared;
        if (x87 != recorded)
            differences.Add(0, text, u',', recorded, x87);
    }
    QVERIFY(compared > 0);
    QVERIFY2(differences.differing() == 0,
        qPrintable(QString::number(differences.differing())
            + u" rows differ (\"exact\" is the recorded value):"_s + differences.report()));
}

QTEST_APPLESS_MAIN(TestX87Seconds)
#include "tst_x87seconds.moc"
