// Tape files: the ZX81's pulse code as a TZX symbol table and as sound.
#include "tape.h"

#include "bytes.h"

#include <algorithm>
#include <cctype>

#include <cmath>
#include <cstring>

#include "basforge.h"

namespace basforge {

namespace {

// Writes the low byte first, as TZX and WAV store numbers: 1000 is 0x03E8 and goes out as E8 03.
// Bits above the sixteenth are dropped, which Put32 avoids by handing over one half at a time.
void Put16(Bytes* out, unsigned value) {
    out->push_back(static_cast<std::uint8_t>(value));
    out->push_back(static_cast<std::uint8_t>(value >> 8));
}

// Sizes here are of one ZX81 image's tape: far below 4 GB.
void Put32(Bytes* out, std::size_t size) {
    // The low half goes first, so that the four bytes are little-endian as a whole.
    const auto value = static_cast<std::uint32_t>(size);
    Put16(out, static_cast<unsigned>(value & 0xFFFF));
    Put16(out, static_cast<unsigned>(value >> 16));
}

// Stops at the terminating zero, which is not written; tags such as "RIFF" therefore come out at
// their bare length.
void PutText(Bytes* out, const char* text) {
    for (; *text; ++text) out->push_back(static_cast<std::uint8_t>(*text));
}

// Nothing is put between the two parts: the inverted last character of the name is the one mark of
// where the data begin, and SplitStream looks for it.
Bytes Joined(const Bytes& name, const Bytes& data) {
    Bytes all = name;
    all.insert(all.end(), data.begin(), data.end());
    return all;
}

// The pulse lengths of one bit: high and low in turn, the last low the gap.
std::vector<int> BitPulses(bool one) {
    std::vector<int> pulses;
    // Counting down makes p == 1 the last pulse, whose low is the gap. A 0 bit gives 530, 520,
    // 530, 520, 530, 520, 530, 4689. The list is of even length, which WavFile needs to read it in
    // pairs.
    for (int p = one ? kOnePulses : kZeroPulses; p > 0; --p) {
        pulses.push_back(kPulseHigh);
        pulses.push_back(p > 1 ? kPulseLow : kBitGap);
    }
    return pulses;
}

}  // namespace

bool TapeName(const std::string& text, Bytes* name, std::string* error) {
    // Cleared first because codes are appended below; when a later character is refused, the codes
    // before it stay in *name.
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
        // Besides characters the ZX81 lacks, this keeps out codes that are already inverted, since
        // one of those inside the name would end it early for a reader.
        if (code < 0 || code > 0x3F) {
            *error = std::string("the tape name holds `") + c + "', which the ZX81 has no character for";
            return false;
        }
        name->push_back(static_cast<std::uint8_t>(code));
    }
    // back() needs a character to work on, which the test for empty text above ensures.
    name->back() |= kInverse;  // the last character ends the name
    return true;
}

// E_LINE is the end and its own byte is left out: with E_LINE at 0x4400 the data are 0x4400 -
// 0x4009 = 1015 bytes. The layout must be this image's own, as the size of the image is not passed
// and cannot be tested here.
Bytes TapeData(const std::uint8_t* image, const ImageLayout& layout) {
    return Bytes(image, image + OffsetOf(layout.e_line));
}

Bytes P81File(const Bytes& name, const Bytes& data) { return Joined(name, data); }

// TZX 1.20: a pause, then one generalized data block (ID 0x19): no pilot
// or sync, two data symbols (the 0 and 1 bits) of up to 18 pulses, one bit
// per symbol, most significant bit first.  The pause puts the level low
// before the first pulse and each symbol starts high whatever the level
// before it: a player that starts high, or holds the level after a pause,
// still plays the pulses the right way up (a ZX81 reads only upward swings).
constexpr unsigned kLeadingPauseMs = 100;
constexpr std::uint8_t kSymbolStartsHigh = 3;  // the flag's "force high level"

