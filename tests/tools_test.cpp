// basforge-patch and basforge-tape: the image changes and tape encoders
// in-process, then both commands end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "image_check.h"
#include "listing.h"
#include "patch.h"
#include "support.h"
#include "tape.h"
#include "tape_reader.h"

using namespace basforge;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kExamples = EXAMPLES_DIR;

// ReadFile hands back a string of char. The copy turns each one into an unsigned byte, so that
// comparisons with values such as 0xC1 work.
std::vector<std::uint8_t> Load(const std::string& path) {
    const std::string s = ReadFile(path);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// A damaged image fails the test through EXPECT_TRUE but does not stop it: the layout is still
// returned, so the checks after it may fail as well.
ImageLayout LayoutOf(const std::vector<std::uint8_t>& image) {
    ImageLayout layout;
    std::string problem;
    EXPECT_TRUE(CheckImage(image.data(), image.size(), &layout, &problem)) << problem;
    return layout;
}

// Takes an address as the ZX81 sees it, not a file offset. An image starts at 0x4009, so E_LINE at
// 0x4014 lies at offset 11 of the file.
unsigned Sys16(const std::vector<std::uint8_t>& image, unsigned address) {
    return Peek16(image.data(), OffsetOf(static_cast<std::uint16_t>(address)));
}

// The listing of every line, as basforge-list's renderer gives it.
std::vector<std::string> Lines(const std::vector<std::uint8_t>& image) {
    const ImageLayout layout = LayoutOf(image);
    std::vector<std::string> lines;
    LineRecord line;
    // NextLine moves at on to the next record and returns false after the last, so the loop needs
    // no step of its own. The program starts right behind the system variables.
    for (std::size_t at = kSysVarsSize; NextLine(image.data(), layout, &at, &line);)
        lines.push_back(ListLine(line, 0).text);
    return lines;
}

// ---------------------------------------------------------------- patch

TEST(Patch, CollapseMovesEverythingBehindTheDisplay) {
    // Typed and run on a ZX81: it holds 25 bytes of variables.
    const std::vector<std::uint8_t> before = Load(kExamples + "/listed/squares.p");
    const ImageLayout old_layout = LayoutOf(before);
    std::vector<std::uint8_t> after = before;
    CollapseDisplay(&after);
    const ImageLayout l = LayoutOf(after);
    // An expanded display is 1 + 24 * 33 = 793 bytes, a collapsed one just its 25 NEWLINEs, so
    // delta is -768. Cast to unsigned further down it wraps, and adding it takes 768 off the old
    // address.
    const int delta = 25 - 793;

    EXPECT_TRUE(l.collapsed);
    EXPECT_EQ(after.size(), before.size() - 768);
    EXPECT_EQ(l.d_file, old_layout.d_file);
    // The first byte of the display is a NEWLINE, so the first print position is one behind
    // D_FILE.
    EXPECT_EQ(Sys16(after, 0x400E), l.d_file + 1u);  // DF_CC: home
    // VARS, E_LINE, STKBOT, STKEND point behind the display and move; CH_ADD
    // and DEST point into the program, X_PTR (0xC01B) nowhere, NXTLIN at
    // D_FILE (no auto-run): they stay.
    for (unsigned sysvar : {0x4010u, 0x4014u, 0x401Au, 0x401Cu})
        EXPECT_EQ(Sys16(after, sysvar), Sys16(before, sysvar) + static_cast<unsigned>(delta)) << std::hex << sysvar;
    // These must not follow the display, though the patch rewrites others beside them: moving a
    // pointer into the program by 768 would leave it at the wrong byte.
    for (unsigned sysvar : {0x4012u, 0x4016u, 0x4018u, 0x4029u})
        EXPECT_EQ(Sys16(after, sysvar), Sys16(before, sysvar)) << std::hex << sysvar;
    // The program, the display's 25 NEWLINEs, then the variables and edit line unchanged.
    EXPECT_TRUE(std::equal(before.begin() + kSysVarsSize, before.begin() + static_cast<long>(old_layout.program_end),
                           after.begin() + kSysVarsSize));
    // Layout offsets count from the start of the file, so they serve as iterator distances. Both
    // ends come from the new layout, and the range must hold 25 bytes of 0x76 exactly.
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + static_cast<long>(l.program_end),
                                        after.begin() + static_cast<long>(l.display_end)),
              std::vector<std::uint8_t>(25, 0x76));
    // The old tail is compared from the old display_end and the new one from the new display_end.
    // Equal sizes are settled by the 768 byte check above, so the new image has room for the whole
    // range.
    EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(old_layout.display_end), before.end(),
                           after.begin() + static_cast<long>(l.display_end)));
    EXPECT_EQ(Lines(after), Lines(before));

    // Collapsing again changes nothing.
    std::vector<std::uint8_t> again = after;
    // A second pass that took off 768 bytes again would cut into the program, so a display already
    // collapsed must be recognised.
    CollapseDisplay(&again);
    EXPECT_EQ(again, after);
}

// The number asked for need not exist: the next higher line is taken, so 11 gives 20 and 115 gives
// 120. 0 gives the first line, 10. Above the last line, as with 121, there is nothing to run.
TEST(Patch, AutorunFromTheFirstLineAtOrAbove) {
    const std::vector<std::uint8_t> image = Load(kExamples + "/guess.p");  // lines 10 to 120
    const struct {
        int line;
        int runs;  // the line NXTLIN names, -1: refused
    } cases[] = {{0, 10}, {10, 10}, {11, 20}, {115, 120}, {120, 120}, {121, -1}, {9999, -1}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> patched = image;
        EXPECT_EQ(SetAutorun(&patched, c.line), c.runs >= 0) << c.line;
        if (c.runs < 0) {
            // A refusal must leave the image as it was, since the caller still holds the same
            // buffer.
            EXPECT_EQ(patched, image);
        } else {
            // The line is read back through CheckImage's layout, so this also proves that NXTLIN
            // points to the start of a record.
            EXPECT_EQ(LayoutOf(patched).autorun_line, c.runs) << c.line;
        }
    }
}

// Bit 6 of CDFLAG (0x403B) is the mode: set for SLOW, clear for FAST. The first half checks that
// one bit, the second where a trimmed image ends.
TEST(Patch, ModeAndTrim) {
    std::vector<std::uint8_t> image = Load(kExamples + "/guess.p");
    ASSERT_EQ(image[OffsetOf(0x403B)], 0x40);
    // 0xC1 has bits 7 and 0 set besides bit 6. Clearing bit 6 gives 0x81 and setting it gives 0xC1
    // again; code that stored a fixed 0x00 or 0x40 would fail here.
    image[OffsetOf(0x403B)] = 0xC1;  // other bits stay as they are
    SetSlowMode(&image, false);
    EXPECT_EQ(image[OffsetOf(0x403B)], 0x81);
    SetSlowMode(&image, true);
    EXPECT_EQ(image[OffsetOf(0x403B)], 0xC1);

    // Worked out before the trim, from the image's own E_LINE: 0x44A2 - 0x4009 = 1177, one byte
    // less than the 1178 of the file.
    const std::size_t e_line = OffsetOf(static_cast<std::uint16_t>(Sys16(image, 0x4014)));
    TrimToELine(&image);
    EXPECT_EQ(image.size(), e_line);
    EXPECT_EQ(image.back(), 0x80);  // ends with the variables' end marker
    // An image that already ends at E_LINE has nothing behind it to drop.
    TrimToELine(&image);
    EXPECT_EQ(image.size(), e_line);
}

