// The conversions between the archer's text and numbers. Expected values are worked out from
// the reading rules and, where rounding decides, from exact arithmetic rounded to a 64-bit
// significand (long double literals and hand-checked products), never from the code under test.
#include "core/NumberText.h"

#include <QtTest>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

Q_DECLARE_METATYPE(std::optional<std::int32_t>)
Q_DECLARE_METATYPE(long double)

namespace {

using Extended = std::numeric_limits<long double>;
using namespace Qt::StringLiterals;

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

} // namespace

class TestNumberText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readDecimalIsCorrectlyRounded_data();
    void readDecimalIsCorrectlyRounded();
    void secondsToMilliseconds_data();
    void secondsToMilliseconds();
    void formatDecimal_data();
    void formatDecimal();
    void readWholeNumber_data();
    void readWholeNumber();
};

void TestNumberText::readDecimalIsCorrectlyRounded_data()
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

void TestNumberText::readDecimalIsCorrectlyRounded()
{
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QFETCH(long double, expected);

    const std::optional<long double> actual = NumberText::ReadDecimal(text, u',');
    const std::optional<long double> wanted = readable ? std::optional(expected) : std::nullopt;
    const bool same = actual.has_value() == wanted.has_value()
        && (!actual || (*actual == *wanted && std::signbit(*actual) == std::signbit(*wanted)));
    QVERIFY2(same, "read " + Describe(actual) + ", expected " + Describe(wanted));
}

void TestNumberText::secondsToMilliseconds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<std::int32_t>("milliseconds");

    struct Row {
        const char* name; // the text itself when empty
        QString text; // as typed under a comma separator
        std::int32_t milliseconds;
    };
    const QString manyNines = QString(100000, u'9');
    const Row rows[] = {
        // The archer's typed texts and what they must give.
        { "", u" 7 "_s, 7000 },
        { "", u"+7"_s, 7000 },
        { "", u"7,"_s, 7000 },
        { "", u","_s, 0 },
        { "", u",5"_s, 500 },
        { "", u"5e"_s, 5000 },
        { "", u"1E1"_s, 10000 },
        { "", u"1e-1"_s, 100 },
        { "", u"0,05"_s, 50 },
        { "", u"2,9999"_s, 2999 },
        { "", u"0,0005"_s, 0 },
        { "", u"0"_s, 0 },
        { "", u"-2"_s, -2000 },
        { "", u"-1"_s, -1000 },
        { "", u"-1,0005"_s, -1000 },
        { "", u"3.5"_s, -1000 },
        { "", u"1.000,5"_s, -1000 },
        { "", u"abc"_s, -1000 },
        { "", u"5 s"_s, -1000 },
        { "empty", u""_s, -1000 },
        { "spaces only", u"   "_s, -1000 },
        { "", u"1E20"_s, 0 },
        { "", u"5,0"_s, 5000 },
        { "", u"3,5"_s, 3500 },
        // The grammar at its edges.
        { "", u"-,"_s, 0 },
        { "", u",e5"_s, 0 },
        { "", u"e5"_s, -1000 },
        { "", u"+"_s, -1000 },
        { "", u"-"_s, -1000 },
        { "", u"+-7"_s, -1000 },
        { "", u"1,,5"_s, -1000 },
        { "", u"1,5,"_s, -1000 },
        { "", u"5e+"_s, 5000 },
        { "", u"5e+-1"_s, -1000 },
        { "", u"5 e1"_s, -1000 },
        { "", u"5e1e1"_s, -1000 },
        { "tab before", u"\t7"_s, -1000 },
        { "tab after", u"7\t"_s, -1000 },
        { "no-break space", u"\u00a07"_s, -1000 },
        { "fullwidth digit", u"\uff17"_s, -1000 },
        // 0,001 is stored a little low, so its product is just under 1.
        { "", u"0,001"_s, 0 },
        { "", u"0,002"_s, 1 },
        { "", u"1e-00000000000000000000000000002"_s, 10 },
        // Exponent digits are taken one by one while the exponent is below 500.
        { "", u"1e0000000000000000000000000001"_s, 10000 },
        { "", u"1e5000"_s, -1000 },
        { "", u"1e-5000"_s, -1000 },
        { "", u"0e500"_s, 0 },
        { "", u"1e499"_s, 0 },
        { "", u"0,1e501"_s, 0 },
        { "", u"1e-4999"_s, 0 },
        { "exponent 4999 on 5000 fraction digits", u"0,"_s + Zeros(4999) + u"1e4999"_s, 100 },
        { "exponent digit left over after 500", u"0,"_s + Zeros(4999) + u"1e5000"_s, -1000 },
        // The largest long double is about 1,19e4932; beyond it nothing can be read.
        { "", u"1e4932"_s, 0 },
        { "", u"1,2e4932"_s, -1000 },
        { "", u"1e4999"_s, -1000 },
        { "10^4932 in digits", u"1"_s + Zeros(4932), 0 },
        { "10^4933 in digits", u"1"_s + Zeros(4933), -1000 },
        { "100000 nines", manyNines, -1000 },
        { "2 and 100000 nines after the mark", u"2,"_s + manyNines, 3000 },
        // The product in extended precision, truncated to 64 bits, cut to 32.
        { "", u"2147483,648"_s, 2147483647 },
        { "", u"-2147483,648"_s, -2147483647 },
        { "", u"-2147483,649"_s, 2147483647 },
        { "", u"4294967,296"_s, -1 },
        { "", u"3000000"_s, -1294967296 },
        { "", u"4294967296,001"_s, 1 },
        { "", u"9223372036854775"_s, -808 },
        { "largest product below 2^63", u"9223372036854775,808"_s, -1 },
        { "smallest product above 2^63", u"9223372036854775,8085"_s, 0 },
        { "product just above -2^63", u"-9223372036854775,808"_s, 1 },
        { "product just below -2^63", u"-9223372036854775,809"_s, 0 },
    };
    for (const Row& row : rows) {
        const QByteArray name = *row.name ? QByteArray(row.name) : row.text.toUtf8();
        QTest::addRow("comma: %s", name.constData()) << row.text << QChar(u',') << row.milliseconds;
        QTest::addRow("point: %s", name.constData())
            << WithMarksExchanged(row.text) << QChar(u'.') << row.milliseconds;
    }
}

