#include "desktop/Shell.h"

#include <QDesktopServices>
#include <QUrl>

void OpenInBrowser(const QString& url)
{
    QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}