TEST(Patch, DescribeSaysWhatTheImageHolds) {
    std::vector<std::uint8_t> image = Load(kExamples + "/guess.p");
    SetAutorun(&image, 10);
    const std::string info = DescribeImage(image.data(), image.size(), LayoutOf(image));
    for (const char* part :
         {"  E_PPC    0x000A  10\n", "  D_FILE   0x4188  16776\n", "  CDFLAG   0x40  64\n",
          "program: 12 lines, 267 bytes, lines 10 to 120\n", "display file: 793 bytes at 0x4188, expanded\n",
          "variables: none\n", "auto-run: from line 10 (NXTLIN 0x407D)\n", "mode after LOAD: SLOW\n",
          "file: 1178 bytes, with the edit line\n",
          "memory: up to 0x44A3, needs 2K; collapsed (--collapse) it fits 1K\n"})
        EXPECT_NE(info.find(part), std::string::npos) << part << "\n" << info;
    EXPECT_EQ(info.find("warning"), std::string::npos);

    // A program that pushes the display file across 0x8000.
    basforge::Run run{Settings()};
    std::vector<std::uint8_t> body(15960, 0x26);
    body.back() = 0x76;
    run.AppendLineRecord(1, body.data(), static_cast<int>(body.size()));
    std::vector<std::uint8_t> big;
    ASSERT_FALSE(run.MakeImage(&big));
    const std::string big_info = DescribeImage(big.data(), big.size(), LayoutOf(big));
    EXPECT_NE(big_info.find("warning: the display file (0x7ED9 to 0x81F1) crosses 0x8000: a ZX81 cannot show it\n"),
              std::string::npos)
        << big_info;
    EXPECT_NE(big_info.find("needs more than 16K"), std::string::npos);
}

// ----------------------------------------------------------------- tape

TEST(Tape, Names) {
    Bytes name;
    std::string error;
    ASSERT_TRUE(TapeName("guess", &name, &error));
    // Bit 7 on the last character marks the end of the name: S is 0x38 and becomes 0xB8. There is
    // no length byte or terminator.
    EXPECT_EQ(name, (Bytes{0x2C, 0x3A, 0x2A, 0x38, 0xB8}));
    ASSERT_TRUE(TapeName("A 1$", &name, &error));
    // A space is 0x00, so a zero byte inside a name does not end it. The final $ is 0x0D with bit
    // 7 set, 0x8D.
    EXPECT_EQ(name, (Bytes{0x26, 0x00, 0x1D, 0x8D}));
    // Each refusal is checked with its full message. 128 characters are one too many, and the 127
    // tried after the loop are the most that pass.
    const std::pair<std::string, const char*> bad[] = {
        {"", "the tape name is empty"},
        {std::string(128, 'A'), "the tape name has 128 characters, at most 127 fit"},
        {"MY_GAME", "the tape name holds `_', which the ZX81 has no character for"},
        {"HI!", "the tape name holds `!', which the ZX81 has no character for"},
    };
    for (const auto& [text, message] : bad) {
        EXPECT_FALSE(TapeName(text, &name, &error)) << text;
        EXPECT_EQ(error, message);
    }
    EXPECT_TRUE(TapeName(std::string(127, 'A'), &name, &error));
}

TEST(Tape, P81AndTzxLayouts) {
    const Bytes name = {0x26, 0xA7};  // "AB"
    const Bytes data = {0x00, 0xFF, 0x76};
    EXPECT_EQ(P81File(name, data), (Bytes{0x26, 0xA7, 0x00, 0xFF, 0x76}));

    Bytes expected = {'Z',  'X',    'T', 'a', 'p', 'e', '!', 0x1A, 1, 20,  // header, version 1.20
                      0x20, 100,    0,                                     // a pause of 100 ms: the level low
                      0x19, 88 + 5, 0,   0,   0,                           // generalized data block and its length
                      0xE8, 0x03,                                          // pause 1000 ms
                      0,    0,      0,   0,   0,   0,                      // no pilot or sync
                      40,   0,      0,   0,   18,  2};                     // 40 one-bit symbols, 18 pulses, 2 symbols
    auto symbol = [&](int pulses) {
        expected.push_back(3);  // each bit's first pulse high, whatever the level before it
        for (int p = 0; p < 18; ++p) {
            const int length = p >= 2 * pulses ? 0 : p % 2 == 0 ? 530 : p == 2 * pulses - 1 ? 4689 : 520;
            expected.push_back(static_cast<std::uint8_t>(length));
            expected.push_back(static_cast<std::uint8_t>(length >> 8));
        }
    };
    symbol(4);
    symbol(9);
    expected.insert(expected.end(), {0x26, 0xA7, 0x00, 0xFF, 0x76});
    const Bytes tzx = TzxFile(name, data);
    EXPECT_EQ(Hex(tzx.data(), tzx.size()), Hex(expected.data(), expected.size()));

    // Read back: the same name and data, with a text block before them too;
    // cut or foreign files say what is wrong.
    Bytes read_name, read_data;
    std::string problem;
    ASSERT_TRUE(ReadTzxFile(tzx.data(), tzx.size(), &read_name, &read_data, &problem)) << problem;
    EXPECT_EQ(read_name, name);
    EXPECT_EQ(read_data, data);
    Bytes described(tzx.begin(), tzx.begin() + 10);
    described.insert(described.end(), {0x30, 3, 'a', 'b', 'c'});
    described.insert(described.end(), tzx.begin() + 10, tzx.end());
    ASSERT_TRUE(ReadTzxFile(described.data(), described.size(), &read_name, &read_data, &problem)) << problem;
    EXPECT_EQ(read_data, data);
    const Bytes p81 = P81File(name, data);
    ASSERT_TRUE(ReadP81File(p81.data(), p81.size(), &read_name, &read_data, &problem)) << problem;
    EXPECT_EQ(read_name, name);
    EXPECT_EQ(read_data, data);
    const struct {
        Bytes file;
        bool tzx;
        const char* problem;
    } bad[] = {
        {Bytes(tzx.begin(), tzx.end() - 1), true, "it holds no ZX81 data block, or one that is cut short"},
        {Bytes(tzx.begin(), tzx.begin() + 20), true, "it holds no ZX81 data block, or one that is cut short"},
        {p81, true, "it is not a TZX file (no ZXTape! header)"},
        // block lengths that would wrap a 32-bit size (as on Windows and in the page)
        {[&] {
             Bytes b = tzx;
             b[14] = b[15] = b[16] = b[17] = 0xFF;
             return b;
         }(),
         true, "it holds no ZX81 data block, or one that is cut short"},
        {[&] {
             Bytes b = tzx;
             for (std::size_t k = 0; k < 4; ++k) b[18 + 8 + k] = 0xFF;
             return b;
         }(),
         true, "it holds no ZX81 data block, or one that is cut short"},
        {[&] {
             Bytes b = tzx;
             for (std::size_t k = 0; k < 4; ++k) b[18 + 2 + k] = 0xFF;
             return b;
         }(),
         true, "it holds no ZX81 data block, or one that is cut short"},
        {[&] {
             Bytes b = tzx;
             b[18 + 13] = 4;
             return b;
         }(),
         true, "its data block does not hold one bit per symbol, as a ZX81 tape does"},
        {{0x26, 0x27, 0x00}, false, "its name does not end (no character of it is inverted)"},
        {{0x26, 0xA7}, false, "it holds a name and no program"},
    };
    for (const auto& b : bad) {
        const bool read = b.tzx ? ReadTzxFile(b.file.data(), b.file.size(), &read_name, &read_data, &problem)
                                : ReadP81File(b.file.data(), b.file.size(), &read_name, &read_data, &problem);
        EXPECT_FALSE(read) << b.problem;
        EXPECT_EQ(problem, b.problem);
    }
}

