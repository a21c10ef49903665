// Hands a web address to the desktop's default browser. Whether that worked is not looked at.
#pragma once

#include <QString>

void OpenInBrowser(const QString& url);
