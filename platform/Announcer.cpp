#include "platform/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// The notification is a class of its own so that the accessibility factory can tell it apart.
class AnnouncerMessage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

QAccessibleInterface* AnnouncerAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(Announcer::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StatusBar);
    if (className == QLatin1String(AnnouncerMessage::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    return nullptr;
}

void MakeUnseen(QWidget* widget)
{
    widget->setFixedSize(0, 0);
    widget->setFocusPolicy(Qt::NoFocus);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace

Announcer::Announcer(QWidget* parent)
    : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(AnnouncerAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled)

    MakeUnseen(this);
    fMessage = new AnnouncerMessage(this);
    MakeUnseen(fMessage);
    fMessage->hide(); // nothing to say yet
}

void Announcer::Announce(const QString& text)
{
    // Named before it shows: the screen reader reads the name when it learns of the showing.
    // Hidden first, so that it appears anew even when it shows already.
    fMessage->setAccessibleName(text);
    fMessage->hide();
    fMessage->show();
}

#include "Announcer.moc"
