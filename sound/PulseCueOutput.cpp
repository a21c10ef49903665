#include "sound/PulseCueOutput.h"

#include "sound/Mp3Decoder.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>

namespace {

// The stream's buffer. The server asks for more once less than the target is queued, a request
// at a time. A cue is queued whole as it starts and uncorking hands it to the sink at once, so
// the target does not delay a cue; it decides how often the server wakes while the stream is
// open. PulseAudio's null sink follows a short target even while the stream is corked (10 ms
// cost it 2.5 % of a core through a drill, 80 ms 0.5 %). pipewire-pulse sets the graph's
// quantum from the request, which it raises to 256 frames at 48 kHz (5.3 ms).
constexpr pa_usec_t kTargetUs = 80000;
constexpr pa_usec_t kRequestUs = 2500;
// Queued at once when a cue starts, the rest as the server asks for it: well within the server's
// default limit of 4 MB per stream.
constexpr qsizetype kFirstWriteBytes = 1024 * 1024;
// Of that, what goes before the stream is uncorked. pipewire-pulse takes no shared memory, so all
// that is written goes through the socket ahead of the uncork; 50 ms keeps the cue's start from
// waiting for the server to read a megabyte, and the rest follows long before it is needed.
constexpr qsizetype kBeforeUncorkBytes = qsizetype(Mp3Decoder::kRate) * Mp3Decoder::kBytesPerFrame / 20;
// How long past a cue's length the server may leave its start unanswered before it counts as
// stalled.
constexpr qint64 kStallAfterMs = 200;
// How long an answering server may take to accept the connection and the stream.
constexpr pa_usec_t kConnectTimeoutUs = 3 * PA_USEC_PER_SEC;

void Forget(pa_operation* operation)
{
    if (operation != nullptr)
        pa_operation_unref(operation);
}

// Proof that libpulse's lock is held, which the fields both threads use ask for.
class Held {
protected:
    Held() = default;
    ~Held() = default;

public:
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// Takes libpulse's lock for as long as it exists.
class Lock : public Held {
public:
    explicit Lock(pa_threaded_mainloop* loop)
        : fLoop(loop)
    {
        pa_threaded_mainloop_lock(fLoop);
    }
    ~Lock() { pa_threaded_mainloop_unlock(fLoop); }

private:
    pa_threaded_mainloop* fLoop;
};

// Inside a callback of libpulse's, which runs it with the lock held.
class InCallback : public Held {
public:
    InCallback() = default;
};

// libpulse runs the connection on a thread of its own; every call into it from the
// user-interface thread holds that thread's lock, and its callbacks run with the lock held. The
// fields that both threads use are kept apart (Shared) and reached only with the lock held.
//
// Between cues the stream is corked: the server does not ask us for data, and nothing reaches
// the sink. Play flushes what is queued (a cue that still plays is cut), queues the new cue and
// uncorks; once the cue should have ended, the user-interface thread asks the server whether
// all of it has been played and corks the stream when it has. Starting a cue and corking both
// go out from the user-interface thread, so the server sees them in the order they were meant:
// an answer about an earlier cue never corks a later one.
class PulseCueOutput final : public CueOutput {
public:
    explicit PulseCueOutput(const CueOutputOwner& owner)
        : fLoop(pa_threaded_mainloop_new())
        , fApplicationName(owner.applicationName)
        , fDesktopFileName(owner.desktopFileName)
    {
        fQuietCheck.setSingleShot(true);
        QObject::connect(&fQuietCheck, &QTimer::timeout, &fQuietCheck, [this] { CheckQuiet(); });
        fQuietCheck.moveToThread(owner.thread);
    }