Bytes TzxFile(const Bytes& name, const Bytes& data) {
    const Bytes stream = Joined(name, data);
    constexpr int kMaxPulses = 2 * kOnePulses;
    Bytes block;
    Put16(&block, 1000);               // pause after the block, ms
    Put32(&block, 0);                  // TOTP: no pilot or sync symbols
    block.push_back(0);                // NPP
    block.push_back(0);                // ASP
    Put32(&block, stream.size() * 8);  // TOTD: one symbol per bit
    block.push_back(kMaxPulses);       // NPD
    block.push_back(2);                // ASD
    for (bool one : {false, true}) {
        block.push_back(kSymbolStartsHigh);
        std::vector<int> pulses = BitPulses(one);
        pulses.resize(kMaxPulses, 0);  // a 0 length ends a shorter symbol
        for (int length : pulses) Put16(&block, static_cast<unsigned>(length));
    }
    block.insert(block.end(), stream.begin(), stream.end());

    Bytes tzx;
    PutText(&tzx, "ZXTape!");
    tzx.push_back(0x1A);
    tzx.push_back(1);  // version 1.20
    tzx.push_back(20);
    tzx.push_back(0x20);
    Put16(&tzx, kLeadingPauseMs);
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
    Put16(&wav, 1);  // PCM
    Put16(&wav, 1);  // mono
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

Bytes JoinedTapes(TapeFormat format, const std::vector<Bytes>& tapes) {
    if (tapes.empty()) return Bytes();
    constexpr std::size_t kTzxHeader = 10, kWavHeader = 44;
    if (format != TapeFormat::kWav) {
        Bytes joined = tapes.front();
        for (std::size_t k = 1; k < tapes.size(); ++k)
            joined.insert(joined.end(), tapes[k].begin() + (format == TapeFormat::kTzx ? kTzxHeader : 0),
                          tapes[k].end());
        return joined;
    }
    // One data chunk of every recording's samples (each WavFile's own, less
    // the byte of silence that pads it to an even length).
    Bytes joined(tapes.front().begin(), tapes.front().begin() + kWavHeader);
    for (const Bytes& t : tapes) {
        const auto from = t.begin() + kWavHeader;
        joined.insert(joined.end(), from, from + static_cast<std::ptrdiff_t>(Load32(&t[40])));
    }
    const std::size_t samples = joined.size() - kWavHeader;
    if (samples % 2) joined.push_back(128);
    Bytes sizes;
    Put32(&sizes, joined.size() - 8);
    Put32(&sizes, samples);
    std::copy(sizes.begin(), sizes.begin() + 4, joined.begin() + 4);
    std::copy(sizes.begin() + 4, sizes.end(), joined.begin() + 40);
    return joined;
}

TapeFormat TapeFormatNamed(std::string word) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "wav") return TapeFormat::kWav;
    if (word == "p81") return TapeFormat::kP81;
    if (word == "tzx") return TapeFormat::kTzx;
    return TapeFormat::kUnknown;
}

std::optional<Failure> MakeTape(const std::string& name, const std::uint8_t* image, const ImageLayout& layout,
                                TapeFormat format, Bytes* tape, std::string* warning) {
    Bytes zx_name;
    Failure refused;
    if (!TapeName(name, &zx_name, &refused.message)) return refused;
    if (zx_name.size() > 10)
        *warning = "the name has " + std::to_string(zx_name.size()) + " characters; some emulators take at most 10";
    const Bytes data = TapeData(image, layout);
    *tape = format == TapeFormat::kWav   ? WavFile(zx_name, data)
            : format == TapeFormat::kP81 ? P81File(zx_name, data)
                                         : TzxFile(zx_name, data);
    return std::nullopt;
}

namespace {

// The name and data of a stream that begins with a name.
bool SplitStream(const std::uint8_t* stream, std::size_t size, Bytes* name, Bytes* data, std::string* problem) {
    std::size_t end = 0;
    while (end < size && !(stream[end] & kInverse)) ++end;
    // Running out of bytes means no character was inverted, so name and data cannot be told apart.
    if (end >= size) {
        *problem = "its name does not end (no character of it is inverted)";
        return false;
    }
    // The inverted character belongs to the name: of 26 A7 followed by data, the name is the first
    // two bytes.
    name->assign(stream, stream + end + 1);
    data->assign(stream + end + 1, stream + size);
    if (data->empty()) {
        *problem = "it holds a name and no program";
        return false;
    }
    return true;
}

}  // namespace

std::size_t TapeDataSize(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kELine = OffsetOf(sv::E_LINE);
    if (size < kELine + 2) return 0;
    const unsigned e_line = Load16(data + kELine);
    return e_line > sv::E_LINE ? e_line - kSysVarsAddr : 0;
}

