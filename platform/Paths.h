// Path helpers with the exact rules the cue lookup relies on. Paths use the platform's native
// delimiter ('\' on Windows, '/' elsewhere).
#pragma once

#include <QChar>
#include <QString>

namespace Paths {

QChar Delimiter();

// The running executable's full path, links resolved, as the system reports it.
QString ExecutableFilePath();

// The path cut after its last delimiter (on Windows also after a drive's colon), that
// character included; empty when there is none.
QString ExtractFilePath(const QString& path);

// The path with a delimiter appended unless it already ends in one.
QString IncludeTrailingPathDelimiter(const QString& path);

// Joins a folder and a name: an empty part gives the other; a part holding a character that
// may not stand in a path raises EArgumentException (wildcards are allowed); a rooted second
// part is the result by itself; otherwise one delimiter between the two.
QString Combine(const QString& first, const QString& second);

// True for an existing file, following links: false for a missing path and for a folder; a
// link counts by whether its target can be opened for reading. A file held locked by another
// process still counts.
bool FileExists(const QString& path);

} // namespace Paths
