// While a StandInOutputs exists, every player plays through outputs that play nothing and fail
// to play the cue named failing in the way given. Opens can be kept waiting, as a slow sound
// server keeps them: a cue played meanwhile starts, or fails, only once its output has opened.
#pragma once

#include "sound/CueOutput.h"
#include "sound/TMediaPlayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

enum class StandInFailure { None, PlayerError, OutOfMemory, OtherError };

class StandInOutputs {
public:
    using Failure = StandInFailure;

    StandInOutputs() = default;
    StandInOutputs(const StandInOutputs&) = delete;
    StandInOutputs& operator=(const StandInOutputs&) = delete;
    ~StandInOutputs()
    {
        LetOpen();
        while (fOpening > 0) // the opening threads use this object
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // cue: a file name in the "sounds" folder beside the test's executable.
    void Fail(const char* cue, Failure failure)
    {
        fFailing = QDir::toNativeSeparators(
            QCoreApplication::applicationDirPath() + QStringLiteral("/sounds/") + QLatin1String(cue));
        fFailure = failure;
    }
    void HoldOpens() { fOpensHeld = true; }
    void LetOpen() { fOpensHeld = false; }

private:
    class Output : public CueOutput {
    public:
        explicit Output(const StandInOutputs& outputs)
            : fOutputs(outputs)
        {
        }
        bool Lost() override { return false; }
        void Play(std::shared_ptr<const QByteArray>, const QString& path) override
        {
            if (path != fOutputs.fFailing)
                return;
            switch (fOutputs.fFailure) {
            case Failure::None:
                return;
            case Failure::PlayerError:
                CannotPlay(path, QStringLiteral("the stand-in refuses it"));
            case Failure::OutOfMemory:
                throw std::bad_alloc();
            case Failure::OtherError:
                throw std::runtime_error("the stand-in broke");
            }
        }
        void Stop() override { }
        qint64 PlayingMsLeft() override { return -1; }

    private:
        const StandInOutputs& fOutputs;
    };

    std::unique_ptr<CueOutput> Open()
    {
        ++fOpening;
        while (fOpensHeld)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto output = std::make_unique<Output>(*this);
        --fOpening;
        return output;
    }

    QString fFailing;
    Failure fFailure = Failure::None;
    std::atomic<bool> fOpensHeld = false;
    std::atomic<int> fOpening = 0;
    ScopedCueOutputOpener fInstalled { [this](QString&) { return Open(); } };
};
