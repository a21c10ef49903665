// The decoder that feeds the sound server's stream: a cue must come out as SDL2_mixer decodes
// it for its own route (the sound in the same place, as loud), and a file that is no mp3 is
// refused with a reason instead of being played as noise. SDL2_mixer 2.6 loses the last 20 to
// 35 ms of a file that it resamples (its conversion keeps them back); this decoder keeps them.
#include "CraftedCues.h"

#include "platform/Exception.h"
#include "sound/Mp3Decoder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace {

// How long a whole decoding of minutes of sound may take: 20 s, times QUIVREL_TEST_SLOWDOWN
// where the tests run slower than on a real CPU (under qemu, tools/test-other-cpus.sh).
int WholeDecodingMs()
{
    return 20000 * std::max(1, qEnvironmentVariableIntValue("QUIVREL_TEST_SLOWDOWN"));
}

// What SDL2_mixer makes of the file, opened at the decoder's format on SDL's dummy driver.
QByteArray DecodedBySdlMixer(const QString& path)
{
    Mix_Chunk* chunk = Mix_LoadWAV(path.toUtf8().constData());
    if (chunk == nullptr)
        return {};
    const QByteArray samples(reinterpret_cast<const char*>(chunk->abuf), qsizetype(chunk->alen));
    Mix_FreeChunk(chunk);
    return samples;
}

struct Sound {
    qsizetype frames = 0;
    qsizetype onset = -1; // the first frame louder than kAudible
    qsizetype end = -1; // the last one
    int peak = 0;
};

Sound Measure(const QByteArray& samples)
{
    constexpr int kAudible = 1000;
    const auto* sample = reinterpret_cast<const qint16*>(samples.constData());
    Sound sound;
    sound.frames = samples.size() / Mp3Decoder::kBytesPerFrame;
    for (qsizetype i = 0; i < sound.frames * Mp3Decoder::kChannels; ++i) {
        const int level = std::abs(int(sample[i]));
        sound.peak = std::max(sound.peak, level);
        if (level > kAudible) {
            const qsizetype frame = i / Mp3Decoder::kChannels;
            if (sound.onset < 0)
                sound.onset = frame;
            sound.end = frame;
        }
    }
    return sound;
}

std::optional<QString> DecodeError(const QString& path)
{
    try {
        Mp3Decoder::Decode(path);
    } catch (const EMediaPlayerError& e) {
        return e.Message();
    }
    return std::nullopt;
}

} // namespace

class TestMp3Decoder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void decodesAsSdlMixer_data();
    void decodesAsSdlMixer();
    void refusesWhatIsNoMp3_data();
    void refusesWhatIsNoMp3();
    void limits_data();
    void limits();
    void specialFiles_data();
    void specialFiles();
    void longCueFinishesOnItsThread();
    void craftedTags_data();
    void craftedTags();

private:
    QTemporaryDir fDir;
};