// Reads the bytes back from the sound by counting pulses, as a ZX81 does:
// a pulse is a rise above the middle level, a bit ends at a long quiet.
Bytes DecodeWav(const Bytes& wav, std::string* error) {
    // Puts a number together from four bytes, lowest first, as WAV headers store them.
    auto u32 = [&](std::size_t at) {
        return static_cast<unsigned>(wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | wav[at + 3] << 24);
    };
    Bytes out;
    // The size test must come first: the others index the header up to byte 43 and rely on the
    // short circuit. They need the plain 44 byte header, with the data chunk straight behind the
    // format. The data may end before the file does, which leaves room for a padding byte.
    if (wav.size() < 44 || std::string(wav.begin(), wav.begin() + 4) != "RIFF" ||
        std::string(wav.begin() + 8, wav.begin() + 16) != "WAVEfmt " || u32(24) != 44100 || wav[22] != 1 ||
        wav[34] != 8 || std::string(wav.begin() + 36, wav.begin() + 40) != "data" || u32(40) + 44 > wav.size()) {
        *error = "not an 8-bit mono 44.1 kHz PCM file";
        return out;
    }
    // Ends at the size the data chunk states, so a padding byte behind it is not taken for a
    // sample.
    const std::size_t end = 44 + u32(40);
    int pulses = 0, quiet = 0, bits = 0;
    unsigned byte = 0;
    bool high = false;
    for (std::size_t i = 44; i < end; ++i) {
        // The middle level is 128; asking for more than 160 keeps small ripples from counting as
        // pulses.
        const bool now = wav[i] > 160;
        // Only the step from low to high counts, so a pulse several samples wide is counted once.
        // It also starts the quiet count afresh.
        if (now && !high) ++pulses, quiet = 0;
        // The test is for equality, so one long silence closes one bit, and pulses being 0 keeps
        // the lead-in from giving any. At 44100 Hz the 150 us between pulses is about 7 samples
        // and the 1300 us after a bit about 57; 30 lies well between.
        if (!now && ++quiet == 30 && pulses) {  // 30 samples: about 680 us without a pulse
            // Bits come highest first, so each shifts the byte left. 4 pulses make a 0 and 9 a 1;
            // any other count still gives a bit, to keep the bytes in step, but is reported in
            // error.
            byte = byte << 1 | (pulses > 6 ? 1u : 0u);
            if (pulses != 4 && pulses != 9) *error = "a bit of " + std::to_string(pulses) + " pulses";
            pulses = 0;
            if (++bits == 8) out.push_back(static_cast<std::uint8_t>(byte)), bits = 0, byte = 0;
        }
        high = now;
    }
    // Bits left over mean that the pulses did not make whole bytes. This also catches a last bit
    // with no 30 samples of quiet behind it, as the byte then stops at 7 bits.
    if (bits) *error = "a byte cut off";
    return out;
}

TEST(Tape, WavDecodesToTheSameBytes) {
    const std::vector<std::uint8_t> image = Load(kExamples + "/guess.p");
    const Bytes data = TapeData(image.data(), LayoutOf(image));
    // A tape carries the image up to E_LINE and not the edit line behind it.
    EXPECT_EQ(data.size(), OffsetOf(static_cast<std::uint16_t>(Sys16(image, 0x4014))));
    Bytes name;
    std::string error;
    ASSERT_TRUE(TapeName("GUESS", &name, &error));
    const Bytes wav = WavFile(name, data);
    // RIFF chunks are padded to an even length.
    EXPECT_EQ(wav.size() % 2, 0u);
    // DecodeWav writes to error only when something is wrong, so error must still be empty when it
    // is called.
    const Bytes decoded = DecodeWav(wav, &error);
    EXPECT_EQ(error, "");
    Bytes expected = name;
    expected.insert(expected.end(), data.begin(), data.end());
    // Wrapped in EXPECT_TRUE so that a failure prints the decoded length and not both byte lists.
    EXPECT_TRUE(decoded == expected) << decoded.size() << " bytes decoded";
    // One second of lead-in at the middle level before the first pulse.
    EXPECT_EQ(Bytes(wav.begin() + 44, wav.begin() + 44 + 44100), Bytes(44100, 128));
}

