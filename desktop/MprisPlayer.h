// The object behind the two MPRIS adaptors generated from dbus/org.mpris.MediaPlayer2*.xml: the
// adaptors read its properties and call its slots by name. Only MediaRemoteDBus.cpp uses it.
#pragma once

#include "desktop/MediaRemote.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

class MprisPlayer : public QObject {
    Q_OBJECT
    // org.mpris.MediaPlayer2
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
    // org.mpris.MediaPlayer2.Player
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(bool CanGoNext READ No)
    Q_PROPERTY(bool CanGoPrevious READ No)
    Q_PROPERTY(bool CanPlay READ Controllable)
    Q_PROPERTY(bool CanPause READ Controllable)
    Q_PROPERTY(bool CanSeek READ No)
    Q_PROPERTY(bool CanControl READ Yes)

public:
    MprisPlayer(QWidget* window, MediaRemote::PressHandler onPress);
    ~MprisPlayer() override;

    void SetPlaying(bool playing);
    void SetTitle(const QString& title);
    void SetControllable(bool controllable);
    QString BusName() const { return fBusName; }

    // Quit is refused: the program ends by its window's close button only.
    bool CanQuit() const { return false; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const;
    QString DesktopEntry() const;
    QStringList SupportedUriSchemes() const { return {}; }
    QStringList SupportedMimeTypes() const { return {}; }

    QString PlaybackStatus() const;
    double Rate() const { return 1.0; }
    void SetRate(double) { } // the drill has one pace
    QVariantMap Metadata() const;
    double Volume() const { return 1.0; }
    void SetVolume(double) { } // the cues play at the desktop's volume
    qlonglong Position() const { return 0; }
    bool No() const { return false; }
    bool Yes() const { return true; }
    bool Controllable() const { return fControllable; }

public Q_SLOTS:
    // org.mpris.MediaPlayer2
    void Raise();
    void Quit() { }
    // org.mpris.MediaPlayer2.Player; what the drill has no use for does nothing, as its Can...
    // property says.
    void Next() { }
    void Previous() { }
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong) { }
    void SetPosition(const QDBusObjectPath&, qlonglong) { }
    void OpenUri(const QString&) { }

private:
    void Connected();
    void RequestName(const QString& name);
    void Queue(MediaRemote::Press press);
    void TellChanged(const QString& interface, const QVariantMap& changed);

    QPointer<QWidget> fWindow;
    MediaRemote::PressHandler fOnPress;
    bool fPlaying = false;
    bool fControllable = true;
    QString fTitle;
    QString fArtUrl; // the icon as a file:// URL, or empty where no icon file is found
    bool fRegistered = false; // the object is on the bus
    QString fBusName; // the name granted
};
