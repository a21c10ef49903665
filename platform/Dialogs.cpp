#include "platform/Dialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace {

DialogPresenter* gPresenter = nullptr;

void ShowQtBox(BoxKind kind, const QString& title, const QString& text)
{
    QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, title, text,
        QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText); // a file path is shown as it is, never as markup
    box.exec();
}

void Show(BoxKind kind, const QString& title, const QString& text)
{
    if (gPresenter)
        gPresenter->Show(kind, title, text);
    else
        ShowQtBox(kind, title, text);
}

} // namespace

ScopedDialogPresenter::ScopedDialogPresenter(DialogPresenter& presenter)
    : ScopedInstall(gPresenter, &presenter)
{
}

void ShowMessage(const QString& text)
{
    Show(BoxKind::Message, QApplication::applicationDisplayName(), text);
}

void ShowErrorBox(const QString& text)
{
    Show(BoxKind::Error, QStringLiteral("Error"), text);
}
