// The texts the window's status line shows, written once for the window and for the tests that
// read the status line back.
#pragma once

#include <QString>

namespace StatusText {

inline const QString Prepare = QStringLiteral("Prepare"); // from Start until the first prepare end
inline const QString PrepareDone = QStringLiteral("Prepare done");
inline const QString Shoot = QStringLiteral("SHOOT");
inline const QString LetDown = QStringLiteral("Let Down");

// Every text a drill writes, in the order a drill can first show them.
inline const QString All[] = { Prepare, PrepareDone, Shoot, LetDown };

} // namespace StatusText
