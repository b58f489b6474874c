// A .P image as a tape: the name and data a ZX81 SAVE writes, and the .p81,
// .tzx and .wav files that carry them.
#ifndef BASFORGE_TAPE_H
#define BASFORGE_TAPE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_check.h"

namespace basforge {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxTapeName = 127;

// The ZX81 SAVE timing, in T-states of the 3.5 MHz clock tape files count
// in: each pulse is kPulseHigh of signal and kPulseLow without, and the
// last pulse of a bit is followed by kBitGap instead.  A 0 bit has 4
// pulses, a 1 bit 9.
constexpr int kTStatesPerSecond = 3500000;
constexpr int kPulseHigh = 530;  // about 151 us
constexpr int kPulseLow = 520;   // about 149 us
constexpr int kBitGap = 4689;    // about 1340 us
constexpr int kZeroPulses = 4;
constexpr int kOnePulses = 9;

// The name in the ZX81 character set with its last character inverted;
// false with *error set when the text is empty, too long or holds a
// character the ZX81 lacks.
bool TapeName(const std::string& text, Bytes* name, std::string* error);

// The bytes a ZX81 saves: the image from 0x4009 up to E_LINE.
Bytes TapeData(const std::uint8_t* image, const ImageLayout& layout);

// The tape formats, and the one a word names (wav, p81, tzx in any case).
enum class TapeFormat { kUnknown, kWav, kP81, kTzx };
TapeFormat TapeFormatNamed(std::string word);

// basforge-tape's work on a checked image: the tape of the name and the
// image's data, in the format, into *tape; the failure when the name's
// text is refused (its message names no tool), or none.  A name longer
// than 10 characters is said in *warning.
std::optional<Failure> MakeTape(const std::string& name, const std::uint8_t* image, const ImageLayout& layout,
                                TapeFormat format, Bytes* tape, std::string* warning);

// Several tapes of one format as one, their programs in turn: .p81s one
// after another, a .tzx's blocks after the first's, a .wav's sound after
// the last's (each with its own lead-in).
Bytes JoinedTapes(TapeFormat format, const std::vector<Bytes>& tapes);

// The three tape files of name followed by data.
Bytes P81File(const Bytes& name, const Bytes& data);
Bytes TzxFile(const Bytes& name, const Bytes& data);
constexpr int kWavRate = 44100;
Bytes WavFile(const Bytes& name, const Bytes& data);

// A .wav recording: each channel's samples from -1 to 1, and the rate.
// PCM of 8, 16, 24 or 32 bits, or 32-bit float, in the plain or the
// extensible format chunk; false with the problem when it is none of them
// or not at a rate a recording has.  A data chunk cut short (a recording
// stopped early) is read as far as it goes.
struct Sound {
    std::vector<std::vector<float>> channels;
    int rate = 0;
    std::size_t Length() const { return channels.empty() ? 0 : channels[0].size(); }
};
constexpr std::uint32_t kLeastSampleRate = 4000, kMostSampleRate = 384000;
constexpr int kMostChannels = 8;
bool ReadWavFile(const std::uint8_t* file, std::size_t size, Sound* sound, std::string* problem);
// A WAV file's samples where they lie in the file, to be taken a stretch
// at a time (the file must outlive it).
struct WavSamples {
    const std::uint8_t* body = nullptr;  // the first frame
    std::size_t frames = 0;
    int channels = 0, rate = 0, bits = 0;
    bool floating = false;  // 32-bit float, else PCM
};
bool OpenWav(const std::uint8_t* file, std::size_t size, WavSamples* wav, std::string* problem);
// Its frames from first, count of them (as far as it has them).
Sound SoundOf(const WavSamples& wav, std::size_t first, std::size_t count);

// The bytes a tape's data asks for, from its E_LINE (0: too short to say).
std::size_t TapeDataSize(const std::uint8_t* data, std::size_t size);

// Reading them back.  A .p81 (or .81) is one program's name, its last
// character inverted, then its data, and so on for each program; a .tzx
// holds each program as the bits of a generalized data block (ID 0x19),
// or as a direct recording (ID 0x15), among blocks of other kinds that a
// reader steps over.  Each program's data ends where its E_LINE says.
struct TapeFileProgram {
    Bytes name, data;
    std::size_t place = 0;  // its block's number in a .tzx, its own in a .p81 (from 1)
};
struct TapeFileRecording {
    Sound sound;
    std::size_t place = 0;  // its block's number
};
struct TapeFileContents {
    bool blocks = false;  // the places are a .tzx's blocks (else a .p81's programs)
    std::vector<TapeFileProgram> programs;
    std::vector<TapeFileRecording> recordings;  // to be read as sound
};
// Every program (and recording) of the file in order, appended to
// *contents; false with *problem saying what is wrong when it holds none.
bool ReadP81Programs(const std::uint8_t* file, std::size_t size, TapeFileContents* contents, std::string* problem);
bool ReadTzxContents(const std::uint8_t* file, std::size_t size, TapeFileContents* contents, std::string* problem);

// The first program's name and data a .p81 or .tzx file carries (a .p81
// is the name, its last character inverted, then the data; a .tzx holds
// them as the bits of its generalized data block).  False with *problem
// saying what is wrong with the file when it carries none.
bool ReadP81File(const std::uint8_t* file, std::size_t size, Bytes* name, Bytes* data, std::string* problem);
bool ReadTzxFile(const std::uint8_t* file, std::size_t size, Bytes* name, Bytes* data, std::string* problem);

}  // namespace basforge

#endif