void TestNumberText::secondsToMilliseconds()
{
    QFETCH(QString, text);
    QFETCH(QChar, separator);
    QFETCH(std::int32_t, milliseconds);

    QCOMPARE(NumberText::SecondsToMilliseconds(text, separator), milliseconds);
}

void TestNumberText::formatDecimal_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("expected");

    QTest::newRow("3.5, comma") << 3.5 << QChar(u',') << u"3,5"_s;
    QTest::newRow("3.5, point") << 3.5 << QChar(u'.') << u"3.5"_s;
    QTest::newRow("whole") << 5.0 << QChar(u',') << u"5"_s;
    QTest::newRow("zero") << 0.0 << QChar(u',') << u"0"_s;
    QTest::newRow("below one") << 0.1 << QChar(u',') << u"0,1"_s;
    QTest::newRow("small") << 0.000125 << QChar(u',') << u"0,000125"_s;
    QTest::newRow("negative") << -2.25 << QChar(u'.') << u"-2.25"_s;
    QTest::newRow("no exponent form") << 1e20 << QChar(u'.') << u"100000000000000000000"_s;
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << QChar(u'.') << u"0.3"_s;
    QTest::newRow("15 digits of 2/3") << 2.0 / 3 << QChar(u'.') << u"0.666666666666667"_s;
    QTest::newRow("rounds to 15 digits, whole")
        << 123456789012345678.0 << QChar(u'.') << u"123456789012346000"_s;
    QTest::newRow("rounding carries into a new digit")
        << 999999999999999.9 << QChar(u'.') << u"1000000000000000"_s;
    QTest::newRow("no thousands separator") << 1234567.5 << QChar(u',') << u"1234567,5"_s;
}

