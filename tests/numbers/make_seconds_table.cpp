// Writes the recorded table of x87 results to standard output:
//     make_seconds_table > tests/data/seconds-x87.txt
// Every row is a typed-seconds text and the milliseconds that the x87 80-bit long double reader
// gives for it. The number tests compare the exact reader with every row on every target, so
// the rows are picked to catch a reader that rounds in another format: every time from 0,001 to
// 999,999 for which a 113-bit (AArch64's long double) or 53-bit (MSVC's) reading gives other
// milliseconds, the limit of the readable range and its neighbours, and random and targeted
// texts from SecondsTexts.
#include "SecondsTexts.h"
#include "X87Seconds.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// What the time n / 1000 gives when read and multiplied in another binary format: both
// operations are correctly rounded divisions and products of exact operands.
template <typename Float> std::int32_t MillisecondsIn(std::int64_t n)
{
    const Float seconds = static_cast<Float>(n) / static_cast<Float>(1000);
    const Float product = seconds * static_cast<Float>(1000);
    return static_cast<std::int32_t>(static_cast<std::int64_t>(product));
}

std::string Thousandths(std::int64_t n)
{
    std::string text = std::to_string(n / 1000) + ",";
    const std::string fraction = std::to_string(1000 + n % 1000);
    return text + fraction.substr(1);
}

} // namespace

int main()
{
    std::vector<std::string> texts;

    // The edges of the readable range: the limit, its neighbours, and long runs of digits.
    const std::string limit = SecondsTexts::ReadableLimitDigits();
    std::string belowLimit = limit;
    for (std::size_t k = belowLimit.size(); k-- > 0;) {
        if (belowLimit[k]-- != '0')
            break;
        belowLimit[k] = '9';
    }
    texts.push_back(limit);
    texts.push_back(belowLimit);
    texts.push_back("-" + limit);
    texts.push_back(belowLimit + "," + std::string(3000, '9'));
    texts.push_back(limit.substr(0, 2000) + "e2933");
    texts.push_back("2," + std::string(5000, '9'));
    texts.push_back("0," + std::string(4999, '0') + "1e4999");

    // Every time with three decimals below 1000 s that another format reads differently, and
    // one in a thousand of the others.
    std::int64_t otherFormats = 0;
    for (std::int64_t n = 1; n < 1'000'000; ++n) {
        const std::string text = Thousandths(n);
        const std::int32_t x87 = X87Seconds::SecondsToMilliseconds(QString::fromStdString(text), u',');
        const bool differs = MillisecondsIn<__float128>(n) != x87 || MillisecondsIn<double>(n) != x87;
        otherFormats += differs ? 1 : 0;
        if (differs || n % 1000 == 1)
            texts.push_back(text);
    }

    // Random and targeted texts, short enough to keep the table small.
    SecondsTexts::Generator generator(20250601);
    for (int added = 0; added < 15000;) {
        std::string text = generator.Next();
        if (text.size() <= 160) {
            texts.push_back(std::move(text));
            ++added;
        }
    }

    std::printf("# Milliseconds of the x87 80-bit long double reader for typed seconds: per row the\n"
                "# milliseconds, a tab, and the text (UTF-8, a comma as the decimal mark). Written on\n"
                "# x86-64 by make_seconds_table (tests/numbers); %lld rows are times that a 113-bit or\n"
                "# 53-bit long double reads differently.\n",
        static_cast<long long>(otherFormats));
    std::printf("# rows: %zu\n", texts.size());
    for (const std::string& text : texts) {
        const std::int32_t ms = X87Seconds::SecondsToMilliseconds(QString::fromStdString(text), u',');
        std::printf("%d\t%s\n", static_cast<int>(ms), text.c_str());
    }
    return 0;
}