namespace {

// TZX's lengths of three bytes, little-endian.
std::size_t Load24(const std::uint8_t* p) {
    return std::size_t{p[0]} | std::size_t{p[1]} << 8 | std::size_t{p[2]} << 16;
}

// The programs of a stream of names and data, one after another (a .p81,
// or one TZX data block): each program's data up to where its E_LINE says
// it ends, the next program after it.  Bytes after the last whole program
// that begin no other belong to it, as they would to a ZX81's LOAD (which
// stops at E_LINE).
bool SplitPrograms(const std::uint8_t* stream, std::size_t size, std::size_t first_place, bool numbered,
                   std::vector<TapeFileProgram>* programs, std::string* problem) {
    const std::size_t before = programs->size();
    for (std::size_t at = 0; at < size;) {
        TapeFileProgram p;
        if (!SplitStream(stream + at, size - at, &p.name, &p.data, problem)) {
            if (programs->size() > before) {  // what follows the last program is not another
                Bytes& last = programs->back().data;
                last.insert(last.end(), stream + at, stream + size);
                break;
            }
            return false;
        }
        const std::size_t wanted = TapeDataSize(p.data.data(), p.data.size());
        if (wanted >= kSysVarsSize && wanted < p.data.size()) p.data.resize(wanted);
        at += p.name.size() + p.data.size();
        p.place = numbered ? first_place + programs->size() - before : first_place;
        programs->push_back(std::move(p));
    }
    if (programs->size() > before) return true;
    Bytes name, data;
    return SplitStream(stream, size, &name, &data, problem);  // nothing at all: what the first program lacks
}

// A direct recording (TZX block 0x15) as sound: each bit a sample, 1 high.
// head: the block's 8 bytes before its samples (their length among them).
// False when it is at no rate a recording has.
bool DirectRecording(const std::uint8_t* head, const std::uint8_t* samples, Sound* sound) {
    const unsigned tstates = Load16(head), last_bits = head[4];
    const std::size_t length = Load24(head + 5);
    if (tstates == 0 || kTStatesPerSecond / tstates < kLeastSampleRate || kTStatesPerSecond / tstates > kMostSampleRate)
        return false;
    sound->rate = static_cast<int>(kTStatesPerSecond / tstates);
    std::vector<float> x;
    x.reserve(length * 8);
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned bits = i + 1 == length && last_bits >= 1 && last_bits <= 8 ? last_bits : 8;
        for (unsigned k = 0; k < bits; ++k) x.push_back(samples[i] >> (7 - k) & 1 ? 0.5f : -0.5f);
    }
    sound->channels.assign(1, std::move(x));
    return true;
}

}  // namespace

bool ReadP81Programs(const std::uint8_t* file, std::size_t size, TapeFileContents* contents, std::string* problem) {
    return SplitPrograms(file, size, 1, true, &contents->programs, problem);
}

