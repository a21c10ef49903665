// The decoder that feeds the sound server's stream: a cue must come out as SDL2_mixer decodes
// it for its own route (the sound in the same place, as loud), and a file that is no mp3 is
// refused with a reason instead of being played as noise. SDL2_mixer 2.6 loses the last 20 to
// 35 ms of a file that it resamples (its conversion keeps them back); this decoder keeps them.
#include "platform/Exception.h"
#include "sound/Mp3Decoder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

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
    for (const char* name : { "tone.mp3", "burst.mp3" })
        QTest::newRow(name) << QDir(QStringLiteral(QUIVREL_TEST_DATA)).filePath(QString::fromLatin1(name));
    for (const char* name : { "get_ready.mp3", "draw.mp3", "shoot.mp3", "dont_shoot.mp3" })
        QTest::newRow(name) << QDir(QStringLiteral(QUIVREL_SOUNDS)).filePath(QString::fromLatin1(name));
}

void TestMp3Decoder::decodesAsSdlMixer()
{
    QFETCH(QString, path);
    const QByteArray expected = DecodedBySdlMixer(path);
    QVERIFY2(!expected.isEmpty(), SDL_GetError());
    const QByteArray decoded = Mp3Decoder::Decode(path);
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

QTEST_GUILESS_MAIN(TestMp3Decoder)
#include "tst_mp3decoder.moc"
