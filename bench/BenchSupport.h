// Shared pieces of the benchmarks: their command line, the summary of a series of samples, and
// the one machine-readable line every benchmark prints per metric:
//
//     RESULT <metric> <median> <min> <max> <unit> <n>
//
// bench/run.sh collects those lines into one table. Numbers are written with std::to_chars:
// a QApplication switches the C library to the user's locale, which may print "12,5".
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Runs are shortened by --quick on the command line or QUIVREL_BENCH_QUICK=1 in the environment
// (run.sh sets the variable, so a benchmark written elsewhere needs no new option).
inline bool QuickMode(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--quick")
            return true;
    const char* env = std::getenv("QUIVREL_BENCH_QUICK");
    return env && *env && std::string_view(env) != "0";
}

// The value after "--name", or after "--name=". Nothing when absent; exits with a message when
// present but not a whole number.
inline std::optional<long long> IntOption(int argc, char** argv, std::string_view name)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        std::string_view text;
        if (arg == name && i + 1 < argc)
            text = argv[i + 1];
        else if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=')
            text = arg.substr(name.size() + 1);
        else
            continue;
        long long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) {
            std::fprintf(stderr, "%.*s needs a whole number, not \"%.*s\"\n", int(name.size()), name.data(),
                int(text.size()), text.data());
            std::exit(2);
        }
        return value;
    }
    return std::nullopt;
}

inline std::optional<std::string> StringOption(int argc, char** argv, std::string_view name)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == name && i + 1 < argc)
            return std::string(argv[i + 1]);
        if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=')
            return std::string(arg.substr(name.size() + 1));
    }
    return std::nullopt;
}

inline std::string Fixed(double value, int decimals)
{
    char buffer[64];
    const auto result
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
    std::size_t n = 0;
};

// Median (the mean of the middle two for an even count), smallest and largest.
inline Summary Summarize(std::vector<double> samples)
{
    Summary s;
    s.n = samples.size();
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    const std::size_t mid = samples.size() / 2;
    s.median = samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
    s.min = samples.front();
    s.max = samples.back();
    return s;
}

// Prints text as one line and flushes it, so that a crash later loses nothing.
inline void Say(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

inline void PrintResult(std::string_view metric, const Summary& s, std::string_view unit, int decimals)
{
    Say("RESULT " + std::string(metric) + ' ' + Fixed(s.median, decimals) + ' ' + Fixed(s.min, decimals) + ' '
        + Fixed(s.max, decimals) + ' ' + std::string(unit) + ' ' + std::to_string(s.n));
}

// A single measurement: median, min and max are the value itself.
inline void PrintResult(std::string_view metric, double value, std::string_view unit, int decimals)
{
    PrintResult(metric, Summary { value, value, value, 1 }, unit, decimals);
}

// A "Vm..." line of /proc/<pid>/status in kB (VmRSS: resident now; VmHWM: the peak so far), or
// nothing when it cannot be read.
inline std::optional<long long> ProcStatusKb(std::string_view field, const std::string& pid = "self")
{
    std::FILE* file = std::fopen(("/proc/" + pid + "/status").c_str(), "r");
    if (!file)
        return std::nullopt;
    std::optional<long long> result;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        const std::string_view text(line);
        if (text.substr(0, field.size()) != field || text.size() <= field.size() || text[field.size()] != ':')
            continue;
        const std::size_t digits = text.find_first_of("0123456789");
        long long value = 0;
        if (digits != std::string_view::npos
            && std::from_chars(text.data() + digits, text.data() + text.size(), value).ec == std::errc())
            result = value;
        break;
    }
    std::fclose(file);
    return result;
}

inline double KbToMiB(long long kb)
{
    return double(kb) / 1024.0;
}

} // namespace bench
