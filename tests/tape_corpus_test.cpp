// Programs back from worn tapes.  A corpus made when the test runs: the
// examples and the real images the project holds (and those beside it in
// ../shared/realp, where present, as more of the same), each recorded by a writer of this test's
// own (the ZX81's pulses drawn from its timing, not basforge-tape's), then
// worn at six strengths (hiss, offset and inverted polarity; fading and
// hum; drop-outs and clipping; speed error, wow and flutter and treble
// lost; all of it harder, and junk before the leader), seeded and reproducible,
// and written as the WAV formats recorders use.  Each recording is read
// back and compared byte for byte with its image, and played to the
// ZX81's own loader (the genuine ROM on this project's machine) beside it;
// the figures of both are printed per strength.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image_check.h"
#include "keys.h"
#include "machine.h"
#include "support.h"
#include "tape.h"
#include "tape_reader.h"

using namespace basforge;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr int kLevels = 6;
constexpr double kPi = 3.14159265358979323846;

// A recording in the making: one channel of samples from -1 to 1.
struct Signal {
    std::vector<double> x;
    int rate = 44100;
};

// The ZX81's SAVE: each bit 4 (0) or 9 (1) pulses of 150 us up and 150 us
// down, then 1300 us of silence; bytes most significant bit first; a
// second of silence before and after.  speed: the tape's speed against
// the true one; wow: the depth of its slow wavering.
Signal Record(const Bytes& bytes, int rate, double speed, double wow, std::mt19937* random) {
    Signal s;
    s.rate = rate;
    std::uniform_real_distribution<double> phase(0, 6.283);
    const double wow_phase = phase(*random), flutter_phase = phase(*random);
    double t = 1.0;                                // seconds of tape
    std::vector<std::pair<double, double>> edges;  // tape time, level from then on
    for (const std::uint8_t byte : bytes)
        for (int bit = 7; bit >= 0; --bit) {
            const int pulses = (byte >> bit & 1) ? 9 : 4;
            for (int p = 0; p < pulses; ++p) {
                edges.push_back({t, 1.0});
                edges.push_back({t + 150e-6, 0.0});
                t += 300e-6;
            }
            t += 1300e-6 - 150e-6;
        }
    const double end = t + 1.0;
    // Playback time runs at speed, wavering slowly (wow) and quickly (flutter).
    double tape = 0;
    std::size_t next = 0;
    double level = 0;
    const double dt = 1.0 / rate;
    for (double now = 0; tape < end; now += dt) {
        const double rate_now = speed * (1 + wow * std::sin(2 * kPi * 0.7 * now + wow_phase) +
                                         wow * 0.4 * std::sin(2 * kPi * 11 * now + flutter_phase));
        // The level over this sample, averaged over the edges inside it.
        const double step = dt * rate_now;
        double area = 0, from = tape;
        while (next < edges.size() && edges[next].first < tape + step) {
            area += level * (edges[next].first - from);
            from = edges[next].first;
            level = edges[next].second;
            ++next;
        }
        area += level * (tape + step - from);
        s.x.push_back(area / step);
        tape += step;
    }
    return s;
}

// The tape head and the recorder's input: AC-coupled (a pulse's swing both
// ways), a little treble lost.
void Couple(Signal* s) {
    const double rc = 1.0 / (2 * kPi * 200), dt = 1.0 / s->rate, a = rc / (rc + dt);
    double y = 0, previous = 0;
    for (double& v : s->x) {
        y = a * (y + v - previous);
        previous = v;
        v = y * 0.8;
    }
}

void LowPass(Signal* s, double cutoff) {
    const double rc = 1.0 / (2 * kPi * cutoff), dt = 1.0 / s->rate, a = dt / (rc + dt);
    for (int pass = 0; pass < 2; ++pass) {
        double y = 0;
        for (double& v : s->x) v = y += a * (v - y);
    }
}

