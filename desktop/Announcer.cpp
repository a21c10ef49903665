#include "desktop/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

void MakeUnseen(QWidget* widget)
{
    widget->setFixedSize(0, 0);
    widget->setFocusPolicy(Qt::NoFocus);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace

// A piece inside the status bar: a widget of no size that paints nothing, there only for its
// accessible role. (Not a QLabel, so that no search of a window's labels finds the text.)
class AnnouncerPart : public QWidget {
    Q_OBJECT
public:
    AnnouncerPart(QWidget* parent, QAccessible::Role role)
        : QWidget(parent)
        , fRole(role)
    {
        MakeUnseen(this);
    }
    QAccessible::Role Role() const { return fRole; }

private:
    QAccessible::Role fRole;
};

namespace {

QAccessibleInterface* AnnouncerAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(Announcer::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StatusBar);
    if (className == QLatin1String(AnnouncerPart::staticMetaObject.className()))
        return new QAccessibleWidget(
            static_cast<QWidget*>(object), static_cast<AnnouncerPart*>(object)->Role());
    return nullptr;
}

} // namespace

Announcer::Announcer(QWidget* parent)
    : QWidget(parent)
    , fMessage(new AnnouncerPart(this, QAccessible::Notification))
    , fText(new AnnouncerPart(fMessage, QAccessible::StaticText))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(AnnouncerAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled)

    MakeUnseen(this);
    fMessage->hide(); // nothing to say yet
}

void Announcer::Announce(const QString& text)
{
    // The text first: the screen reader reads it when it learns that the notification shows.
    // Hidden before, so that it appears anew even when it shows already.
    fText->setAccessibleName(text);
    fMessage->hide();
    fMessage->show();
}

#include "Announcer.moc"
#include "moc_Announcer.cpp"
