// The conversions between the archer's text and numbers. Expected values are worked out from
// the reading rules and, where rounding decides, from exact arithmetic rounded to a 64-bit
// significand (hand-checked products, and x87 extended precision itself for the recorded
// table), never from the code under test. No long double here: these tests run on every CPU.
#include "PercentageTexts.h"
#include "core/NumberText.h"
#include "numbers/SecondsTexts.h"

#include <QFile>
#include <QtTest>

#include <cstdint>
#include <limits>
#include <optional>

Q_DECLARE_METATYPE(std::optional<std::int32_t>)

namespace {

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

// The digits one lower, with any comma left in place (the text must not be all zeros).
QString OneLower(QString digits)
{
    for (qsizetype k = digits.size(); k-- > 0;) {
        if (digits[k] == u',')
            continue;
        if (digits[k] != u'0') {
            digits[k] = QChar(digits[k].unicode() - 1);
            return digits;
        }
        digits[k] = u'9';
    }
    return digits;
}

} // namespace

class TestNumberText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondsToMilliseconds_data();
    void secondsToMilliseconds();
    void recordedX87Milliseconds();
    void formatDecimal_data();
    void formatDecimal();
    void readWholeNumber_data();
    void readWholeNumber();
};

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
    // The exact halfway point between the two long doubles around 0,002; 1000 times the upper
    // one, the even one, rounds to 2 exactly, 1000 times the lower one to a little under 2.
    const QString halfwayAt2ms
        = u"0,0020000000000000000000228698895758661091548447075183503329753875732421875"_s;
    // From here on numbers are too large for the x87 format: halfway from the largest long
    // double, (2^64 - 1) * 2^16320, to 2^16384.
    const QString limit = QString::fromStdString(SecondsTexts::ReadableLimitDigits());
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
        // Each rounding in 64 bits: a 113-bit long double gives 63 and 250 for these.
        { "", u"0,063"_s, 62 },
        { "", u"0,251"_s, 251 },
        { "", u"8714126125,1"_s, -362518485 },
        { "", u"-66550373e-3"_s, -66550372 },
        { "halfway below 0,002 goes to even", halfwayAt2ms, 2 },
        { "a hair below halfway", halfwayAt2ms.chopped(1) + u"4999999999"_s, 1 },
        { "a hair above halfway, far down", halfwayAt2ms + Zeros(200) + u'1', 2 },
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
        { "the readable limit", limit, -1000 },
        { "one below the readable limit", OneLower(limit), 0 },
        { "a hair above the readable limit", limit + u","_s + Zeros(3000) + u'1', -1000 },
        { "a hair below the readable limit", OneLower(limit) + u","_s + QString(3000, u'9'), 0 },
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

// Every row of the recorded table (what the x87 80-bit long double gave for each text when
// the table was made), under both decimal marks.
void TestNumberText::recordedX87Milliseconds()
{
    QFile file(QStringLiteral(QUIVREL_SECONDS_TABLE));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    qsizetype announced = -1;
    qsizetype rows = 0;
    qsizetype differing = 0;
    QString report;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().chopped(1);
        if (line.startsWith("# rows: "))
            announced = line.sliced(8).toLongLong();
        if (line.startsWith('#'))
            continue;
        const qsizetype tab = line.indexOf('\t');
        QVERIFY2(tab > 0, line.constData());
        const std::int32_t recorded = line.left(tab).toInt();
        const QString text = QString::fromUtf8(line.sliced(tab + 1));
        ++rows;
        for (const QChar separator : { QChar(u','), QChar(u'.') }) {
            const std::int32_t actual = NumberText::SecondsToMilliseconds(
                separator == u',' ? text : WithMarksExchanged(text), separator);
            if (actual != recorded && ++differing <= 10)
                report += u"\n  \""_s + text.left(200) + u"\" (separator "_s + separator + u"): recorded "_s
                    + QString::number(recorded) + u", read "_s + QString::number(actual);
        }
    }
    // A table cut short fails too.
    QCOMPARE(rows, announced);
    QVERIFY2(differing == 0, qPrintable(QString::number(differing) + u" readings differ:"_s + report));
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
    // The percentages an archer may type, then the edges.
    for (const PercentageText& row : kPercentageTexts)
        QTest::newRow(PercentageRowName(row).constData()) << row.text << row.read;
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