void TestMp3Decoder::initTestCase()
{
    QVERIFY(fDir.isValid());
    qputenv("SDL_AUDIODRIVER", "dummy");
    QCOMPARE(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
    QVERIFY2(Mix_OpenAudio(Mp3Decoder::kRate, AUDIO_S16SYS, Mp3Decoder::kChannels, 512) == 0, SDL_GetError());
    int rate = 0;
    Uint16 format = 0;
    int channels = 0;
    QVERIFY(Mix_QuerySpec(&rate, &format, &channels) != 0);
    QCOMPARE(rate, Mp3Decoder::kRate);
    QCOMPARE(channels, Mp3Decoder::kChannels);
}

void TestMp3Decoder::cleanupTestCase()
{
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void TestMp3Decoder::decodesAsSdlMixer_data()
{
    QTest::addColumn<QString>("path");
    // The test cues are 44.1 kHz; the shipped ones 22.05 kHz mono, so they are converted.
    // freeformat.mp3's frame headers name no bit rate.
    for (const char* name : { "tone.mp3", "burst.mp3", "freeformat.mp3" })
        QTest::newRow(name) << QDir(QStringLiteral(QUIVREL_TEST_DATA)).filePath(QString::fromLatin1(name));
    for (const char* name : { "get_ready.mp3", "draw.mp3", "shoot.mp3", "dont_shoot.mp3" })
        QTest::newRow(name) << QDir(QStringLiteral(QUIVREL_SOUNDS)).filePath(QString::fromLatin1(name));
}

void TestMp3Decoder::decodesAsSdlMixer()
{
    QFETCH(QString, path);
    const QByteArray expected = DecodedBySdlMixer(path);
    QVERIFY2(!expected.isEmpty(), SDL_GetError());
    QByteArray decoded;
    try {
        decoded = Mp3Decoder::Decode(path);
    } catch (const EMediaPlayerError& e) {
        QFAIL(qPrintable(e.Message()));
    }
    QCOMPARE(decoded.size() % Mp3Decoder::kBytesPerFrame, 0);
    const Sound ours = Measure(decoded);
    const Sound theirs = Measure(expected);
    const QString figures = QStringLiteral("frames %1 / %2, sound %3..%4 / %5..%6, peak %7 / %8")
                                .arg(ours.frames)
                                .arg(theirs.frames)
                                .arg(ours.onset)
                                .arg(ours.end)
                                .arg(theirs.onset)
                                .arg(theirs.end)
                                .arg(ours.peak)
                                .arg(theirs.peak);
    // The sound begins where SDL2_mixer's does (a wrong rate or trim would move it by far more),
    // as loud, and goes on at least as far, by no more than what SDL2_mixer loses at the end.
    constexpr qsizetype kFramesPerMs = Mp3Decoder::kRate / 1000;
    QVERIFY(theirs.onset >= 0);
    QVERIFY2(std::abs(ours.onset - theirs.onset) <= kFramesPerMs, qPrintable(figures));
    QVERIFY2(ours.end + kFramesPerMs >= theirs.end && ours.end <= theirs.end + 40 * kFramesPerMs,
        qPrintable(figures));
    QVERIFY2(ours.frames + kFramesPerMs >= theirs.frames && ours.frames <= theirs.frames + 40 * kFramesPerMs,
        qPrintable(figures));
    QVERIFY2(std::abs(ours.peak - theirs.peak) <= theirs.peak / 50, qPrintable(figures));
}

void TestMp3Decoder::refusesWhatIsNoMp3_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QByteArray noise(4096, '\0');
    std::srand(7);
    std::generate(
        noise.begin(), noise.end(), [] { return char(std::rand() & 0x7f); }); // never a frame's sync
    QByteArray tagOnly("ID3\x04\x00\x00\x00\x00\x00\x0a", 10);
    tagOnly.append(10, '\0');
    QTest::newRow("empty") << QByteArray() << QStringLiteral("the file is empty");
    QTest::newRow("text") << QByteArray("shoot\n") << QStringLiteral("it is not an mp3 file");
    QTest::newRow("random bytes") << noise << QStringLiteral("it is not an mp3 file");
    QTest::newRow("a tag and no sound") << tagOnly << QStringLiteral("it is not an mp3 file");
    // A frame header that promises sound, and nothing after it.
    QTest::newRow("a bare frame header")
        << QByteArray("\xff\xfb\x90\x64", 4) << QStringLiteral("it holds no mp3 sound");
}

void TestMp3Decoder::refusesWhatIsNoMp3()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString path = fDir.filePath(QStringLiteral("skyd på.mp3"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    const std::optional<QString> message = DecodeError(path);
    QVERIFY(message);
    QCOMPARE(*message, QStringLiteral("Cannot play %1: %2").arg(path, reason));
}

// An MPEG-1 layer III frame header without CRC, for rate (32, 44.1 or 48 kHz) or, with
// mpeg25, an MPEG-2.5 one (8, 11.025 or 12 kHz); and the frame's length in bytes at bitrate.
QByteArray SilentFrame(int rate, int kbps, bool stereo, bool mpeg25)
{
    const int rateIndex = mpeg25 ? (rate == 11025 ? 0
                                  : rate == 12000 ? 1
                                                  : 2)
                                 : (rate == 44100        ? 0
                                         : rate == 48000 ? 1
                                                         : 2);
    static const int mpeg1Rates[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static const int mpeg2Rates[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
    const int* rates = mpeg25 ? mpeg2Rates : mpeg1Rates;
    int bitrateIndex = 1;
    while (rates[bitrateIndex] != kbps)
        ++bitrateIndex;
    const int samples = mpeg25 ? 576 : 1152;
    const int length = samples / 8 * kbps * 1000 / rate;
    QByteArray frame(length, '\0');
    frame[0] = char(0xff);
    frame[1] = char(mpeg25 ? 0xe3 : 0xfb); // version, layer III, no CRC
    frame[2] = char((bitrateIndex << 4) | (rateIndex << 2));
    frame[3] = char(stereo ? 0x00 : 0xc0);
    return frame;
}

// A file of one silent frame repeated for seconds.
QString WriteFrames(const QString& path, int rate, int kbps, bool stereo, bool mpeg25, double seconds)
{
    const QByteArray frame = SilentFrame(rate, kbps, stereo, mpeg25);
    const int samples = mpeg25 ? 576 : 1152;
    const qint64 count = qint64(seconds * rate / samples);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(frame.repeated(count));
    return path;
}

void TestMp3Decoder::limits_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("kbps");
    QTest::addColumn<bool>("stereo");
    QTest::addColumn<bool>("mpeg25");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("reason"); // empty: plays
    const QString tooLong
        = QStringLiteral("it lasts longer than 3 minutes, and a sound cue may last at most that");
    // The lengths that once crashed the conversion, refused before their samples are taken.
    QTest::newRow("60 min, 32 kHz stereo") << 32000 << 48 << true << false << 3600.0 << tooLong;
    QTest::newRow("60 min, 8 kHz mono") << 8000 << 8 << false << true << 3600.0 << tooLong;
    QTest::newRow("30 min, 44.1 kHz stereo") << 44100 << 32 << true << false << 1800.0 << tooLong;
    QTest::newRow("just over the limit") << 48000 << 32 << true << false << 181.0 << tooLong;
    QTest::newRow("just under the limit") << 48000 << 32 << true << false << 178.0 << QString();
    // Judged on what is played: the padding that pushes the end out of the conversion (half a
    // second at 8 kHz) is cut off before.
    QTest::newRow("2 min 59.7 s, 8 kHz mono") << 8000 << 8 << false << true << 179.7 << QString();
    QTest::newRow("3 min 0.3 s, 8 kHz mono") << 8000 << 8 << false << true << 180.3 << tooLong;
    QTest::newRow("larger than a cue file may be")
        << 48000 << 320 << true << false << 1700.0
        << QStringLiteral("it is larger than 64 MB, too large for a sound cue");
}

void TestMp3Decoder::limits()
{
    QFETCH(int, rate);
    QFETCH(int, kbps);
    QFETCH(bool, stereo);
    QFETCH(bool, mpeg25);
    QFETCH(double, seconds);
    QFETCH(QString, reason);
    const QString path
        = WriteFrames(fDir.filePath(QStringLiteral("long.mp3")), rate, kbps, stereo, mpeg25, seconds);
    QVERIFY(!path.isEmpty());
    QElapsedTimer clock;
    clock.start();
    std::shared_ptr<Mp3Decoder::Decoding> decoding;
    std::optional<QString> message;
    try {
        decoding = Mp3Decoder::Start(path, {});
    } catch (const EMediaPlayerError& e) {
        message = e.Message();
    }
    const qint64 ms = clock.elapsed();
    // Decided on the caller's thread at once (decoding them whole would take seconds), before
    // the samples take the memory.
    QVERIFY2(ms < 100, qPrintable(QString::number(ms)));
    if (reason.isEmpty()) {
        QVERIFY2(!message, qPrintable(message.value_or(QString())));
        QTRY_VERIFY_WITH_TIMEOUT(decoding->Finished(), WholeDecodingMs());
        QVERIFY2(decoding->Error().isEmpty(), qPrintable(decoding->Error()));
        QVERIFY(decoding->Samples()->size() <= Mp3Decoder::kLargestCueBytes);
    } else {
        QVERIFY(message);
        QCOMPARE(*message, QStringLiteral("Cannot play %1: %2").arg(path, reason));
    }
}

void TestMp3Decoder::specialFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // empty: the system's own words
    // Reports a size of 0 and never ends; once read until memory ran out.
    QTest::newRow("link to /proc/self/pagemap") << QStringLiteral("proc") << QString();
    QTest::newRow("named pipe") << QStringLiteral("fifo") << QStringLiteral("it is not a regular file");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("it is a folder");
}

// What is not a plain file is refused at once: nothing blocks, nothing is read without end.
void TestMp3Decoder::specialFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString path = fDir.filePath(QStringLiteral("special-%1.mp3").arg(kind));
    if (kind == QLatin1String("proc"))
        QVERIFY(QFile::link(QStringLiteral("/proc/self/pagemap"), path));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(path));
    QElapsedTimer clock;
    clock.start();
    const std::optional<QString> message = DecodeError(path);
    QVERIFY(clock.elapsed() < 100);
    QVERIFY(message);
    if (reason.isEmpty())
        QVERIFY2(message->startsWith(QStringLiteral("Cannot play %1: ").arg(path)), qPrintable(*message));
    else
        QCOMPARE(*message, QStringLiteral("Cannot play %1: %2").arg(path, reason));
}