// The wear of each strength: hiss (its deviation at 44100 Hz; the pulses
// swing 0.2), fading (the depth of a slow swell), hum, offset, drop-outs
// (how many a second, how long), clipping, the treble left, speed error and
// wow.  At the hardest the pulses are barely readable but still plain to
// the eye: clipping cuts their peaks, not the pulses themselves, and they
// stand above the hiss even where the level fades.
struct WearLevel {
    double hiss, fade, hum, offset;
    double drops_per_second, drop_ms;
    double clip, treble_hz, speed, wow;
    bool junk;
};
const WearLevel kWear[kLevels] = {
    {0, 0, 0, 0, 0, 0, 10, 0, 0, 0, false},
    {0.005, 0, 0, 0.05, 0, 0, 10, 0, 0, 0, false},
    {0.008, 0.4, 0.05, 0.1, 0, 0, 10, 0, 0, 0, false},
    {0.012, 0.5, 0.08, 0.1, 0.3, 0.4, 0.3, 0, 0, 0, false},
    {0.016, 0.5, 0.08, 0.15, 0.5, 0.3, 0.3, 4000, 0.03, 0.004, false},
    {0.014, 0.5, 0.1, 0.15, 0.7, 0.4, 0.31, 3000, 0.06, 0.008, true},
};

// The wear of one strength (0: none), seeded; the speed error and wow are
// the recording's (see Record).
void Wear(Signal* s, const WearLevel& w, std::mt19937* random) {
    std::normal_distribution<double> noise(0, 1);
    std::uniform_real_distribution<double> uniform(0, 1);
    const double r = s->rate;
    // Hiss of the same loudness per hertz at every sample rate.
    const double hiss = w.hiss * std::sqrt(r / 44100);
    if (w.treble_hz > 0) LowPass(s, w.treble_hz);
    const double fade_phase = uniform(*random) * 6.283;
    const bool inverted = w.hiss > 0 && uniform(*random) < 0.5;
    // Drop-outs: the tape leaves the head for a moment.
    std::vector<std::pair<std::size_t, std::size_t>> drops;
    if (w.drops_per_second > 0)
        for (double t = 1.5; t < static_cast<double>(s->x.size()) / r; t += 2 * uniform(*random) / w.drops_per_second) {
            const double length = w.drop_ms * 1e-3 * (0.5 + uniform(*random));
            drops.push_back({static_cast<std::size_t>(t * r), static_cast<std::size_t>((t + length) * r)});
        }
    std::size_t d = 0;
    for (std::size_t i = 0; i < s->x.size(); ++i) {
        const double t = static_cast<double>(i) / r;
        double v = s->x[i] * 0.25 * (1 - w.fade * (0.5 + 0.5 * std::sin(2 * kPi * t / 7 + fade_phase)));
        while (d < drops.size() && drops[d].second < i) ++d;
        if (d < drops.size() && drops[d].first <= i) v *= 0.05;
        if (inverted) v = -v;
        v += hiss * noise(*random) + w.hum * std::sin(2 * kPi * 50 * t) + w.offset;
        s->x[i] = std::max(-w.clip, std::min(w.clip, v));
    }
    if (w.junk) {
        // Junk before the leader: clicks and rumble.
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.4 * r); ++i)
            s->x[i] += 0.2 * noise(*random) * (i % 997 < 40 ? 1 : 0.1);
    }
}