// Recordings read back: what a ZX81 can be played, and what no recording is.
TEST(Tape, WavFilesReadBack) {
    Bytes name;
    std::string error;
    ASSERT_TRUE(TapeName("A", &name, &error));
    const Bytes wav = WavFile(name, {0x00, 0x01});
    Sound recording;
    std::string problem;
    ASSERT_TRUE(ReadWavFile(wav.data(), wav.size(), &recording, &problem)) << problem;
    EXPECT_EQ(recording.rate, 44100);
    ASSERT_EQ(recording.channels.size(), 1u);
    ASSERT_EQ(recording.Length(), wav.size() - 44);
    // A byte of 0 becomes -1 and 255 becomes 127 / 128. Dividing by a power of two is exact in a
    // float, so the samples can be compared without a tolerance.
    for (std::size_t i = 0; i < recording.Length(); ++i)
        ASSERT_EQ(recording.channels[0][i], static_cast<float>(wav[44 + i] - 128) / 128.0f) << i;
    // Gives a copy of the good file with some bytes overwritten from offset at; the length stays
    // the same, so each case below has just that one thing wrong.
    auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        Bytes b = wav;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    // The offsets patched: 16 is the format chunk's size, 20 the format code (1 is PCM), 24 the
    // sample rate, 34 the bits per sample. The file cut at 22 has the 12 byte RIFF header, the
    // chunk's own 8 bytes and 2 of its 16.
    const struct {
        Bytes file;
        const char* problem;
    } bad[] = {
        // a format chunk that claims 16 bytes where the file ends
        {Bytes(wav.begin(), wav.begin() + 22), "it holds no sound (no format and data chunks)"},
        {Bytes(wav.begin(), wav.begin() + 8), "it is not a WAV file (no RIFF WAVE header)"},
        {with(16, {0xFF, 0xFF, 0xFF, 0xFF}), "it holds no sound (no format and data chunks)"},
        {with(20, {2, 0}), "it is not PCM of 8, 16, 24 or 32 bits or 32-bit float"},
        {with(34, {12, 0}), "it is not PCM of 8, 16, 24 or 32 bits or 32-bit float"},
        {with(24, {1, 0, 0, 0}), "its sample rate, 1 Hz, is no recording's (4000 to 384000 Hz)"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(ReadWavFile(b.file.data(), b.file.size(), &recording, &problem)) << b.problem;
        EXPECT_EQ(problem, b.problem);
    }
    // A data chunk cut short is read as far as it goes.
    const Bytes cut(wav.begin(), wav.end() - 10);
    ASSERT_TRUE(ReadWavFile(cut.data(), cut.size(), &recording, &problem)) << problem;
    EXPECT_EQ(recording.Length(), wav.size() - 44 - 10);
}

// Reading tapes back: every program on a recording into a .P named from
// its tape name, with its report; a .p81 and a .tzx too; several
// recordings of one tape merged, each byte from one that read it surely.
TEST(Tape, ReadBack) {
    TempDir dir;
    const std::string guess = std::string(EXAMPLES_DIR) + "/guess.p", dice = std::string(EXAMPLES_DIR) + "/dice.p";
    ASSERT_EQ(RunTool(BASFORGE_TAPE_EXE, {"-n", "GUESS IT", "-o", "a.wav", guess}, dir.path()).status, 0);
    ASSERT_EQ(RunTool(BASFORGE_TAPE_EXE, {"-n", "DICE", "-o", "b.wav", dice}, dir.path()).status, 0);
    ASSERT_EQ(RunTool(BASFORGE_TAPE_EXE, {"-n", "DICE", "-o", "b.p81", dice}, dir.path()).status, 0);
    // One recording of both: the second's header left out, its samples after the first's.
    const std::string a = ReadFile(dir / "a.wav"), b = ReadFile(dir / "b.wav");
    std::string both = a + b.substr(44);
    const std::uint32_t data = static_cast<std::uint32_t>(both.size() - 44);
    for (std::size_t k = 0; k < 4; ++k) {
        both[40 + k] = static_cast<char>(data >> (8 * k));
        both[4 + k] = static_cast<char>((data + 36) >> (8 * k));
    }
    WriteFile(dir / "both.wav", both);
    const RunResult r = RunTool(BASFORGE_TAPE_EXE, {"--read", "both.wav"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string e_line_guess = ReadFile(guess), e_line_dice = ReadFile(dice);
    auto tape_part = [](const std::string& p) {
        return p.substr(0, static_cast<std::size_t>(
                               (static_cast<unsigned char>(p[11]) | static_cast<unsigned char>(p[12]) << 8) - 0x4009));
    };
    EXPECT_EQ(ReadFile(dir / "guess_it.p"), tape_part(e_line_guess));
    EXPECT_EQ(ReadFile(dir / "dice.p"), tape_part(e_line_dice));
    EXPECT_EQ(
        r.out,
        "both.wav: \"GUESS IT\": 0:01.0 to 0:25.2, 1177 bytes; every bit read surely; a sound image -> guess_it.p\n"
        "both.wav: \"DICE\": 0:26.7 to 0:50.5, 1169 bytes; every bit read surely; a sound image -> dice.p\n");
    const RunResult one = RunTool(BASFORGE_TAPE_EXE, {"--read", "-o", "x.p", "both.wav"}, dir.path());
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(
        one.err,
        "basforge-tape: both.wav holds 2 programs (\"GUESS IT\", \"DICE\"): leave out -o to write each under its tape name\n");
    const RunResult p81 = RunTool(BASFORGE_TAPE_EXE, {"--read", "-o", "from-p81.p", "b.p81"}, dir.path());
    EXPECT_EQ(p81.status, 0) << p81.err;
    EXPECT_EQ(ReadFile(dir / "from-p81.p"), tape_part(e_line_dice));
    WriteFile(dir / "noise.wav", a.substr(0, 44 + 30000));
    const RunResult none = RunTool(BASFORGE_TAPE_EXE, {"--read", "noise.wav"}, dir.path());
    EXPECT_EQ(none.status, 3);  // none found
    EXPECT_EQ(none.err, "basforge-tape: noise.wav: no ZX81 program found on it\n");

    // Merging: two readings, each unsure of other bytes (and wrong there),
    // make the program; one reading alone is unsure.
    Sound sound;
    std::string problem;
    const Bytes wav(a.begin(), a.end());
    ASSERT_TRUE(ReadWavFile(wav.data(), wav.size(), &sound, &problem)) << problem;
    const std::vector<TapeProgram> read = ReadPrograms(sound);
    ASSERT_EQ(read.size(), 1u);
    TapeProgram first = read[0], second = read[0];
    for (std::size_t at : {300u, 301u, 800u}) first.image[at] ^= 0x5A, first.unsure.push_back(at);
    for (std::size_t at : {500u, 1000u}) second.image[at] ^= 0x24, second.unsure.push_back(at);
    const TapeProgram merged = MergeReadings({first, second});
    EXPECT_EQ(merged.image, read[0].image);
    EXPECT_TRUE(merged.unsure.empty() && merged.sound);
    EXPECT_EQ(PlaceOfByte(merged.image, 300), "line 90");  // its record runs from 281 to 307
    EXPECT_EQ(PlaceOfByte(merged.image, 5), "the system variables");

    // Where no reading is sure of a byte and both read it wrong alike, what
    // the image must be decides it: a byte of a hidden number by its line
    // converting back (its digits give the five bytes), a display file's
    // NEWLINE by the display file being one.
    const Bytes& image = read[0].image;
    std::size_t hidden = 0;
    for (std::size_t at = 116; at + 6 < image.size() && !hidden; ++at)
        if (image[at] == 0x7E && image[at - 1] >= 0x1C && image[at - 1] <= 0x25) hidden = at + 3;  // after a digit
    ASSERT_NE(hidden, 0u);
    const std::size_t newline = Load16(&image[0x400C - 0x4009]) - 0x4009u + 33;  // the end of the first row
    ASSERT_EQ(image[newline], 0x76);
    for (TapeProgram* reading : {&first, &second}) {
        *reading = read[0];
        reading->image[hidden] ^= 0x04, reading->image[newline] ^= 0x80;
        reading->unsure = {hidden, newline};
    }
    const TapeProgram decided = MergeReadings({first, second});
    EXPECT_EQ(decided.image, image);
    EXPECT_TRUE(decided.unsure.empty() && decided.sound) << ReadingReport(decided);
}

// ------------------------------------------------------------ tapes of several programs

// The tape bytes (name, then data up to E_LINE) of a program's text, converted.
struct Taped {
    Bytes name, data;
};
Taped TapedProgram(const std::string& tape_name, const std::string& text) {
    TempDir dir;
    WriteFile(dir / "p.bas", text);
    EXPECT_EQ(RunTool(BASFORGE_EXE, {"-o", "p.p", "p.bas"}, dir.path()).status, 0);
    const std::vector<std::uint8_t> image = Load(dir / "p.p");
    Taped t;
    std::string error;
    EXPECT_TRUE(TapeName(tape_name, &t.name, &error)) << error;
    t.data = TapeData(image.data(), LayoutOf(image));
    return t;
}

// basforge-tape's 8-bit mono recordings joined into one: each one's samples
// (after its 44-byte header) after the last's.
Bytes JoinedWav(const std::vector<Bytes>& wavs) {
    Bytes samples;
    for (const Bytes& w : wavs) samples.insert(samples.end(), w.begin() + 44, w.end());
    Bytes wav(44 + samples.size());
    std::copy(wavs.front().begin(), wavs.front().begin() + 44, wav.begin());
    std::copy(samples.begin(), samples.end(), wav.begin() + 44);
    const auto put32 = [&wav](std::size_t at, std::size_t v) {
        for (std::size_t k = 0; k < 4; ++k) wav[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    put32(4, 36 + samples.size());
    put32(40, samples.size());
    return wav;
}

// Seconds of clicks and bursts of any length at any spacing: what hiss,
// speech or a motor's switching before a tape gives a reader.
Bytes ClicksWav(double seconds, std::uint32_t seed) {
    std::mt19937 random(seed);
    auto between = [&random](int low, int high) {
        return low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
    };
    Bytes samples(44100, 128);
    while (samples.size() < static_cast<std::size_t>(seconds * 44100)) {
        for (int k = between(1, 12); k > 0; --k) {
            const int width = between(4, 9);
            samples.insert(samples.end(), static_cast<std::size_t>(width),
                           static_cast<std::uint8_t>(128 + between(40, 96)));
            samples.insert(samples.end(), static_cast<std::size_t>(width),
                           static_cast<std::uint8_t>(128 - between(40, 96)));
        }
        samples.insert(samples.end(), static_cast<std::size_t>(between(10, 90)), 128);
    }
    Bytes wav = WavFile({0xA6}, {});
    wav.resize(44);  // the header alone, its sizes put right by JoinedWav
    wav.insert(wav.end(), samples.begin(), samples.end());
    return JoinedWav({wav});
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A tape is a sequence of programs: two saves of one name stay two, given
// twice or once; a program only on a later recording is written too.
TEST(TapeRead, SeveralRecordingsOfOneTape) {
    TempDir dir;
    const Taped a = TapedProgram("A", "10 PRINT \"A\"\n"), z = TapedProgram("A", "10 PRINT \"Z\"\n"),
                b = TapedProgram("B", "10 PRINT \"B\"\n");
    WriteFile(dir / "two.wav", Text(JoinedWav({WavFile(a.name, a.data), WavFile(z.name, z.data)})));
    WriteFile(dir / "three.wav",
              Text(JoinedWav({WavFile(a.name, a.data), WavFile(z.name, z.data), WavFile(b.name, b.data)})));
    const RunResult twice = RunTool(BASFORGE_TAPE_EXE, {"--read", "two.wav", "two.wav"}, dir.path());
    EXPECT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(ReadFile(dir / "a.p"), Text(a.data));
    EXPECT_EQ(ReadFile(dir / "a-2.p"), Text(z.data));
    // (the files of the first run are there: the second's are numbered on)
    const RunResult later = RunTool(BASFORGE_TAPE_EXE, {"--read", "--replace", "two.wav", "three.wav"}, dir.path());
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(ReadFile(dir / "a.p"), Text(a.data));
    EXPECT_EQ(ReadFile(dir / "a-2.p"), Text(z.data));
    EXPECT_EQ(ReadFile(dir / "b.p"), Text(b.data));
    EXPECT_EQ(std::count(later.out.begin(), later.out.end(), '\n'), 3) << later.out;

    // The merge itself: of one name, each pairs with its own.
    Sound sound;
    std::string problem;
    const Bytes three = JoinedWav({WavFile(a.name, a.data), WavFile(z.name, z.data), WavFile(b.name, b.data)});
    ASSERT_TRUE(ReadWavFile(three.data(), three.size(), &sound, &problem));
    const std::vector<TapeProgram> read = ReadPrograms(sound);
    ASSERT_EQ(read.size(), 3u);
    const std::vector<TapeProgram> merged = MergeTapes({{read[1], read[2]}, read, {read[0]}});
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].image, a.data);
    EXPECT_EQ(merged[0].readings, 2u);
    EXPECT_EQ(merged[1].image, z.data);
    EXPECT_EQ(merged[2].image, b.data);
    EXPECT_EQ(merged[2].readings, 2u);
}

// Where recordings disagree, the byte is unsure; a whole reading beats
// one a drop-out cut short, whichever comes first.
TEST(TapeRead, MergingTellsDoubtAndKeepsTheWhole) {
    const Taped g = TapedProgram("G", "10 PRINT \"GUESS\"\n20 GOTO 10\n");
    const Bytes wav = WavFile(g.name, g.data);
    Sound sound;
    std::string problem;
    ASSERT_TRUE(ReadWavFile(wav.data(), wav.size(), &sound, &problem));
    const std::vector<TapeProgram> read = ReadPrograms(sound);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_TRUE(ReadSurely(read[0]));
    // Both sure, in a byte of the string: neither value may be called sure.
    const std::size_t in_string = 116 + 4 + 2;
    TapeProgram other = read[0];
    other.image[in_string] ^= 0x01;
    const TapeProgram disagreed = MergeReadings({read[0], other});
    EXPECT_FALSE(ReadSurely(disagreed)) << ReadingReport(disagreed);
    EXPECT_NE(std::find(disagreed.unsure.begin(), disagreed.unsure.end(), in_string), disagreed.unsure.end());
    // Cut short, sure as far as it goes.
    TapeProgram cut = read[0];
    cut.image.resize(cut.image.size() - 20);
    for (const auto& order : {std::vector<TapeProgram>{cut, read[0]}, std::vector<TapeProgram>{read[0], cut}}) {
        const TapeProgram whole = MergeReadings(order);
        EXPECT_EQ(whole.image, g.data);
        EXPECT_TRUE(ReadSurely(whole)) << ReadingReport(whole);
    }
}

// Tape files of several programs, and TZX blocks that carry no ZX81 data
// (as cat of two files, peers and archives leave them) stepped over.
TEST(TapeRead, EveryProgramOfATapeFile) {
    TempDir dir;
    const Taped a = TapedProgram("ONE", "10 PRINT 1\n"), b = TapedProgram("TWO", "10 PRINT 2\n");
    const Bytes tzx_a = TzxFile(a.name, a.data), tzx_b = TzxFile(b.name, b.data);
    Bytes cat = tzx_a;
    cat.insert(cat.end(), tzx_b.begin(), tzx_b.end());  // the second header is glue: 0x5A and 9 bytes
    cat[tzx_a.size()] = 0x5A;
    Bytes p81 = P81File(a.name, a.data);
    const Bytes p81_b = P81File(b.name, b.data);
    p81.insert(p81.end(), p81_b.begin(), p81_b.end());
    // Blocks of every kind that carries no ZX81 data, before the data.
    const Bytes others[] = {
        {0x2B, 1, 0, 0, 0, 0},                                                    // signal level
        {0x31, 5, 3, 'h', 'e', 'y'},                                              // message
        {0x33, 1, 0, 1, 0},                                                       // hardware type
        {0x35, 'b', 'a', 's', 'f', 'o', 'r', 'g', 'e', ' ', ' ', 1, 0, 0, 0, 9},  // custom info
        {0x10, 0xE8, 0x03, 2, 0, 0xFF, 0x00},                                     // a Spectrum's standard block
        {0x12, 0x78, 0x08, 0x10, 0x00},                                           // pure tone
        {0x7F, 2, 0, 0, 0, 1, 2},                                                 // a block of a later version
    };
    Bytes mixed(tzx_a.begin(), tzx_a.begin() + 10);
    for (const Bytes& block : others) mixed.insert(mixed.end(), block.begin(), block.end());
    mixed.insert(mixed.end(), tzx_a.begin() + 10, tzx_a.end());
    // A direct recording (0x15) of the second program: basforge-tape's
    // recording at 44100 Hz, a sample a bit, high above the middle.
    const Bytes wav = WavFile(b.name, b.data);
    Bytes direct = {0x15, 79, 0, 0, 0, 8};  // 3500000 / 79 = 44304 Hz, near enough; no pause; 8 bits in the last byte
    const std::size_t samples = wav.size() - 44, bytes = (samples + 7) / 8;
    for (std::size_t k = 0; k < 3; ++k) direct.push_back(static_cast<std::uint8_t>(bytes >> (8 * k)));
    const std::size_t first = direct.size();
    direct.resize(first + bytes, 0);
    for (std::size_t i = 0; i < samples; ++i)
        if (wav[44 + i] > 128) direct[first + i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    mixed.insert(mixed.end(), direct.begin(), direct.end());
    WriteFile(dir / "cat.tzx", Text(cat));
    WriteFile(dir / "two.p81", Text(p81));
    WriteFile(dir / "mixed.tzx", Text(mixed));
    for (const char* file : {"cat.tzx", "two.p81", "mixed.tzx"}) {
        TempDir out;
        fs::copy_file(dir / file, out / file);
        const RunResult r = RunTool(BASFORGE_TAPE_EXE, {"--read", file}, out.path());
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
        EXPECT_TRUE(ReadFile(out / "one.p") == Text(a.data)) << file << "\n" << r.out;
        EXPECT_TRUE(ReadFile(out / "two.p") == Text(b.data)) << file << "\n" << r.out;
    }
    const RunResult r = RunTool(BASFORGE_TAPE_EXE, {"--read", "-o", "-", "two.p81"}, dir.path());
    EXPECT_NE(r.err.find("holds 2 programs (\"ONE\", \"TWO\")"), std::string::npos) << r.err;
}

// A recording that starts inside the name (the tape's first inches lost):
// the program whole, the name as far as it goes, and the report says the
// name may be cut.  Cut at every place of a name's bit: mid-bit, between
// bits, at a character's start.
TEST(TapeRead, ARecordingThatStartsInsideTheName) {
    const Taped g = TapedProgram("GUESSWHAT", "10 PRINT \"GUESS\"\n20 GOTO 10\n");
    const Bytes wav = WavFile(g.name, g.data);
    for (const int ms : {37, 51, 100, 150}) {
        Bytes cut(wav.begin(), wav.begin() + 44);
        cut.insert(cut.end(), wav.begin() + 44 + 44100 + 441 * ms / 10, wav.end());
        cut = JoinedWav({cut});
        Sound sound;
        std::string problem;
        ASSERT_TRUE(ReadWavFile(cut.data(), cut.size(), &sound, &problem));
        const std::vector<TapeProgram> read = ReadPrograms(sound);
        ASSERT_EQ(read.size(), 1u) << ms << " ms";
        EXPECT_TRUE(read[0].image == g.data) << ms << " ms: " << ReadingReport(read[0]);
        EXPECT_TRUE(ReadSurely(read[0])) << ReadingReport(read[0]);
        const std::string name = TapeNameText(read[0].name);
        EXPECT_EQ(name, std::string("GUESSWHAT").substr(9 - name.size())) << ms << " ms";
        EXPECT_NE(ReadingReport(read[0]).find("the name may be cut"), std::string::npos) << ms << " ms";
    }
}

// Recordings at low rates (a phone's 8000 Hz, 11025, 16000): basforge-tape's
// 44100 Hz recording as such a recorder takes it (each sample the mean of
// the sound over its time), read back whole.
TEST(TapeRead, LowSampleRates) {
    const Taped g = TapedProgram("LOW", "10 PRINT \"GUESS\"\n20 GOTO 10\n");
    const Bytes wav = WavFile(g.name, g.data);
    for (const int rate : {8000, 11025, 16000}) {
        Sound sound;
        sound.rate = rate;
        sound.channels.resize(1);
        const double step = 44100.0 / rate;
        for (double from = 0; from + step <= static_cast<double>(wav.size() - 44); from += step) {
            double sum = 0;
            for (auto k = static_cast<std::size_t>(from); k < static_cast<std::size_t>(from + step); ++k)
                sum += (wav[44 + k] - 128) / 128.0;
            sound.channels[0].push_back(static_cast<float>(sum / std::floor(step)));
        }
        const std::vector<TapeProgram> read = ReadPrograms(sound);
        ASSERT_EQ(read.size(), 1u) << rate << " Hz";
        EXPECT_TRUE(read[0].image == g.data && ReadSurely(read[0])) << rate << " Hz: " << ReadingReport(read[0]);
    }
}

// A real image's odd content is no damage: machine code after a record
// numbered above 16383 (where a ZX81 ends the program, as loaders hide
// code) reads back as a sound image, whole and sure.
TEST(TapeRead, CodeAfterTheProgramsEndIsSound) {
    TempDir dir;
    WriteFile(dir / "hidden.bas", "10 RAND USR 16514\n#!program-bytes 91 41 04 00 C9 00 00 76\n");
    ASSERT_EQ(RunTool(BASFORGE_EXE, {"-e", "-o", "hidden.p", "hidden.bas"}, dir.path()).status, 0);
    const std::vector<std::uint8_t> image = Load(dir / "hidden.p");
    const Bytes data(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(Sys16(image, 0x4014) - 0x4009));
    Bytes name;
    std::string error;
    ASSERT_TRUE(TapeName("HIDDEN", &name, &error));
    const Bytes wav = WavFile(name, data);
    Sound sound;
    ASSERT_TRUE(ReadWavFile(wav.data(), wav.size(), &sound, &error));
    const std::vector<TapeProgram> read = ReadPrograms(sound);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0].image == data);
    EXPECT_TRUE(ReadSurely(read[0])) << ReadingReport(read[0]);
}

// Several images on one tape, in turn, in every format: read back, each
// program whole under its file's name.
TEST(TapeRead, SeveralImagesOnOneTape) {
    TempDir dir;
    const std::string guess = kExamples + "/guess.p", dice = kExamples + "/dice.p";
    for (const char* format : {"tzx", "p81", "wav"}) {
        TempDir out;
        const std::string tape = std::string("two.") + format;
        ASSERT_EQ(RunTool(BASFORGE_TAPE_EXE, {"-o", tape, guess, dice}, out.path()).status, 0) << format;
        const RunResult r = RunTool(BASFORGE_TAPE_EXE, {"--read", tape}, out.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
        for (const std::string& name : {std::string("guess"), std::string("dice")}) {
            const std::vector<std::uint8_t> image = Load(kExamples + "/" + name + ".p");
            EXPECT_TRUE(
                ReadFile(out / (name + ".p")) ==
                std::string(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(Sys16(image, 0x4014) - 0x4009)))
                << format << ": " << name;
        }
    }
    EXPECT_EQ(RunTool(BASFORGE_TAPE_EXE, {"-n", "X", "-o", "t.tzx", guess, dice}, dir.path()).err,
              "basforge-tape: -n names one image: several are each named from their file\n");
    EXPECT_EQ(RunTool(BASFORGE_TAPE_EXE, {"-o", "t.tzx", guess, "-"}, dir.path()).err,
              "basforge-tape: standard input is one image alone: give several as files\n");
}

// Clicks and bursts are never a program: what the reader makes of them
// (it finds a "name" in some) is all noise.
TEST(TapeRead, ClicksAreNoise) {
    int readings = 0;
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        const Bytes wav = ClicksWav(20, seed);
        Sound sound;
        std::string problem;
        ASSERT_TRUE(ReadWavFile(wav.data(), wav.size(), &sound, &problem));
        for (const TapeProgram& p : ReadPrograms(sound)) {
            EXPECT_TRUE(LooksLikeNoise(p)) << "seed " << seed << ": " << ReadingReport(p);
            ++readings;
        }
    }
    EXPECT_GE(readings, 3);  // (else the clicks test nothing)
}

// Nothing made up, nothing lost: noise is said and not written; the report
// never goes where the image does; no input, existing file or device is
// written over.
TEST(TapeRead, OutputsThatLoseNothing) {
    TempDir dir;
    const Taped g = TapedProgram("CON", "10 PRINT \"HELLO\"\n");
    WriteFile(dir / "tape.wav", Text(JoinedWav({ClicksWav(20, 3), WavFile(g.name, g.data)})));
    const RunResult noisy = RunTool(BASFORGE_TAPE_EXE, {"--read", "tape.wav"}, dir.path());
    EXPECT_EQ(noisy.status, 0) << noisy.err << noisy.out;
    EXPECT_NE(noisy.out.find("tape.wav: noise at 0:01.0 to "), std::string::npos) << noisy.out;
    // (a name Windows keeps for a device made a file's)
    EXPECT_EQ(ReadFile(dir / "con_.p"), Text(g.data));
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.path().extension() == ".p";
    EXPECT_EQ(files, 1u);
    // Again: the file there is kept, the new one numbered and said.
    WriteFile(dir / "con_.p", "mine");
    const RunResult again = RunTool(BASFORGE_TAPE_EXE, {"--read", "tape.wav"}, dir.path());
    EXPECT_NE(again.out.find("-> con_-2.p (con_.p was there already)"), std::string::npos) << again.out;
    EXPECT_EQ(ReadFile(dir / "con_.p"), "mine");
    EXPECT_EQ(ReadFile(dir / "con_-2.p"), Text(g.data));
    // Standard output holds the image alone.
    const RunResult piped = RunTool(BASFORGE_TAPE_EXE, {"--read", "-o", "-", "tape.wav"}, dir.path());
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, Text(g.data));
    EXPECT_NE(piped.err.find("-> standard output"), std::string::npos) << piped.err;
    // An output that is the input is refused, and the input kept.
    const std::string before = ReadFile(dir / "tape.wav");
    const RunResult self = RunTool(BASFORGE_TAPE_EXE, {"--read", "-o", "./tape.wav", "tape.wav"}, dir.path());
    EXPECT_EQ(self.status, 1);
    EXPECT_EQ(self.err, "basforge-tape: ./tape.wav: it is a tape being read; give -o another file\n");
    EXPECT_EQ(ReadFile(dir / "tape.wav"), before);
    // The noise alone: none found, and --unsure writes what was read.
    WriteFile(dir / "clicks.wav", Text(ClicksWav(20, 3)));
    const RunResult none = RunTool(BASFORGE_TAPE_EXE, {"--read", "clicks.wav"}, dir.path());
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(none.err, "basforge-tape: clicks.wav: no ZX81 program found on it\n");
    const RunResult unsure =
        RunTool(BASFORGE_TAPE_EXE, {"--read", "--unsure", "-o", "noise.p", "clicks.wav"}, dir.path());
    EXPECT_EQ(unsure.status, 2);
    EXPECT_TRUE(FileExists(dir / "noise.p"));
}

// Memory on a long recording: ten minutes of 16-bit silence (53 MB) read
// in at most six times the file's size (the samples as floats, filtered
// in place, and the level around them; the file's bytes let go first).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BASFORGE_ASAN 1
#endif
#endif
TEST(TapeRead, MemoryOnALongRecording) {
#if defined(__SANITIZE_ADDRESS__) || defined(BASFORGE_ASAN) || defined(_WIN32)
    GTEST_SKIP() << "the sanitizers' memory (or Windows, which does not say) is not the reader's: the test is skipped";
#else
    // Half an hour of hiss, 16-bit mono: read a stretch at a time, it takes
    // the file's bytes and a bounded few stretches' readings beside them,
    // where reading it whole took some 13 times the file.
    TempDir dir;
    const std::size_t samples = 1800 * 44100;
    Bytes wav = WavFile({0xA6}, {});
    wav.resize(44);
    wav[22] = 1, wav[24] = 0x44, wav[25] = 0xAC, wav[28] = 0x88, wav[29] = 0x58, wav[30] = 1, wav[32] = 2, wav[34] = 16;
    const auto put32 = [&wav](std::size_t at, std::size_t v) {
        for (std::size_t k = 0; k < 4; ++k) wav[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    put32(4, 36 + 2 * samples);
    put32(40, 2 * samples);
    wav.resize(44 + 2 * samples);
    std::mt19937 random(7);
    for (std::size_t at = 44; at < wav.size(); at += 2) {
        const int v = static_cast<int>(random() % 601) - 300;
        wav[at] = static_cast<std::uint8_t>(v & 0xFF), wav[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    WriteFile(dir / "hiss.wav", Text(wav));
    const RunResult r = RunTool(BASFORGE_TAPE_EXE, {"--read", "hiss.wav"}, dir.path());
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "basforge-tape: hiss.wav: no ZX81 program found on it\n");
    // (what the reader made of the hiss: noise, in a few long stretches)
    std::istringstream lines(r.out);
    int noise = 0;
    for (std::string line; std::getline(lines, line); ++noise)
        EXPECT_EQ(line.rfind("hiss.wav: noise at ", 0), 0u) << line;
    EXPECT_LE(noise, 4) << r.out;
    if (r.peak_kb == 0) GTEST_SKIP() << "the system does not say how much memory a process held: the test is skipped";
    std::printf("half an hour of hiss (%zu MB): read in %ld MB at most\n", wav.size() >> 20, r.peak_kb >> 10);
    EXPECT_LT(static_cast<std::size_t>(r.peak_kb) * 1024, 4 * wav.size());
#endif
}

// A recording longer than the stretches it is read in, and than the
// shares of it threads read side by side: programs across every edge, one
// longer than a stretch, each read whole and once, the same on one thread
// as on four.
TEST(TapeRead, ALongRecordingReadInStretches) {
    std::string long_text;
    for (int line = 1; line <= 16; ++line) long_text += std::to_string(line) + " REM " + std::string(190, 'X') + "\n";
    const Taped small = TapedProgram("S", "10 PRINT \"S\"\n"),
                guess = TapedProgram("G", ReadFile(kExamples + "/guess.bas")), big = TapedProgram("BIG", long_text);
    std::vector<Bytes> wavs;
    std::vector<const Taped*> order;
    for (int round = 0; round < 7; ++round)
        for (const Taped* t : {&guess, &small, round == 3 ? &big : &small, &guess}) {
            wavs.push_back(WavFile(t->name, t->data));
            order.push_back(t);
        }
    const Bytes wav = JoinedWav(wavs);
    Sound sound;
    std::string problem;
    ASSERT_TRUE(ReadWavFile(wav.data(), wav.size(), &sound, &problem)) << problem;
    ASSERT_GT(sound.Length(), 600u * 44100) << "the recording is to be longer than two shares of it";
    const std::vector<TapeProgram> one = ReadPrograms(sound, 1), four = ReadPrograms(sound, 4);
    ASSERT_EQ(one.size(), order.size());
    ASSERT_EQ(four.size(), order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        EXPECT_EQ(one[k].name, order[k]->name) << k;
        EXPECT_TRUE(one[k].image == order[k]->data && ReadSurely(one[k])) << k << ": " << ReadingReport(one[k]);
        EXPECT_TRUE(four[k].image == one[k].image && four[k].unsure == one[k].unsure) << k;
        EXPECT_NEAR(four[k].start, one[k].start, 0.01) << k;
        if (k > 0) {
            EXPECT_GT(one[k].start, one[k - 1].end) << k;
        }
        if (order[k] == &big) {
            EXPECT_GT(one[k].end - one[k].start, 90.0) << "the long program is to run past a stretch";
        }
    }
}

// ------------------------------------------------------------ end to end

TEST(PatchCommand, CommandLines) {
    TempDir dir;
    const std::string guess = kExamples + "/guess.p";
    WriteFile(dir / "cut.p", ReadFile(guess).substr(0, 300));
    // A one-byte display and STKEND near the top: collapsing would move it past 0xFFFF.
    WriteFile(dir / "top.bas", "#!sysvar STKEND 0xFFF0\n10 PRINT 1\n#!display-bytes 76\n");
    ASSERT_EQ(RunTool(BASFORGE_EXE, {"-e", "-o", "top.p", "top.bas"}, dir.path()).status, 0);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{guess}, "basforge-patch: -o is required (-o - for standard output)\n"},
        {{"-o", "x.p"}, "basforge-patch: no input image given (-h for help)\n"},
        {{"--fast", "--slow", "-o", "x.p", guess}, "basforge-patch: --fast and --slow contradict each other\n"},
        {{"--autorun", "ten", "-o", "x.p", guess},
         "basforge-patch: --autorun must be a number from 0 to 9999, not `ten'\n"},
        {{"--autorun", "121", "-o", "x.p", guess}, "basforge-patch: no line is numbered 121 or above\n"},
        {{"--autorun", "1e1", "-o", "x.p", guess},
         "basforge-patch: --autorun must be a number from 0 to 9999, not `1e1'\n"},
        {{"--collapse", "-o", "x.p", "top.p"},
         "basforge-patch: cannot collapse the display: an address behind it would move past 0xFFFF\n"},
        {{"--autorun"}, "basforge-patch: --autorun takes an argument\n"},
        {{"--bogus", guess}, "basforge-patch: option `--bogus' not recognised (-h lists them)\n"},
        {{"-o", "x.p", "cut.p"},
         "basforge-patch: cut.p: damaged image: the system variables point past the end of the file (300 bytes): D_FILE 0x4188, VARS 0x44A1, E_LINE 0x44A2\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = RunTool(BASFORGE_PATCH_EXE, c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(FileExists(dir / "x.p")) << c.err;
    }
    const RunResult help = RunTool(BASFORGE_PATCH_EXE, {"-h"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: basforge-patch [-h] [--autorun LINE]", 0), 0u);
}

TEST(PatchCommand, WrittenImagesCheckAndListTheSame) {
    TempDir dir;
    for (const char* example : {"guess", "dice", "graphics", "numbers", "listed/squares"}) {
        const std::string input = kExamples + "/" + example + ".p";
        const RunResult original = RunTool(BASFORGE_LIST_EXE, {input}, dir.path());
        for (const std::vector<std::string>& options : {std::vector<std::string>{"--collapse"},
                                                        {"--autorun", "0"},
                                                        {"--fast"},
                                                        {"--trim"},
                                                        {"--collapse", "--autorun", "1", "--slow", "--trim"}}) {
            std::vector<std::string> args = options;
            args.insert(args.end(), {"-o", "out.p", input});
            const RunResult r = RunTool(BASFORGE_PATCH_EXE, args, dir.path());
            ASSERT_EQ(r.status, 0) << example << ": " << r.err;
            const RunResult listed = RunTool(BASFORGE_LIST_EXE, {"out.p"}, dir.path());
            EXPECT_EQ(listed.status, original.status) << example << ": " << listed.err;
            // The same lines; only the notes about auto-run may differ.
            auto without_notes = [](const std::string& text) {
                std::string kept, line;
                for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
                    line = text.substr(at, text.find('\n', at) - at + 1);
                    if (line.rfind("# the image runs", 0) != 0) kept += line;
                }
                return kept;
            };
            EXPECT_EQ(without_notes(listed.out), without_notes(original.out)) << example << " " << options[0];
        }
    }
}

TEST(PatchCommand, ReplacesItsInputOnlyOnSuccess) {
    TempDir dir;
    WriteFile(dir / "game.p", ReadFile(kExamples + "/guess.p"));
    // Input and output are the same file. No line is numbered 500 or above, so the command fails,
    // and the game must survive it whole.
    ASSERT_EQ(RunTool(BASFORGE_PATCH_EXE, {"--autorun", "500", "-o", "game.p", "game.p"}, dir.path()).status, 1);
    EXPECT_EQ(ReadFile(dir / "game.p"), ReadFile(kExamples + "/guess.p"));
    ASSERT_EQ(RunTool(BASFORGE_PATCH_EXE, {"--collapse", "-o", "game.p", "game.p"}, dir.path()).status, 0);
    // The expanded display gives up 793 - 25 = 768 bytes, which leaves 410.
    EXPECT_EQ(ReadFile(dir / "game.p").size(), 1178u - 768u);

    const RunResult info = RunTool(BASFORGE_PATCH_EXE, {"--info", "game.p"}, dir.path());
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("display file: 25 bytes at 0x4188, collapsed\n"), std::string::npos) << info.out;
}

TEST(TapeCommand, FilesAndMessages) {
    TempDir dir;
    const std::string guess = kExamples + "/guess.p";
    const std::string image = ReadFile(guess);
    const std::string data = image.substr(0, 0x44A2 - 0x4009);  // up to E_LINE

    ASSERT_EQ(RunTool(BASFORGE_TAPE_EXE, {"-o", "g.p81", guess}, dir.path()).status, 0);
    EXPECT_TRUE(ReadFile(dir / "g.p81") == std::string("\x2C\x3A\x2A\x38\xB8") + data);
    ASSERT_EQ(RunTool(BASFORGE_TAPE_EXE, {"-n", "X", "-f", "p81", "-o", "-", guess}, dir.path()).out,
              std::string("\xBD") + data);
    ASSERT_EQ(RunTool(BASFORGE_TAPE_EXE, {"-o", "g.TZX", guess}, dir.path()).status, 0);
    EXPECT_EQ(ReadFile(dir / "g.TZX").substr(0, 11), std::string("ZXTape!\x1A\x01\x14\x20", 11));
    ASSERT_EQ(RunTool(BASFORGE_TAPE_EXE, {"-o", "g.wav", guess}, dir.path()).status, 0);
    EXPECT_EQ(ReadFile(dir / "g.wav").substr(0, 4), "RIFF");

    const RunResult long_name = RunTool(BASFORGE_TAPE_EXE, {"-n", "ELEVEN CHARS", "-o", "l.p81", guess}, dir.path());
    EXPECT_EQ(long_name.status, 0);
    EXPECT_EQ(long_name.err, "basforge-tape: warning: the name has 12 characters; some emulators take at most 10\n");

    // A name the ZX81 can load, made from the file's: MY GAME from my_game.p.
    WriteFile(dir / "my_game.p", image);
    ASSERT_EQ(RunTool(BASFORGE_TAPE_EXE, {"-o", "m.p81", "my_game.p"}, dir.path()).status, 0);
    EXPECT_EQ(ReadFile(dir / "m.p81").substr(0, 7), std::string("\x32\x3E\x00\x2C\x26\x32\xAA", 7));
    WriteFile(dir / "___.p", image);

    WriteFile(dir / "keep.p81", "kept");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-o", "keep.p81", "___.p"}, "basforge-tape: cannot make a tape name from `___.p': give one with -n NAME\n"},
        {{guess, "-o", "keep.p81"}, "basforge-tape: -o after the file name: options come first\n"},
        {{"-o", "g.mp3", guess},
         "basforge-tape: cannot tell the tape format from `g.mp3': name it .wav, .p81 or .tzx, or give -f\n"},
        {{"-f", "ogg", "-o", "keep.p81", guess}, "basforge-tape: unknown format `ogg': wav, p81 or tzx\n"},
        {{guess}, "basforge-tape: -o is required\n"},
        {{"-n", "A@B", "-o", "keep.p81", guess},
         "basforge-tape: the tape name holds `@', which the ZX81 has no character for\n"},
        {{"-n", std::string(128, 'N'), "-o", "keep.p81", guess},
         "basforge-tape: the tape name has 128 characters, at most 127 fit\n"},
        {{"-o", "keep.p81", "-"}, "basforge-tape: an image from standard input needs a name: give -n\n"},
        {{"-o", "keep.p81", "missing.p"}, "basforge-tape: missing.p: No such file or directory\n"},
        {{"-x", "-o", "keep.p81", guess}, "basforge-tape: option `-x' not recognised (-h lists them)\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = RunTool(BASFORGE_TAPE_EXE, c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(ReadFile(dir / "keep.p81"), "kept");
}

}  // namespace