// A cue of minutes goes on decoding on a thread of its own, and says when it is done.
void TestMp3Decoder::longCueFinishesOnItsThread()
{
    const QString path
        = WriteFrames(fDir.filePath(QStringLiteral("minute.mp3")), 44100, 32, false, false, 60);
    std::atomic<int> calls { 0 };
    const std::shared_ptr<Mp3Decoder::Decoding> decoding = Mp3Decoder::Start(path, [&calls] { ++calls; });
    QVERIFY(!decoding->Finished());
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, WholeDecodingMs());
    QVERIFY(decoding->Finished());
    // A minute of 44.1 kHz stereo, give or take the decoder's delay.
    const qsizetype frames = decoding->Samples()->size() / Mp3Decoder::kBytesPerFrame;
    QVERIFY2(std::abs(frames - 60 * 44100) < 44100 / 10, qPrintable(QString::number(frames)));
}

void TestMp3Decoder::craftedTags_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("handedOn"); // Start must return, leaving the search to the decoder's thread
    QTest::addColumn<QString>("reason"); // empty: plays as tone.mp3 does
    const QString noMp3 = QStringLiteral("it is not an mp3 file");
    // Walked through with a read per tag, these held the window for 12 s and 0.7 s.
    QTest::newRow("64 MiB of empty chained tags") << QStringLiteral("chain64") << true << noMp3;
    QTest::newRow("5 MB of empty chained tags before a cue") << QStringLiteral("chain5") << true << QString();
    // Fed to libmpg123, such a tag was read whole and kept in memory before the cue could start.
    QTest::newRow("a 60 MB tag before a cue") << QStringLiteral("largetag") << false << QString();
    QTest::newRow("a tag that claims to end past 64 MB") << QStringLiteral("pastend") << false << noMp3;
    // The search reads 64 kB blocks; a tag header runs across their ends in the chains above.
    QTest::newRow("a frame header across a block's end, after padding")
        << QStringLiteral("padding") << false << QString();
}