    ~PulseCueOutput() override
    {
        fQuietCheck.stop();
        if (fLoop == nullptr)
            return;
        {
            const Lock lock(fLoop);
            ForgetStart();
            // Without waiting for the server: it drops the stream (and stops its sound) when the
            // connection closes.
            if (fStream != nullptr) {
                pa_stream_set_state_callback(fStream, nullptr, nullptr);
                pa_stream_set_write_callback(fStream, nullptr, nullptr);
                pa_stream_disconnect(fStream);
                pa_stream_unref(fStream);
            }
            if (fContext != nullptr) {
                pa_context_set_state_callback(fContext, nullptr, nullptr);
                pa_context_disconnect(fContext);
                pa_context_unref(fContext);
            }
        }
        pa_threaded_mainloop_stop(fLoop);
        pa_threaded_mainloop_free(fLoop);
    }

    PulseCueOutput(const PulseCueOutput&) = delete;
    PulseCueOutput& operator=(const PulseCueOutput&) = delete;

    // What a desktop's sound settings show for the program and its stream: its name, icon and
    // id. No media role: the servers remember one volume per role before anything else
    // (PulseAudio's module-stream-restore, WirePlumber's stream restore), and under the role
    // "event" the cues would share the volume of every alert and notification sound, which many
    // desktops keep low or off. Without one, the stream is remembered by the application id, as
    // Quivrel's own entry in the mixer.
    static pa_proplist* Properties(const QByteArray& name, const QByteArray& id)
    {
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, name.constData());
        if (!id.isEmpty()) {
            pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, id.constData());
            pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, id.constData());
        }
        return properties;
    }

    // Connects and opens the stream, corked, waiting for the server; returns why it could not.
    QString Open()
    {
        if (fLoop == nullptr)
            return QStringLiteral("cannot start the sound server connection's thread");
        pa_threaded_mainloop_set_name(fLoop, "PulseCues");
        pa_proplist* properties = Properties(fApplicationName, fDesktopFileName);
        // No shared memory: for a client that has it, PulseAudio switches the connection to a
        // shared ring buffer once connected, and a server that dies while that switch is pending
        // leaves libpulse 16.1 spinning with its loop locked, the open waiting for ever and a
        // core busy for the rest of the process. A cue stream is 176 kB a second; through the
        // socket its cues start about half a millisecond later (see docs/sound.md).
        pa_proplist_sets(properties, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
        fContext = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(fLoop), nullptr, properties);
        pa_proplist_free(properties);
        if (fContext == nullptr)
            return QStringLiteral("cannot create a sound server connection");
        pa_context_set_state_callback(fContext, &PulseCueOutput::StateChanged, this);
        if (pa_threaded_mainloop_start(fLoop) < 0)
            return QStringLiteral("cannot start the sound server connection's thread");

        const Lock lock(fLoop);
        if (pa_context_connect(fContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return ContextError();
        pa_time_event* timeout = pa_context_rttime_new(
            fContext, pa_rtclock_now() + kConnectTimeoutUs, &PulseCueOutput::TimedOut, this);
        const QString error = WaitUntilReady(lock);
        if (timeout != nullptr)
            pa_threaded_mainloop_get_api(fLoop)->time_free(timeout);
        return error;
    }

    // No server took the connection at all (none runs, or none where it was looked for), as
    // against one that answered slowly, refused or failed.
    bool NoServer()
    {
        if (fContext == nullptr)
            return false;
        const Lock lock(fLoop);
        return !Shared(lock).timedOut && pa_context_get_state(fContext) != PA_CONTEXT_READY
            && (pa_context_errno(fContext) == PA_ERR_CONNECTIONREFUSED
                || pa_context_errno(fContext) == PA_ERR_INVALIDSERVER);
    }

    bool Lost() override { return fLost; }

    void Stop() override
    {
        // libpulse's thread reads the cue while it writes more of it: dropped under the lock.
        const Lock lock(fLoop);
        Stop(lock);
    }

    void Stop(const Held& held)
    {
        SharedFields& shared = Shared(held);
        shared.playing.reset();
        shared.written = 0;
        if (!fUncorked)
            return;
        fQuietCheck.stop();
        fUncorked = false;
        ++shared.generation;
        Forget(pa_stream_flush(fStream, nullptr, nullptr));
        Forget(pa_stream_cork(fStream, 1, nullptr, nullptr));
    }

    void Play(std::shared_ptr<const QByteArray> samples, const QString& path) override
    {
        if (samples == nullptr || samples->isEmpty())
            return;
        {
            const Lock lock(fLoop);
            if (Stalled()) {
                // What is queued stays there until the server answers again, and would grow with
                // every cue: this one is dropped, and the last one with it once the server reads
                // again. The archer is told once, until the server answers.
                if (fStallTold)
                    return;
                fStallTold = true;
                Stop(lock);
                CannotPlay(
                    path, QStringLiteral("cues are not reaching the sound server (it does not answer)"));
            }
            SharedFields& shared = Shared(lock);
            ++shared.generation;
            // Corked while the old cue is dropped and the new one queued: a running stream would
            // go on reading between the two, and the new cue would be queued behind where it reads.
            if (fUncorked)
                Forget(pa_stream_cork(fStream, 1, nullptr, nullptr));
            Forget(pa_stream_flush(fStream, nullptr, nullptr));
            fCueMs = qint64(samples->size()) / Mp3Decoder::kBytesPerFrame * 1000 / Mp3Decoder::kRate;
            shared.playing = std::move(samples);
            shared.written = 0;
            bool written = WriteMore(shared, kBeforeUncorkBytes);
            if (written) {
                // Whether the server answers it tells whether it takes what is written. The
                // oldest start still unanswered is the one followed: with cues closer together
                // than their length, a newer one would always look recent.
                const bool follow = fStarting == nullptr;
                pa_operation* start
                    = pa_stream_cork(fStream, 0, follow ? &PulseCueOutput::StartAnswered : nullptr, this);
                if (follow && start != nullptr) {
                    fStarting = start;
                    fStartAnswered = false;
                    fStartingSince.start();
                    fStartingCueMs = fCueMs;
                } else {
                    Forget(start);
                }
                written = WriteMore(shared, kFirstWriteBytes - kBeforeUncorkBytes);
            }
            if (!written) {
                Forget(pa_stream_cork(fStream, 1, nullptr, nullptr));
                Forget(pa_stream_flush(fStream, nullptr, nullptr));
                shared.playing.reset();
                fUncorked = false;
                fQuietCheck.stop();
                CannotPlay(path, QStringLiteral("the sound server refused it (%1)").arg(shared.writeError));
            }
        }
        fUncorked = true;
        fPlayedAt.start();
        fQuietCheck.start(int(std::min<qint64>(fCueMs, 60000)) + kQuietPollMs);
    }

    qint64 PlayingMsLeft() override
    {
        if (!fUncorked || fLost)
            return -1;
        return std::max<qint64>(fCueMs - fPlayedAt.elapsed(), 0);
    }

private:
    // Lock held. The server has not answered a cue's start within that cue's length: it is
    // stuck, or stopped (SIGSTOP), and what is written goes no further than our queue.
    // The server answers a start at once or not at all: libpulse gives up on it after 30 s,
    // which is no answer, and the next cue's start is followed in its place.
    bool Stalled()
    {
        if (fStarting != nullptr && pa_operation_get_state(fStarting) != PA_OPERATION_RUNNING) {
            const bool answered = fStartAnswered;
            ForgetStart();
            if (!answered)
                return true;
            fStallTold = false;
        }
        return fStarting != nullptr && fStartingSince.elapsed() > fStartingCueMs + kStallAfterMs;
    }
    // Lock held.
    void ForgetStart()
    {
        if (fStarting != nullptr && pa_operation_get_state(fStarting) == PA_OPERATION_RUNNING)
            pa_operation_cancel(fStarting); // its answer must find nothing of this output
        Forget(fStarting);
        fStarting = nullptr;
    }

    // What both threads use: only with libpulse's lock held.
    struct SharedFields {
        std::shared_ptr<const QByteArray> playing; // the cue that Play queued last
        QString writeError;
        qsizetype written = 0; // how much of it is queued
        unsigned generation = 0; // counts Play and Stop
        unsigned askedGeneration = 0;
        unsigned quietGeneration = 0; // the latest generation the server has played to its end
        bool asking = false;
        bool timedOut = false; // the server did not answer the connection in time
    };
    SharedFields& Shared(const Held&) { return fShared; }

    QString ContextError() const { return QString::fromUtf8(pa_strerror(pa_context_errno(fContext))); }

    QString WaitUntilReady(const Held& held)
    {
        QString error = WaitFor(
            held, [this] { return pa_context_get_state(fContext); }, PA_CONTEXT_READY);
        if (!error.isEmpty())
            return error;
        const pa_sample_spec format { PA_SAMPLE_S16NE, Mp3Decoder::kRate, Mp3Decoder::kChannels };
        pa_proplist* properties = Properties(fApplicationName, fDesktopFileName);
        fStream = pa_stream_new_with_proplist(fContext, "Cues", &format, nullptr, properties);
        pa_proplist_free(properties);
        if (fStream == nullptr)
            return ContextError();
        pa_stream_set_state_callback(fStream, &PulseCueOutput::StateChanged, this);
        pa_stream_set_write_callback(fStream, &PulseCueOutput::Requested, this);
        pa_buffer_attr buffer {};
        buffer.maxlength = std::uint32_t(-1);
        buffer.tlength = std::uint32_t(pa_usec_to_bytes(kTargetUs, &format));
        // No prebuffering: a server that waits for a request's worth before it plays would
        // otherwise keep the last few ms of a cue (pipewire-pulse does), and never be done.
        buffer.prebuf = 0;
        buffer.minreq = std::uint32_t(pa_usec_to_bytes(kRequestUs, &format));
        buffer.fragsize = std::uint32_t(-1);
        if (pa_stream_connect_playback(fStream, nullptr, &buffer,
                pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY), nullptr, nullptr)
            < 0)
            return ContextError();
        error = WaitFor(
            held, [this] { return pa_stream_get_state(fStream); }, PA_STREAM_READY);
        if (error.isEmpty())
            fLost = false;
        return error;
    }

    // Waits until the connection or the stream, whose state state() reads, is ready; returns why
    // not when it fails or the server does not answer in time. The wait lets the lock go.
    template <typename ReadState, typename State>
    QString WaitFor(const Held& held, ReadState state, State ready)
    {
        while (state() != ready) {
            if (!IsGood(state()))
                return ContextError();
            if (Shared(held).timedOut)
                return QStringLiteral("the sound server does not answer within %1 s")
                    .arg(kConnectTimeoutUs / PA_USEC_PER_SEC);
            pa_threaded_mainloop_wait(fLoop);
        }
        return {};
    }
    static bool IsGood(pa_context_state_t state) { return PA_CONTEXT_IS_GOOD(state); }
    static bool IsGood(pa_stream_state_t state) { return PA_STREAM_IS_GOOD(state); }

    // False, with the reason in shared.writeError, when the server's stream refused it.
    bool WriteMore(SharedFields& shared, std::size_t bytes)
    {
        if (shared.playing == nullptr)
            return true;
        const qsizetype count
            = std::min<qsizetype>(qsizetype(bytes), shared.playing->size() - shared.written);
        if (count <= 0)
            return true;
        // Copied by libpulse: the cue may be freed before the server has played it.
        const int result = pa_stream_write(fStream, shared.playing->constData() + shared.written,
            std::size_t(count), nullptr, 0, PA_SEEK_RELATIVE);
        if (result < 0) {
            shared.writeError = QString::fromUtf8(pa_strerror(-result));
            return false;
        }
        shared.written += count;
        return true;
    }

    void CheckQuiet()
    {
        if (!fUncorked || fLost)
            return;
        const Lock lock(fLoop);
        SharedFields& shared = Shared(lock);
        if (shared.quietGeneration == shared.generation) {
            Forget(pa_stream_cork(fStream, 1, nullptr, nullptr));
            fUncorked = false;
            return;
        }
        if (!shared.asking) {
            pa_operation* asking
                = pa_stream_update_timing_info(fStream, &PulseCueOutput::TimingUpdated, this);
            shared.asking = asking != nullptr;
            shared.askedGeneration = shared.generation;
            Forget(asking);
        }
        fQuietCheck.start(kQuietPollMs);
    }

    // On libpulse's thread, lock held.
    static void StateChanged(pa_context* context, void* self)
    {
        static_cast<PulseCueOutput*>(self)->Changed(context);
    }
    static void StateChanged(pa_stream* stream, void* self)
    {
        static_cast<PulseCueOutput*>(self)->Changed(pa_stream_get_context(stream), stream);
    }
    void Changed(pa_context* context, pa_stream* stream = nullptr)
    {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))
            || (stream != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))))
            fLost = true;
        pa_threaded_mainloop_signal(fLoop, 0);
    }

    static void TimedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
    {
        auto* output = static_cast<PulseCueOutput*>(self);
        output->Shared(InCallback()).timedOut = true;
        pa_threaded_mainloop_signal(output->fLoop, 0);
    }

    static void StartAnswered(pa_stream*, int success, void* self)
    {
        static_cast<PulseCueOutput*>(self)->fStartAnswered = success != 0;
    }

    static void Requested(pa_stream*, std::size_t bytes, void* self)
    {
        // A stream that refuses what it asked for is broken: the next cue says so.
        auto* output = static_cast<PulseCueOutput*>(self);
        if (!output->WriteMore(output->Shared(InCallback()), bytes))
            output->fLost = true;
    }

    static void TimingUpdated(pa_stream* stream, int success, void* self)
    {
        auto* output = static_cast<PulseCueOutput*>(self);
        SharedFields& shared = output->Shared(InCallback());
        shared.asking = false;
        const pa_timing_info* timing = success != 0 ? pa_stream_get_timing_info(stream) : nullptr;
        // All of the cue is written, and the server has read all that was written.
        if (timing != nullptr && !timing->read_index_corrupt && !timing->write_index_corrupt
            && timing->read_index >= timing->write_index
            && (shared.playing == nullptr || shared.written == shared.playing->size()))
            shared.quietGeneration = shared.askedGeneration;
    }

    pa_threaded_mainloop* fLoop;
    pa_context* fContext = nullptr;
    pa_stream* fStream = nullptr;
    std::atomic<bool> fLost { true }; // until the stream is ready
    const QByteArray fApplicationName;
    const QByteArray fDesktopFileName;

    // The user-interface thread's own.
    bool fUncorked = false;
    qint64 fCueMs = 0; // how long the cue that Play queued last plays
    pa_operation* fStarting = nullptr; // the oldest cue start the server has not answered (lock held)
    QElapsedTimer fStartingSince; // when that cue started
    qint64 fStartingCueMs = 0; // and how long it is
    bool fStartAnswered = false; // the server answered that start, and took it (lock held)
    bool fStallTold = false; // a cue said that the server does not answer, and it has not since
    QElapsedTimer fPlayedAt;
    QTimer fQuietCheck;

    SharedFields fShared; // through Shared() only
};

} // namespace

std::unique_ptr<CueOutput> OpenPulseCueOutput(QString& whyNot, bool& noServer, const CueOutputOwner& owner)
{
    auto output = std::make_unique<PulseCueOutput>(owner);
    whyNot = output->Open();
    noServer = output->NoServer();
    if (!whyNot.isEmpty())
        return nullptr;
    return output;
}
