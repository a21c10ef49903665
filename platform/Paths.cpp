#include "platform/Paths.h"

#include "platform/Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Paths {

namespace {

bool IsDelimiter(QChar c)
{
#ifdef Q_OS_WIN
    return c == u'\\' || c == u'/';
#else
    return c == u'/';
#endif
}

bool HasInvalidPathChars(const QString& part)
{
    for (QChar c : part) {
        if (c.unicode() == 0)
            return true;
#ifdef Q_OS_WIN
        if (c.unicode() < 32 || c == u'"' || c == u'<' || c == u'>' || c == u'|')
            return true;
#endif
    }
    return false;
}

bool IsRooted(const QString& path)
{
#ifdef Q_OS_WIN
    // \\?\ (extended length), \\server\share, \folder and C:\ or C:
    if (path.startsWith(u"\\\\?\\") || (!path.isEmpty() && IsDelimiter(path.front())))
        return true;
    return path.size() >= 2 && path[1] == u':' && path[0].isLetter();
#else
    return path.startsWith(u'/');
#endif
}

} // namespace

QChar Delimiter()
{
    return QDir::separator();
}

QString ExecutableFilePath()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

QString ExtractFilePath(const QString& path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path[i];
#ifdef Q_OS_WIN
        if (c == u'\\' || c == u':')
            return path.left(i + 1);
#else
        if (c == u'/')
            return path.left(i + 1);
#endif
    }
    return {};
}

QString IncludeTrailingPathDelimiter(const QString& path)
{
    if (!path.isEmpty() && IsDelimiter(path.back()))
        return path;
    return path + Delimiter();
}

QString Combine(const QString& first, const QString& second)
{
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    if (HasInvalidPathChars(first) || HasInvalidPathChars(second))
        throw EArgumentException(QStringLiteral("Invalid characters in path"));
    if (IsRooted(second))
        return second;
    return IncludeTrailingPathDelimiter(first) + second;
}

bool FileExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.isFile()) // follows links: a dangling one and a folder are not files
        return false;
    if (info.isSymLink())
        return QFile(path).open(QIODevice::ReadOnly);
    return true;
}

} // namespace Paths
