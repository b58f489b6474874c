// Tape files: the ZX81's pulse code as a TZX symbol table and as sound.
#include "tape.h"

#include <cctype>

#include <cmath>

#include "basforge.h"

namespace basforge {

namespace {

void Put16(Bytes* out, unsigned value) {
    out->push_back(static_cast<std::uint8_t>(value));
    out->push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(Bytes* out, unsigned long value) {
    Put16(out, static_cast<unsigned>(value & 0xFFFF));
    Put16(out, static_cast<unsigned>(value >> 16));
}

void PutText(Bytes* out, const char* text) {
    for (; *text; ++text) out->push_back(static_cast<std::uint8_t>(*text));
}

Bytes Joined(const Bytes& name, const Bytes& data) {
    Bytes all = name;
    all.insert(all.end(), data.begin(), data.end());
    return all;
}

// The pulse lengths of one bit: high and low in turn, the last low the gap.
std::vector<int> BitPulses(bool one) {
    std::vector<int> pulses;
    for (int p = one ? kOnePulses : kZeroPulses; p > 0; --p) {
        pulses.push_back(kPulseHigh);
        pulses.push_back(p > 1 ? kPulseLow : kBitGap);
    }
    return pulses;
}

}  // namespace

bool TapeName(const std::string& text, Bytes* name, std::string* error) {
    name->clear();
    if (text.empty()) {
        *error = "the tape name is empty";
        return false;
    }
    if (text.size() > kMaxTapeName) {
        *error = "the tape name has " + std::to_string(text.size()) + " characters, at most 127 fit";
        return false;
    }
    for (char c : text) {
        // Only the ZX81's own characters (codes 0 to 63) can stand in a name.
        const int code = ZXCodeOf(static_cast<std::uint8_t>(c));
        if (code < 0 || code > 0x3F) {
            *error = std::string("the tape name holds `") + c + "', which the ZX81 has no character for";
            return false;
        }
        name->push_back(static_cast<std::uint8_t>(code));
    }
    name->back() |= kInverse;  // the last character ends the name
    return true;
}

Bytes TapeData(const std::uint8_t* image, const ImageLayout& layout) {
    return Bytes(image, image + OffsetOf(layout.e_line));
}

Bytes P81File(const Bytes& name, const Bytes& data) { return Joined(name, data); }

// TZX 1.20 with one generalized data block (ID 0x19): no pilot or sync, two
// data symbols (the 0 and 1 bits) of up to 18 pulses, one bit per symbol,
// most significant bit first.
Bytes TzxFile(const Bytes& name, const Bytes& data) {
    const Bytes stream = Joined(name, data);
    constexpr int kMaxPulses = 2 * kOnePulses;
    Bytes block;
    Put16(&block, 1000);                 // pause after the block, ms
    Put32(&block, 0);                    // TOTP: no pilot or sync symbols
    block.push_back(0);                  // NPP
    block.push_back(0);                  // ASP
    Put32(&block, stream.size() * 8);    // TOTD: one symbol per bit
    block.push_back(kMaxPulses);         // NPD
    block.push_back(2);                  // ASD
    for (bool one : {false, true}) {
        block.push_back(0);              // each pulse starts with an edge
        std::vector<int> pulses = BitPulses(one);
        pulses.resize(kMaxPulses, 0);    // a 0 length ends a shorter symbol
        for (int length : pulses) Put16(&block, static_cast<unsigned>(length));
    }
    block.insert(block.end(), stream.begin(), stream.end());

    Bytes tzx;
    PutText(&tzx, "ZXTape!");
    tzx.push_back(0x1A);
    tzx.push_back(1);   // version 1.20
    tzx.push_back(20);
    tzx.push_back(0x19);
    Put32(&tzx, block.size());
    tzx.insert(tzx.end(), block.begin(), block.end());
    return tzx;
}

// 8-bit unsigned mono PCM: silence at the middle level, each pulse a
// swing up then down, one second of lead-in and half a second after.
Bytes WavFile(const Bytes& name, const Bytes& data) {
    constexpr std::uint8_t kSilence = 128, kHigh = 128 + 96, kLow = 128 - 96;
    Bytes samples;
    double clock = 0;  // T-states so far, so that rounding never drifts
    auto level = [&](std::uint8_t value, double tstates) {
        const auto from = static_cast<long>(std::lround(clock * kWavRate / kTStatesPerSecond));
        clock += tstates;
        const auto to = static_cast<long>(std::lround(clock * kWavRate / kTStatesPerSecond));
        samples.insert(samples.end(), static_cast<std::size_t>(to - from), value);
    };
    level(kSilence, kTStatesPerSecond);
    for (std::uint8_t byte : Joined(name, data))
        for (int bit = 7; bit >= 0; --bit) {
            const std::vector<int> pulses = BitPulses(byte >> bit & 1);
            for (std::size_t p = 0; p < pulses.size(); p += 2) {
                level(kHigh, pulses[p]);
                if (pulses[p + 1] == kBitGap) {
                    level(kLow, kPulseLow);
                    level(kSilence, kBitGap - kPulseLow);
                } else {
                    level(kLow, pulses[p + 1]);
                }
            }
        }
    level(kSilence, kTStatesPerSecond / 2.0);

    Bytes wav;
    const std::size_t pad = samples.size() % 2;  // RIFF chunks are padded to even length
    PutText(&wav, "RIFF");
    Put32(&wav, 36 + samples.size() + pad);
    PutText(&wav, "WAVEfmt ");
    Put32(&wav, 16);
    Put16(&wav, 1);         // PCM
    Put16(&wav, 1);         // mono
    Put32(&wav, kWavRate);
    Put32(&wav, kWavRate);  // bytes per second
    Put16(&wav, 1);         // bytes per sample
    Put16(&wav, 8);         // bits per sample
    PutText(&wav, "data");
    Put32(&wav, samples.size());
    wav.insert(wav.end(), samples.begin(), samples.end());
    if (pad) wav.push_back(kSilence);
    return wav;
}

TapeFormat TapeFormatNamed(std::string word) {
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "wav") return TapeFormat::kWav;
    if (word == "p81") return TapeFormat::kP81;
    if (word == "tzx") return TapeFormat::kTzx;
    return TapeFormat::kUnknown;
}

Bytes MakeTape(const char* tool, const std::string& name, const std::uint8_t* image, const ImageLayout& layout,
               TapeFormat format, std::string* warning) {
    Bytes zx_name;
    std::string problem;
    if (!TapeName(name, &zx_name, &problem)) Fail("%s: %s\n", tool, problem.c_str());
    if (zx_name.size() > 10)
        *warning = std::string(tool) + ": warning: the name has " + std::to_string(zx_name.size()) +
                   " characters; some emulators take at most 10\n";
    const Bytes data = TapeData(image, layout);
    return format == TapeFormat::kWav ? WavFile(zx_name, data) : format == TapeFormat::kP81 ? P81File(zx_name, data)
                                                                                            : TzxFile(zx_name, data);
}

}  // namespace basforge