void TestNumberText::formatDecimal()
{
    QFETCH(double, value);
    QFETCH(QChar, separator);
    QFETCH(QString, expected);

    QCOMPARE(NumberText::FormatDecimal(value, separator), expected);
}

void TestNumberText::readWholeNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<std::int32_t>>("expected");

    const std::optional<std::int32_t> unreadable;
    const std::int32_t min = std::numeric_limits<std::int32_t>::min();
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const struct {
        const char* name; // the text itself when empty
        QString text;
        std::optional<std::int32_t> expected;
    } rows[] = {
        // The percentages an archer may type.
        { "", u"50"_s, 50 },
        { "", u" 50"_s, 50 },
        { "", u"50 "_s, unreadable },
        { "", u"+50"_s, 50 },
        { "", u"050"_s, 50 },
        { "", u"-0"_s, 0 },
        { "", u"$64"_s, 100 },
        { "", u"x64"_s, 100 },
        { "", u"X64"_s, 100 },
        { "", u"0x64"_s, 100 },
        { "", u"0X64"_s, 100 },
        { "", u"$FFFFFFFF"_s, -1 },
        { "", u"101"_s, 101 },
        { "", u"-1"_s, -1 },
        { "", u"12,5"_s, unreadable },
        { "", u"12.5"_s, unreadable },
        { "", u"50%"_s, unreadable },
        { "empty", u""_s, unreadable },
        { "spaces only", u"   "_s, unreadable },
        { "", u"2147483648"_s, unreadable },
        // Decimal at the 32-bit edges.
        { "", u"2147483647"_s, max },
        { "", u"-2147483648"_s, min },
        { "", u"-2147483649"_s, unreadable },
        { "", u"99999999999999999999"_s, unreadable },
        { "", u"0000000000000000000000002147483647"_s, max },
        { "", u"0"_s, 0 },
        { "", u"+"_s, unreadable },
        { "", u"-"_s, unreadable },
        { "", u"+-5"_s, unreadable },
        { "", u"- 5"_s, unreadable },
        { "tab before", u"\t50"_s, unreadable },
        { "no-break space", u"\u00a050"_s, unreadable },
        { "fullwidth digits", u"\uff15\uff10"_s, unreadable },
        // Hexadecimal: any 32-bit pattern, signed, negated after "-".
        { "", u"$7FFFFFFF"_s, max },
        { "", u"$80000000"_s, min },
        { "", u"-$80000000"_s, min },
        { "", u"-$FFFFFFFF"_s, 1 },
        { "", u"-x1"_s, -1 },
        { "", u" +0Xff"_s, 255 },
        { "", u"$aBcD"_s, 0xABCD },
        { "", u"$000000064"_s, 100 },
        { "", u"0x0000000000000000FFFFFFFF"_s, -1 },
        { "", u"$100000000"_s, unreadable },
        { "", u"$"_s, unreadable },
        { "", u"0x"_s, unreadable },
        { "", u"x"_s, unreadable },
        { "", u"$G"_s, unreadable },
        { "", u"$-1"_s, unreadable },
        { "", u"$ 1"_s, unreadable },
        { "", u"$1 "_s, unreadable },
        { "", u"00x1"_s, unreadable },
    };
    for (const auto& row : rows) {
        const QByteArray name = *row.name ? QByteArray(row.name) : row.text.toUtf8();
        QTest::newRow(name.constData()) << row.text << row.expected;
    }
}

void TestNumberText::readWholeNumber()
{
    QFETCH(QString, text);
    QFETCH(std::optional<std::int32_t>, expected);

    const std::optional<std::int32_t> actual = NumberText::ReadWholeNumber(text);
    QCOMPARE(actual.has_value(), expected.has_value());
    if (actual)
        QCOMPARE(*actual, *expected);
}

QTEST_APPLESS_MAIN(TestNumberText)
#include "tst_numbertext.moc"
