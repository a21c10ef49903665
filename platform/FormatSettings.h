// The user's number format, read once at start-up from the regional settings (on Linux
// LC_ALL / LC_NUMERIC / LANG, as Qt's system locale reads them). A change while the program
// runs is not seen.
#pragma once

#include <QChar>

struct TFormatSettings {
    QChar DecimalSeparator = u'.';
};

extern TFormatSettings FormatSettings;

void LoadFormatSettings();
