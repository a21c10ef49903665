// A private sound server for a test or benchmark program: tests/lib/sound_server.sh as a child
// process, which runs PulseAudio or PipeWire with a null sink "null" until it is stopped. The
// PulseAudio command-line clients reach it through PULSE_SERVER, as SDL does.
#pragma once

#include "RawRecording.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

class SoundServer {
public:
    // kind: "pulseaudio" or "pipewire"; script: the path of sound_server.sh.
    SoundServer(const QString& script, const QString& kind)
    {
        fRunner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fRunner.start(QStringLiteral("bash"), { script, kind });
        const QDeadlineTimer deadline(30000);
        while ((fAddress.isEmpty() || fPids.isEmpty()) && !deadline.hasExpired()) {
            if (!fRunner.canReadLine() && !fRunner.waitForReadyRead(200)
                && fRunner.state() == QProcess::NotRunning)
                break;
            while (fRunner.canReadLine()) {
                const QString line = QString::fromLocal8Bit(fRunner.readLine()).trimmed();
                if (line.startsWith(QLatin1String("PULSE_SERVER=")))
                    fAddress = line.section(u'=', 1);
                else if (line.startsWith(QLatin1String("SERVER_PIDS=")))
                    for (const QString& pid : line.section(u'=', 1).split(u' ', Qt::SkipEmptyParts))
                        fPids << pid.toLongLong();
            }
        }
    }
    ~SoundServer() { Stop(); }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool Started() const { return !fAddress.isEmpty() && !fPids.isEmpty(); }
    QString Address() const { return fAddress; }
    QList<qint64> Pids() const { return fPids; }

    // Stops the server and returns once it has gone.
    void Stop()
    {
        if (fRunner.state() == QProcess::NotRunning)
            return;
        fRunner.terminate();
        if (!fRunner.waitForFinished(15000))
            fRunner.kill();
    }

private:
    QProcess fRunner;
    QString fAddress;
    QList<qint64> fPids;
};

// What pactl prints for arguments, about the server in PULSE_SERVER; nothing when it fails.
inline std::optional<QString> Pactl(const QStringList& arguments)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), arguments);
    if (!pactl.waitForFinished(10000) || pactl.exitStatus() != QProcess::NormalExit || pactl.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(pactl.readAllStandardOutput());
}

// The streams the server plays now (its sink inputs); -1 when pactl fails.
inline int SinkInputCount()
{
    const std::optional<QString> list
        = Pactl({ QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs") });
    return list ? int(list->split(u'\n', Qt::SkipEmptyParts).size()) : -1;
}

// How many of the server's streams are corked (paused by their program); -1 when pactl fails.
inline int CorkedSinkInputCount()
{
    const std::optional<QString> list = Pactl({ QStringLiteral("list"), QStringLiteral("sink-inputs") });
    return list ? int(list->count(QStringLiteral("Corked: yes"))) : -1;
}

// What the null sink plays, recorded from its monitor by parec with a short latency.
class MonitorRecording : public RawRecording {
public:
    MonitorRecording()
        : RawRecording(5000)
    {
        fParec.setStandardOutputFile(Path());
        fParec.start(QStringLiteral("parec"),
            { QStringLiteral("--device=null.monitor"), QStringLiteral("--raw"),
                QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=10") });
    }
    ~MonitorRecording()
    {
        fParec.terminate();
        fParec.waitForFinished(5000);
    }

    // parec runs and its recording flows. (A PulseAudio null sink that had nothing to play
    // renders in blocks of two seconds until it notices the recording's short latency.)
    bool Flowing() { return fParec.waitForStarted(5000) && WaitFor(Size() + Bytes(200)); }

private:
    QProcess fParec;
};