void Put(Bytes* out, std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out->push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// The recording as a WAV file in one of the forms recorders write: 8, 16
// or 24-bit PCM, 32-bit float, 16-bit in the extensible format chunk; mono,
// or stereo with the signal on the second channel and the first silent.
Bytes Wav(const Signal& s, int form) {
    const int bits = form == 0 ? 8 : form == 2 ? 24 : form == 3 ? 32 : 16;
    const bool floating = form == 3, extensible = form == 4, stereo = form == 5;
    const int channels = stereo ? 2 : 1, width = bits / 8;
    Bytes data;
    for (double v : s.x) {
        v = std::max(-1.0, std::min(1.0, v));
        for (int c = 0; c < channels; ++c) {
            const double sample = stereo && c == 0 ? 0 : v;
            if (floating) {
                float f = static_cast<float>(sample);
                std::uint32_t raw;
                std::memcpy(&raw, &f, 4);
                Put(&data, raw, 4);
            } else if (bits == 8) {
                data.push_back(static_cast<std::uint8_t>(std::lround(128 + 127 * sample)));
            } else {
                const double most = std::pow(2.0, bits - 1) - 1;
                Put(&data, static_cast<std::uint64_t>(static_cast<std::int64_t>(std::lround(sample * most))), width);
            }
        }
    }
    Bytes wav = {'R', 'I', 'F', 'F'};
    Bytes fmt;
    Put(&fmt, extensible ? 0xFFFE : floating ? 3 : 1, 2);
    Put(&fmt, static_cast<std::uint64_t>(channels), 2);
    Put(&fmt, static_cast<std::uint64_t>(s.rate), 4);
    Put(&fmt, static_cast<std::uint64_t>(s.rate * channels * width), 4);
    Put(&fmt, static_cast<std::uint64_t>(channels * width), 2);
    Put(&fmt, static_cast<std::uint64_t>(bits), 2);
    if (extensible) {
        Put(&fmt, 22, 2);
        Put(&fmt, static_cast<std::uint64_t>(bits), 2);
        Put(&fmt, 4, 4);  // the channel mask
        const std::uint8_t pcm_guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), pcm_guid, pcm_guid + 16);
    }
    Put(&wav, 4 + 8 + fmt.size() + 8 + data.size(), 4);
    for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<std::uint8_t>(c));
    Put(&wav, fmt.size(), 4);
    wav.insert(wav.end(), fmt.begin(), fmt.end());
    for (char c : std::string("data")) wav.push_back(static_cast<std::uint8_t>(c));
    Put(&wav, data.size(), 4);
    wav.insert(wav.end(), data.begin(), data.end());
    return wav;
}

struct Source {
    std::string name;
    Bytes name_codes, image;  // the image as far as a tape carries it: up to E_LINE
};

// The examples and the real images (those a ZX81 loads, up to 4 KB), each
// once, with where they come from: the project's own, so that the corpus
// is the same wherever the project is cloned, then any beside it.
struct Sources {
    std::vector<Source> all;
    std::size_t own = 0;  // the first own of all are the project's
};

Sources CorpusSources() {
    Sources sources;
    for (const char* folder : {EXAMPLES_DIR, LISTED_DIR, IMAGES_DIR, REALP_DIR}) {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".p") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const std::string bytes = ReadFile(file.string());
            Bytes image(bytes.begin(), bytes.end());
            ImageLayout layout;
            std::string problem;
            if (image.size() > 4096 || !CheckImage(image.data(), image.size(), &layout, &problem)) continue;
            Source s;
            s.name = file.stem().string();
            s.image = TapeData(image.data(), layout);
            std::string error;
            if (std::any_of(sources.all.begin(), sources.all.end(),
                            [&s](const Source& o) { return o.image == s.image; }) ||
                !TapeName("P" + std::to_string(sources.all.size()), &s.name_codes, &error))
                continue;
            sources.all.push_back(s);
        }
        if (folder != std::string(REALP_DIR)) sources.own = sources.all.size();
    }
    return sources;
}

// What the ZX81's own loader makes of the recording: the memory it loaded,
// from 0x4009 up to E_LINE, when it finished loading.
bool RomLoads(const std::vector<std::uint8_t>& rom, const Sound& sound, const Bytes& image) {
    ZX81 m(rom);
    const Bytes ear = EarSignal(sound);
    const std::uint64_t frames = 2000 + ear.size() * 50 / static_cast<std::size_t>(sound.rate);
    m.PlayRecording(ear, sound.rate);
    if (!LoadFromRecorder(&m, frames).empty()) return false;
    for (std::size_t i = 0; i < image.size(); ++i)
        if (m.Peek(static_cast<std::uint16_t>(0x4009 + i)) != image[i]) return false;
    return true;
}