// Whatever tags a file holds, the caller's thread reads a bounded amount of it; the rest is read
// a block at a time on the decoder's thread, and a tag is stepped over, never read.
void TestMp3Decoder::craftedTags()
{
    QFETCH(QString, kind);
    QFETCH(bool, handedOn);
    QFETCH(QString, reason);
    QFile toneFile(QDir(QStringLiteral(QUIVREL_TEST_DATA)).filePath(QStringLiteral("tone.mp3")));
    QVERIFY(toneFile.open(QIODevice::ReadOnly));
    const QByteArray tone = toneFile.readAll();
    const QString path = fDir.filePath(QStringLiteral("crafted.mp3"));
    qint64 skipped = 0; // bytes of tag that need not be read
    if (kind == QLatin1String("chain64")) {
        QVERIFY(CraftedCues::WriteChain(path, Mp3Decoder::kLargestFile, {}));
    } else if (kind == QLatin1String("chain5")) {
        QVERIFY(CraftedCues::WriteChain(path, 5'000'000, tone));
    } else if (kind == QLatin1String("largetag")) {
        skipped = 60'000'000;
        QVERIFY(CraftedCues::WriteLargeTag(path, skipped, tone));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (kind == QLatin1String("pastend")) {
            file.write(CraftedCues::TagHeader((1 << 28) - 1));
        } else {
            file.write(CraftedCues::TagHeader(0));
            file.write(QByteArray(64 * 1024 - 2 - 10, '\0'));
        }
        file.write(tone);
    }

    std::shared_ptr<Mp3Decoder::Decoding> decoding;
    std::optional<QString> message;
    try {
        decoding = Mp3Decoder::Start(path, {});
    } catch (const EMediaPlayerError& e) {
        message = e.Message();
    }
    QVERIFY2(!handedOn || decoding, qPrintable(message.value_or(QString())));
    if (decoding) {
        QTRY_VERIFY_WITH_TIMEOUT(decoding->Finished(), 20000);
        const Mp3Decoder::Decoding::Reading read = decoding->Read();
        const QString figures = QStringLiteral("%1 bytes in %2 reads, %3 bytes in %4 reads by the caller")
                                    .arg(read.bytes)
                                    .arg(read.reads)
                                    .arg(read.callerBytes)
                                    .arg(read.callerReads);
        // A few hundred kB on the caller's thread, a few ms however slow the reading.
        QVERIFY2(read.callerBytes <= 512 * 1024 && read.callerReads <= 64, qPrintable(figures));
        // Large reads, never one per tag; and a large tag is not read.
        QVERIFY2(read.reads <= read.bytes / (16 * 1024) + 8, qPrintable(figures));
        QVERIFY2(read.bytes <= QFileInfo(path).size() - skipped + 128 * 1024, qPrintable(figures));
        if (!decoding->Error().isEmpty())
            message = decoding->Error();
    }
    if (reason.isEmpty()) {
        QVERIFY2(!message, qPrintable(message.value_or(QString())));
        QVERIFY(*decoding->Samples() == Mp3Decoder::Decode(toneFile.fileName()));
    } else {
        QVERIFY(message);
        QCOMPARE(*message, QStringLiteral("Cannot play %1: %2").arg(path, reason));
    }
}

QTEST_GUILESS_MAIN(TestMp3Decoder)
#include "tst_mp3decoder.moc"
