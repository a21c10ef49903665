// How long NumberText::SecondsToMilliseconds takes per call.
//
//   typical   texts an archer types ("3,5", "12,345", "-2", ...): nanoseconds per call, and
//             beside it the x87 long double reader that the exact one replaced (built where
//             long double is that format), and the ratio of the two;
//   longest   texts of 32,767 characters (the most a line edit takes) and of a million, in the
//             shapes that make the reader work longest: all digits kept or scanned, the 4933
//             digits of the readable limit compared, leading zeros, a spoiling last character;
//   first     the first call that needs the readable limit, which works out its digits once.
//
// Each sample times a batch of calls; the figures are the median, min and max over samples.
#include "BenchSupport.h"
#include "SecondsTexts.h"
#include "core/NumberText.h"
#ifdef QUIVREL_X87_READER
#include "X87Seconds.h"
#endif

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Reader = std::function<std::int32_t(QStringView, QChar)>;

// Keeps the results alive so that no call is optimised away.
volatile std::int64_t sink = 0;

double Microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Nanoseconds per call over the texts, `rounds` times round, one sample per batch.
bench::Summary TimePerCall(const Reader& read, const std::vector<QString>& texts, int rounds, int samples)
{
    std::vector<double> perCall;
    for (int s = 0; s < samples; ++s) {
        std::int64_t sum = 0;
        const auto start = Clock::now();
        for (int r = 0; r < rounds; ++r) {
            for (const QString& text : texts)
                sum += read(text, u',');
        }
        const double elapsed = Microseconds(Clock::now() - start);
        sink = sink + sum;
        perCall.push_back(elapsed * 1000.0 / double(rounds) / double(texts.size()));
    }
    return bench::Summarize(perCall);
}

QString RandomDigits(qsizetype count, std::mt19937_64& random)
{
    QString digits(count, u'0');
    for (QChar& c : digits)
        c = QChar(u'0' + int(random() % 10));
    return digits;
}

// The shapes that take the reader longest, `length` characters each.
std::vector<std::pair<std::string, QString>> LongTexts(qsizetype length, const QString& limit)
{
    std::mt19937_64 random(7);
    return {
        { "fraction digits", u"0,"_qs + RandomDigits(length - 2, random) },
        { "nines after the mark", u"2,"_qs + QString(length - 2, u'9') },
        { "whole digits", u"1"_qs + RandomDigits(length - 1, random) },
        { "limit then zeros and a 1", limit + u","_qs + QString(length - limit.size() - 2, u'0') + u"1"_qs },
        { "zeros then the limit", QString(length - limit.size(), u'0') + limit },
        { "leading zeros", QString(length - 3, u'0') + u"1,5"_qs },
        { "spoilt at the end", RandomDigits(length - 1, random) + u"x"_qs },
    };
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = bench::QuickMode(argc, argv);
    const int samples = quick ? 7 : 31;

    // The first call that needs the readable limit's digits, before anything else has run.
    const QString limitText
        = QStringLiteral("1189731495357231765053511589829488667966254004695567218956499e4872");
    const auto firstStart = Clock::now();
    sink = sink + NumberText::SecondsToMilliseconds(limitText, u',');
    const double firstLimitCall = Microseconds(Clock::now() - firstStart);

    const std::vector<QString> typical = { u"5"_qs, u"3,5"_qs, u"0,25"_qs, u"12,345"_qs, u"-2"_qs, u"1e1"_qs,
        u"2,9999"_qs, u"10"_qs, u"0,5"_qs, u"120"_qs, u" 7 "_qs, u"abc"_qs };
    const bench::Summary exact = TimePerCall(NumberText::SecondsToMilliseconds, typical, 20000, samples);
    bench::Say("Typical texts, exact reader: " + bench::Fixed(exact.median, 1) + " ns per call");
    bench::PrintResult("seconds_typical_exact", exact, "ns", 1);
#ifdef QUIVREL_X87_READER
    const bench::Summary x87 = TimePerCall(X87Seconds::SecondsToMilliseconds, typical, 20000, samples);
    bench::Say("Typical texts, x87 long double reader: " + bench::Fixed(x87.median, 1) + " ns per call");
    bench::PrintResult("seconds_typical_x87", x87, "ns", 1);
    bench::PrintResult("seconds_typical_exact_over_x87", exact.median / x87.median, "ratio", 2);
#endif

    // Each shape timed on its own; the figure is the slowest shape's.
    const QString limit = QString::fromStdString(SecondsTexts::ReadableLimitDigits());
    for (const qsizetype length : { qsizetype(32767), qsizetype(1'000'000) }) {
        bench::Summary slowest;
        for (const auto& [name, text] : LongTexts(length, limit)) {
            std::vector<double> times;
            for (int s = 0; s < (quick ? 3 : 11); ++s) {
                const auto start = Clock::now();
                sink = sink + NumberText::SecondsToMilliseconds(text, u',');
                times.push_back(Microseconds(Clock::now() - start));
            }
            const bench::Summary summary = bench::Summarize(times);
            bench::Say(std::to_string(length) + " characters, " + name + ": "
                + bench::Fixed(summary.median, 1) + " us (max " + bench::Fixed(summary.max, 1) + ")");
            if (summary.median > slowest.median)
                slowest = summary;
        }
        bench::PrintResult(
            length == 32767 ? "seconds_longest_typed" : "seconds_million_characters", slowest, "us", 1);
    }
    bench::PrintResult("seconds_first_limit_call", firstLimitCall, "us", 1);
    return 0;
}
