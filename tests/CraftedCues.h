// Cue files made to hold up whoever examines them: long chains of empty ID3v2 tags, and tags so
// large that reading them whole takes a while and much memory. Written by the test that needs
// them, into its own temporary folder; a large tag is a hole in the file, so it costs no disk.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace CraftedCues {

// An ID3v2.4 tag header that announces size bytes of tag after it (at most 2^28 - 1).
inline QByteArray TagHeader(qint64 size)
{
    QByteArray header("ID3\x04\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        header.append(char((size >> shift) & 0x7f));
    return header;
}

// Empty tags, one after the other, filling bytes (rounded down to whole tags).
inline QByteArray EmptyTags(qint64 bytes)
{
    return TagHeader(0).repeated(bytes / 10);
}

// Writes the empty tags, then after (a real cue, or nothing); whether that worked.
inline bool WriteChain(const QString& path, qint64 tagBytes, const QByteArray& after)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(EmptyTags(tagBytes)) == tagBytes / 10 * 10 && file.write(after) == after.size();
}

// Writes one tag of tagBytes (zeros, left as a hole in the file), then after.
inline bool WriteLargeTag(const QString& path, qint64 tagBytes, const QByteArray& after)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(TagHeader(tagBytes)) == 10
        && file.resize(10 + tagBytes) && file.seek(10 + tagBytes) && file.write(after) == after.size();
}

} // namespace CraftedCues
