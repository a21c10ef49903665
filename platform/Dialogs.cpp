#include "platform/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace {

DialogPresenter* gPresenter = nullptr;
QPointer<QWidget> gOwner; // null again once the window is destroyed

void ShowQtBox(BoxKind kind, const QString& title, const QString& text)
{
    // The active window is null whenever another program's window is active, as it often is
    // during a drill; a box without a parent would be a free window of its own.
    QWidget* owner = gOwner ? gOwner.data() : QApplication::activeWindow();
    QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, title, text,
        QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText); // a file path is shown as it is, never as markup
    // Modal to the whole program, its one window included: the box stays a titled window of its
    // own on every system (a window-modal box would be a sheet on macOS), transient for its
    // parent.
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace

// Counts a box as open while it exists, also when showing the box fails.
class BoxOpening {
public:
    BoxOpening()
    {
        if (BoxWatch::Instance().fOpen++ == 0)
            Q_EMIT BoxWatch::Instance().OpenChanged(true);
    }
    ~BoxOpening()
    {
        if (--BoxWatch::Instance().fOpen == 0)
            Q_EMIT BoxWatch::Instance().OpenChanged(false);
    }
    BoxOpening(const BoxOpening&) = delete;
    BoxOpening& operator=(const BoxOpening&) = delete;
};

namespace {

void Show(BoxKind kind, const QString& title, const QString& text)
{
    const BoxOpening open;
    if (gPresenter)
        gPresenter->Show(kind, title, text);
    else
        ShowQtBox(kind, title, text);
}

} // namespace

BoxWatch& BoxWatch::Instance()
{
    static BoxWatch watch;
    return watch;
}

ScopedDialogPresenter::ScopedDialogPresenter(DialogPresenter& presenter)
    : ScopedInstall(gPresenter, &presenter)
{
}

void SetBoxOwner(QWidget* window)
{
    gOwner = window;
}

void ShowMessage(const QString& text)
{
    Show(BoxKind::Message, QApplication::applicationDisplayName(), text);
}

void ShowErrorBox(const QString& text)
{
    Show(BoxKind::Error, QStringLiteral("Error"), text);
}