bool ReadTzxContents(const std::uint8_t* file, std::size_t size, TapeFileContents* contents, std::string* problem) {
    static const std::uint8_t kMagic[] = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A};
    ByteCursor tape(file, size);
    const std::uint8_t* header;
    if (!tape.Take(10, &header) || !std::equal(kMagic, kMagic + 8, header)) {
        *problem = "it is not a TZX file (no ZXTape! header)";
        return false;
    }
    contents->blocks = true;
    // Every block, by the length the format gives it: a ZX81 data block's
    // programs and a direct recording kept, the others stepped over.  A
    // block cut short ends the reading.
    std::string refused;
    std::uint8_t id;
    bool whole = true;
    for (std::size_t block_number = 1; whole && tape.U8(&id); ++block_number) {
        std::uint8_t u8;
        std::uint16_t u16;
        std::uint32_t u32;
        const std::uint8_t* bytes;
        // The lengths of a block's fixed part and of what its own length
        // field counts, as TZX 1.20 lays them out.
        auto skip24 = [&](std::size_t fixed, std::size_t length_at) {
            const std::uint8_t* head;
            if (!tape.Take(fixed, &head)) return false;
            return tape.Skip(Load24(head + length_at));
        };
        switch (id) {
        case 0x10: whole = tape.Skip(2) && tape.U16(&u16) && tape.Skip(u16); break;  // standard speed data
        case 0x11: whole = skip24(0x12, 0x0F); break;                                // turbo speed data
        case 0x12: whole = tape.Skip(4); break;                                      // pure tone
        case 0x13: whole = tape.U8(&u8) && tape.Skip(2u * u8); break;                // pulse sequence
        case 0x14: whole = skip24(0x0A, 0x07); break;                                // pure data
        case 0x15: {                                                                 // direct recording
            const std::uint8_t* head;
            whole = tape.Take(8, &head) && tape.Take(Load24(head + 5), &bytes);
            TapeFileRecording r;
            r.place = block_number;
            if (whole && DirectRecording(head, bytes, &r.sound)) contents->recordings.push_back(std::move(r));
            break;
        }
        case 0x16:
        case 0x17:
        case 0x18:
        case 0x2A:
        case 0x2B:
        case 0x19:  // a length of 32 bits first
            whole = tape.U32(&u32) && tape.Take(u32, &bytes);
            if (whole && id == 0x19) {
                ByteCursor block(bytes, u32);
                std::uint16_t pause;
                std::uint32_t totp, totd;
                std::uint8_t npp, asp8, npd, asd8;
                if (!block.U16(&pause) || !block.U32(&totp) || !block.U8(&npp) || !block.U8(&asp8) ||
                    !block.U32(&totd) || !block.U8(&npd) || !block.U8(&asd8))
                    break;
                const std::uint64_t asp = asp8 ? asp8 : 256u, asd = asd8 ? asd8 : 256u;
                if (asd != 2) {  // not a ZX81's bits: one bit per symbol
                    refused = "its data block does not hold one bit per symbol, as a ZX81 tape does";
                    break;
                }
                // The symbol tables and the pilot stream, then the data stream.
                std::uint64_t skip = asd * (1 + 2 * std::uint64_t{npd});
                if (totp > 0) skip += asp * (1 + 2 * std::uint64_t{npp}) + std::uint64_t{totp} * 3;
                const std::uint8_t* stream;
                const std::uint64_t stream_size = (std::uint64_t{totd} + 7) / 8;
                if (!block.Skip(skip) || !block.Take(stream_size, &stream)) {
                    whole = false;
                    break;
                }
                if (!SplitPrograms(stream, static_cast<std::size_t>(stream_size), block_number, false,
                                   &contents->programs, &refused))
                    refused = "its data block in block " + std::to_string(block_number) + ": " + refused;
            }
            break;
        case 0x20:
        case 0x23:
        case 0x24: whole = tape.Skip(2); break;  // pause, jump, loop start
        case 0x21:
        case 0x30: whole = tape.U8(&u8) && tape.Skip(u8); break;  // group start, text
        case 0x22:
        case 0x25:
        case 0x27: break;                                                 // group end, loop end, return
        case 0x26: whole = tape.U16(&u16) && tape.Skip(2u * u16); break;  // call sequence
        case 0x28:
        case 0x32: whole = tape.U16(&u16) && tape.Skip(u16); break;                   // select, archive info
        case 0x31: whole = tape.Skip(1) && tape.U8(&u8) && tape.Skip(u8); break;      // message
        case 0x33: whole = tape.U8(&u8) && tape.Skip(3u * u8); break;                 // hardware type
        case 0x34: whole = tape.Skip(8); break;                                       // emulation info
        case 0x35: whole = tape.Skip(10) && tape.U32(&u32) && tape.Skip(u32); break;  // custom info
        case 0x40: whole = skip24(4, 1); break;                                       // snapshot
        case 0x5A: whole = tape.Skip(9); break;                                       // glue: another file's header
        default:  // a block of a later version: its length comes first
            whole = tape.U32(&u32) && tape.Skip(u32);
        }
    }
    if (contents->programs.empty() && contents->recordings.empty()) {
        *problem = !refused.empty() ? refused : "it holds no ZX81 data block, or one that is cut short";
        return false;
    }
    return true;
}

bool ReadP81File(const std::uint8_t* file, std::size_t size, Bytes* name, Bytes* data, std::string* problem) {
    TapeFileContents contents;
    if (!ReadP81Programs(file, size, &contents, problem)) return false;
    *name = contents.programs.front().name;
    *data = contents.programs.front().data;
    return true;
}

bool ReadTzxFile(const std::uint8_t* file, std::size_t size, Bytes* name, Bytes* data, std::string* problem) {
    TapeFileContents contents;
    if (!ReadTzxContents(file, size, &contents, problem)) return false;
    if (contents.programs.empty()) {
        *problem = "it holds its program as a direct recording, to be read as sound";
        return false;
    }
    *name = contents.programs.front().name;
    *data = contents.programs.front().data;
    return true;
}

