// Errors that carry a message text, as the rest of the program raises and reports them.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(QString message)
        : fMessage(std::move(message))
        , fUtf8(fMessage.toUtf8())
    {
    }

    const QString& Message() const noexcept { return fMessage; }
    const char* what() const noexcept override { return fUtf8.constData(); }

private:
    QString fMessage;
    QByteArray fUtf8;
};

// The silent error: the application object swallows it without a box.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

// A call given an argument it cannot work with.
class EArgumentException : public Exception {
public:
    using Exception::Exception;
};

// Raised by the media player when a cue cannot be loaded or played.
class EMediaPlayerError : public Exception {
public:
    using Exception::Exception;
};
