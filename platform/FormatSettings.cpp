#include "platform/FormatSettings.h"

#include <QLocale>

TFormatSettings FormatSettings;

void LoadFormatSettings()
{
    const QString point = QLocale::system().decimalPoint();
    // Every locale Qt knows has a one-character decimal mark; keep the default otherwise.
    if (point.size() == 1)
        FormatSettings.DecimalSeparator = point.front();
}
