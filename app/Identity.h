// Who Quivrel is to the desktop: its title, its desktop entry's id (org.quivrel.Quivrel.desktop
// beside this file) and the resource folder its icon images are built into (CMakeLists.txt).
#pragma once

#include "platform/TApplication.h"

inline ApplicationIdentity QuivrelIdentity()
{
    return {
        QStringLiteral("Quivrel"),
        QStringLiteral("org.quivrel.Quivrel"),
        QStringLiteral(":/icons"),
    };
}