TEST(TapeCorpus, WornRecordingsComeBackByteForByte) {
    const Sources corpus = CorpusSources();
    const std::vector<Source>& sources = corpus.all;
    ASSERT_GE(corpus.own, 10u);
    std::printf("%zu programs of the project's own, %zu more from beside it\n", corpus.own,
                sources.size() - corpus.own);
    const std::string rom_path = RomFile();
    const std::string rom_text = rom_path.empty() ? "" : ReadFile(rom_path);
    const std::vector<std::uint8_t> rom(rom_text.begin(), rom_text.end());
    if (rom.empty()) std::printf("%s: the ZX81's own loader is not compared\n", kNoRom);
    // Each program once at each strength; TAPE_CORPUS_ROUNDS=4 records each
    // four times over (other seeds, sample rates and speed errors).
    const char* rounds_text = std::getenv("TAPE_CORPUS_ROUNDS");
    const std::size_t rounds =
        static_cast<std::size_t>(rounds_text ? std::max(1, std::min(100, std::atoi(rounds_text))) : 1);
    const std::size_t recordings = rounds * sources.size();
    int read_back[kLevels] = {}, rom_back[kLevels] = {}, rom_only[kLevels] = {};
    const int rates[] = {44100, 22050, 48000, 96000};
    for (int level = 0; level < kLevels; ++level) {
        for (std::size_t r = 0; r < recordings; ++r) {
            const std::size_t k = r % sources.size(), round = r / sources.size(), turn = k + round;
            const Source& src = sources[k];
            std::mt19937 random(static_cast<std::uint32_t>(1000 * static_cast<std::size_t>(level) + k + 100 * round));
            Bytes tape = src.name_codes;
            tape.insert(tape.end(), src.image.begin(), src.image.end());
            const WearLevel& wear = kWear[level];
            Signal signal = Record(tape, rates[turn % 4], 1 + wear.speed * (turn % 2 ? 1 : -1), wear.wow, &random);
            Couple(&signal);
            Wear(&signal, wear, &random);
            const Bytes wav = Wav(signal, static_cast<int>((turn + static_cast<std::size_t>(level)) % 6));
            if (std::getenv("TAPE_CORPUS_DUMP"))
                WriteFile(std::string(std::getenv("TAPE_CORPUS_DUMP")) + "/" + src.name + "-" + std::to_string(level) +
                              (round ? "-" + std::to_string(round) : "") + ".wav",
                          std::string(wav.begin(), wav.end()));
            Sound sound;
            std::string problem;
            ASSERT_TRUE(ReadWavFile(wav.data(), wav.size(), &sound, &problem)) << problem;
            const std::vector<TapeProgram> programs = ReadPrograms(sound);
            const bool ours =
                programs.size() == 1 && programs[0].image == src.image && programs[0].name == src.name_codes;
            read_back[level] += ours;
            if (!ours) std::printf("%s at strength %d (%d Hz): not read back\n", src.name.c_str(), level, sound.rate);
            if (!rom.empty()) {
                const bool theirs = RomLoads(rom, sound, src.image);
                rom_back[level] += theirs;
                if (theirs && !ours) {
                    ++rom_only[level];
                    std::printf("%s at strength %d: the ZX81 loads it, the reader does not\n", src.name.c_str(), level);
                }
            }
            if (level <= 4) {
                EXPECT_TRUE(ours) << src.name << " at strength " << level;
            }
            // What the reader says of what it read: every program whole is
            // called sound only when it is.
            for (const TapeProgram& p : programs) {
                if (p.sound && p.unsure.empty() && p.image.size() == p.expected && p.name == src.name_codes) {
                    EXPECT_EQ(p.image, src.image)
                        << src.name << " at strength " << level << ": read as sure and sound, but wrong";
                }
            }
        }
    }
    std::printf("strength:             ");
    for (int level = 0; level < kLevels; ++level) std::printf(" %3d", level);
    std::printf("\nread back byte for byte:");
    for (int level = 0; level < kLevels; ++level) std::printf(" %3d", read_back[level]);
    if (!rom.empty()) {
        std::printf("\nthe ZX81's own loader:  ");
        for (int level = 0; level < kLevels; ++level) std::printf(" %3d", rom_back[level]);
    }
    std::printf("\n(of %zu recordings at each strength)\n", recordings);
    // Every program the ZX81's own loader brings back, and more; up to
    // strength 4 every one, and at the hardest at least half (the reader
    // brings back nearly all of the project's own there: the bound
    // leaves room for a change of seed or rate, not for a reader that
    // loses its way).
    for (int level = 0; level < kLevels; ++level) {
        EXPECT_EQ(rom_only[level], 0) << "at strength " << level;
        EXPECT_GE(read_back[level], rom_back[level]) << "at strength " << level;
    }
    EXPECT_GE(2 * read_back[kLevels - 1], static_cast<int>(recordings));
}

}  // namespace
