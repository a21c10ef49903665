// The cues as a typical Qt program would play them, for the sound-server benchmark to set beside
// Quivrel's: a QMediaPlayer with a QAudioOutput on the default device, and at each tick of a
// precise QTimer (one per phase) the next cue loaded with setSource() and started with play(),
// the cue before stopped first as the window does. Prints "TICK <ns>" (steady clock), read as
// the tick is delivered, for each cue.
//
//     qmediaplayer_sound_probe --phase-ms MS --cues N
#include "BenchSupport.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const long long phaseMs = bench::IntOption(argc, argv, "--phase-ms").value_or(1500);
    const long long cues = bench::IntOption(argc, argv, "--cues").value_or(20);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QDir sounds(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("sounds")));
    const char* const names[] = { "draw.mp3", "shoot.mp3", "draw.mp3", "dont_shoot.mp3" };
    QMediaPlayer player;
    QAudioOutput output;
    player.setAudioOutput(&output);

    long long played = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        bench::Say(
            "TICK " + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        player.setSource(QUrl());
        player.setSource(QUrl::fromLocalFile(
            sounds.filePath(QString::fromLatin1(names[std::size_t(played) % std::size(names)]))));
        player.play();
        if (++played == cues)
            QTimer::singleShot(std::chrono::milliseconds(phaseMs), &app, &QCoreApplication::quit);
        else
            tick.start(int(phaseMs));
    });
    tick.setSingleShot(true);
    tick.start(int(phaseMs));
    return QGuiApplication::exec();
}
