// The cues through Qt's own PCM output, for the sound-server benchmark to set beside Quivrel's
// stream: one QAudioSink on the default device, opened once in push mode and fed Quivrel's
// decoded cues (44.1 kHz, 16-bit stereo, decoded ahead) at each tick of a precise QTimer, as
// much as the sink takes at once and the rest every 5 ms; between cues it runs dry, as
// Quivrel's stream is corked. (Pulled from a source that has nothing between cues, the sink
// went idle at once and never asked again: no cue was heard.)
//
//     qaudiosink_sound_probe --phase-ms MS --cues N   a cue every MS ms; prints "TICK <ns>"
//                                                     (steady clock) as each tick is delivered
//     qaudiosink_sound_probe --drill --seconds S      cues at the form's times (5 s, 3.5 s)
//     qaudiosink_sound_probe --open-only              prints "OPENED <ms> <state> <error>": how
//                                                     long finding the device and start() held
//                                                     the calling thread, the window's thread
//                                                     in a program that plays this way
#include "BenchSupport.h"

#include "sound/Mp3Decoder.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const long long phaseMs = bench::IntOption(argc, argv, "--phase-ms").value_or(1500);
    const long long cues = bench::IntOption(argc, argv, "--cues").value_or(20);
    const long long seconds = bench::IntOption(argc, argv, "--seconds").value_or(0);
    const auto given
        = [&](std::string_view option) { return std::find(argv + 1, argv + argc, option) != argv + argc; };
    const bool drill = given("--drill");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QAudioFormat format;
    format.setSampleRate(Mp3Decoder::kRate);
    format.setChannelCount(Mp3Decoder::kChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    QElapsedTimer opening;
    opening.start();
    QAudioSink sink(QMediaDevices::defaultAudioOutput(), format);
    QIODevice* output = sink.start();
    if (given("--open-only")) {
        bench::Say("OPENED " + std::to_string(opening.elapsed()) + " " + std::to_string(int(sink.state()))
            + " " + std::to_string(int(sink.error())));
        return 0;
    }

    const QDir sounds(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("sounds")));
    const char* const names[] = { "draw.mp3", "shoot.mp3", "draw.mp3", "dont_shoot.mp3" };
    std::vector<QByteArray> decoded;
    for (const char* name : names)
        decoded.push_back(Mp3Decoder::Decode(sounds.filePath(QString::fromLatin1(name))));

    QByteArray pending; // what the sink has not taken yet
    QTimer feeder;
    feeder.setInterval(5);
    const auto feed = [&] {
        const qint64 n = output == nullptr
            ? 0
            : output->write(pending.constData(), std::min<qint64>(pending.size(), sink.bytesFree()));
        pending.remove(0, std::max<qint64>(n, 0));
        if (pending.isEmpty())
            feeder.stop();
        else if (!feeder.isActive())
            feeder.start();
    };
    QObject::connect(&feeder, &QTimer::timeout, &feeder, feed);

    long long played = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setSingleShot(true);
    const auto next = [&] { return drill ? (played % 2 == 0 ? 5000 : 3500) : int(phaseMs); };
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        if (!drill) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            bench::Say(
                "TICK " + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        }
        pending = decoded[std::size_t(played) % decoded.size()];
        feed();
        ++played;
        if (!drill && played == cues)
            QTimer::singleShot(std::chrono::milliseconds(phaseMs), &app, &QCoreApplication::quit);
        else
            tick.start(next());
    });
    tick.start(next());
    if (seconds > 0)
        QTimer::singleShot(std::chrono::seconds(seconds), &app, &QCoreApplication::quit);
    const int status = QGuiApplication::exec();
    sink.stop();
    return status;
}
