#include "platform/TButton.h"

#include "platform/Dispatch.h"

#include <QKeyEvent>

namespace {

bool Unmodified(const QKeyEvent* event)
{
    // The keypad's Enter carries KeypadModifier; that is still a plain Enter.
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool IsEnter(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

} // namespace

TButton::TButton(QWidget* parent)
    : QPushButton(parent)
{
    setAutoDefault(false);
    setDefault(false);
    setAutoRepeat(false);
    connect(this, &QAbstractButton::clicked, this, [this] { Dispatch([this] { fOnClick(this); }); });
}

void TButton::keyPressEvent(QKeyEvent* event)
{
    if (IsEnter(event) && Unmodified(event)) {
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Space && !Unmodified(event)) {
        event->ignore();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TButton::keyReleaseEvent(QKeyEvent* event)
{
    if (IsEnter(event)) {
        event->accept();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}

#include "moc_TButton.cpp"