bool OpenWav(const std::uint8_t* file, std::size_t size, WavSamples* wav, std::string* problem) {
    const char* kNotPcm = "it is not PCM of 8, 16, 24 or 32 bits or 32-bit float";
    ByteCursor cursor(file, size);
    const std::uint8_t* header;
    if (!cursor.Take(12, &header) || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        *problem = "it is not a WAV file (no RIFF WAVE header)";
        return false;
    }
    std::uint16_t channels = 0, bits = 0, tag = 0;
    std::uint32_t rate = 0;
    const std::uint8_t* chunk;
    while (cursor.Take(8, &chunk)) {
        const std::uint32_t length = Load32(chunk + 4);
        const std::uint8_t* body;
        const bool whole = cursor.Take(length, &body);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (!whole || length < 16) break;
            ByteCursor format(body, length);
            std::uint16_t block_align;
            std::uint32_t byte_rate;
            format.U16(&tag), format.U16(&channels), format.U32(&rate), format.U32(&byte_rate);
            format.U16(&block_align), format.U16(&bits);
            // WAVE_FORMAT_EXTENSIBLE: the format is the first two bytes of
            // its sub-format's GUID, after the size, valid bits and mask.
            std::uint16_t extra = 0, sub = 0;
            if (tag == 0xFFFE && format.U16(&extra) && extra >= 22 && format.Skip(6) && format.U16(&sub)) tag = sub;
            if (!(tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) && !(tag == 3 && bits == 32)) {
                *problem = kNotPcm;
                return false;
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!channels || !bits) {
                *problem = kNotPcm;
                return false;
            }
            if (channels > kMostChannels) {
                *problem = "it has " + std::to_string(channels) + " channels, more than a recording's " +
                           std::to_string(kMostChannels);
                return false;
            }
            if (rate < kLeastSampleRate || rate > kMostSampleRate) {
                *problem = "its sample rate, " + std::to_string(rate) + " Hz, is no recording's (" +
                           std::to_string(kLeastSampleRate) + " to " + std::to_string(kMostSampleRate) + " Hz)";
                return false;
            }
            // (a data chunk cut short holds the frames that are there)
            const std::size_t bytes = whole ? length : cursor.Left();
            wav->body = whole ? body : chunk + 8;
            wav->channels = channels;
            wav->bits = bits;
            wav->floating = tag == 3;
            wav->rate = static_cast<int>(rate);
            wav->frames = bytes / (static_cast<std::size_t>(channels) * (bits / 8));
            return true;
        }
        if (!whole) break;
        if (length & 1) cursor.Skip(1);
    }
    *problem = "it holds no sound (no format and data chunks)";
    return false;
}

Sound SoundOf(const WavSamples& wav, std::size_t first, std::size_t count) {
    Sound sound;
    sound.rate = wav.rate;
    first = std::min(first, wav.frames);
    count = std::min(count, wav.frames - first);
    const std::size_t width = static_cast<std::size_t>(wav.bits) / 8,
                      step = static_cast<std::size_t>(wav.channels) * width;
    sound.channels.assign(static_cast<std::size_t>(wav.channels), std::vector<float>(count));
    for (std::size_t f = 0; f < count; ++f) {
        const std::uint8_t* frame = wav.body + (first + f) * step;
        for (std::size_t c = 0; c < sound.channels.size(); ++c) {
            const std::uint8_t* s = frame + c * width;
            float v = 0;
            if (wav.floating) {
                std::uint32_t raw = Load32(s);
                std::memcpy(&v, &raw, sizeof v);
                if (!std::isfinite(v)) v = 0;
                v = std::max(-1.0f, std::min(1.0f, v));
            } else if (width == 1) {
                v = static_cast<float>(static_cast<int>(s[0]) - 128) / 128.0f;
            } else {
                // Little-endian two's complement of 16, 24 or 32 bits.
                std::uint32_t raw = 0;
                for (std::size_t k = 0; k < width; ++k)
                    raw |= static_cast<std::uint32_t>(s[k]) << (8 * (k + 4 - width));
                v = static_cast<float>(static_cast<std::int32_t>(raw) / 2147483648.0);
            }
            sound.channels[c][f] = v;
        }
    }
    return sound;
}

bool ReadWavFile(const std::uint8_t* file, std::size_t size, Sound* sound, std::string* problem) {
    WavSamples wav;
    if (!OpenWav(file, size, &wav, problem)) return false;
    *sound = SoundOf(wav, 0, wav.frames);
    return true;
}

}  // namespace basforge
