// The user's number format, read once at start-up from the regional settings (on Linux
// LC_ALL / LC_NUMERIC / LANG, as Qt's system locale reads them). A change while the program
// runs is not seen.
#pragma once

#include "platform/ScopedInstall.h"

#include <QChar>

struct TFormatSettings {
    QChar DecimalSeparator = u'.';
};

extern TFormatSettings FormatSettings;

void LoadFormatSettings();

// While it exists, FormatSettings holds settings (a test's locale) instead of what was there.
class ScopedFormatSettings : public ScopedInstall<TFormatSettings> {
public:
    explicit ScopedFormatSettings(TFormatSettings settings)
        : ScopedInstall(FormatSettings, settings)
    {
    }
};
