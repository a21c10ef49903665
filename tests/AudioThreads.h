// The threads that an open audio output brings to a test's process: SDL's audio thread, the
// sound server's client threads and the media player's own threads that open and close the
// output.
// None of them may run while no output is held.
#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>

inline QStringList AudioThreads()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue; // it has just ended
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (name.startsWith(QLatin1String("SDL")) || name.startsWith(QLatin1String("Pulse"))
            || name == QLatin1String("AudioClose") || name == QLatin1String("AudioOpen"))
            names << name;
    }
    return names;
}
