// The ZX81 session every front end runs on, against the genuine ROM: each
// way a run stops, the keys typed where the ROM waits for them and kept
// across stops, and the first line of a program that runs by itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "basforge.h"
#include "session.h"
#include "support.h"

namespace {

using basforge::Session;
using basforge::SessionStop;
using namespace testing_support;

std::vector<std::uint8_t> Rom() {
    const std::string path = RomFile();
    const std::string bytes = path.empty() ? "" : ReadFile(path);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> Image(const std::string& text, bool extended = false) {
    basforge::Settings settings;
    settings.UseExtended = extended;
    const basforge::Conversion c = basforge::ConvertText(settings, text.data(), text.size());
    EXPECT_FALSE(c.failure) << text;
    return c.image;
}

// A session with the program loaded and its default keys queued.
void Start(Session* s, const std::vector<std::uint8_t>& rom, const std::string& text, bool extended = false) {
    ASSERT_EQ(s->PowerOn(rom), "");
    std::string warning, error;
    ASSERT_EQ(s->LoadImage(Image(text, extended), &warning), "");
    ASSERT_TRUE(s->Type(s->DefaultKeys(true), &error)) << error;
}

const char kProgram[] =
    "10 LET A=1\n20 GOSUB 100\n30 PRINT A\n40 INPUT B$\n50 PRINT B$\n60 PRINT 1/0\n"
    "100 GOSUB 200\n110 LET A=A+1\n120 RETURN\n200 LET A=A*5\n210 RETURN\n";

TEST(Session, EachWayARunStops) {
    const std::vector<std::uint8_t> rom = Rom();
    if (rom.empty()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    // Step kinds from a breakpoint two GOSUBs deep (line 200), and from line 20.
    const struct {
        int from;
        Session::Step step;
        SessionStop::Kind kind;
        int line;
    } steps[] = {
        {200, Session::Step::kIn, SessionStop::kStep, 210},  {200, Session::Step::kOut, SessionStop::kStep, 110},
        {20, Session::Step::kOver, SessionStop::kStep, 30},  {20, Session::Step::kIn, SessionStop::kStep, 100},
        {20, Session::Step::kNone, SessionStop::kInput, 40},
    };
    for (const auto& c : steps) {
        Session s;
        Start(&s, rom, kProgram);
        s.SetBreakpoints({c.from});
        const SessionStop at = s.Run(500);
        ASSERT_EQ(at.kind, SessionStop::kBreakpoint);
        ASSERT_EQ(at.line, c.from);
        if (c.from == 200) {
            EXPECT_EQ(s.GosubStack(), (std::vector<int>{101, 21}));
        }
        s.SetBreakpoints({});
        s.Resume(c.step);
        const SessionStop stop = s.Run(500);
        EXPECT_EQ(stop.kind, c.kind) << c.from << " " << static_cast<int>(c.step);
        EXPECT_EQ(stop.line, c.line) << c.from << " " << static_cast<int>(c.step);
    }

    // The INPUT waits with what it waits for; the answer typed then goes on
    // to the report, which shows.
    Session s;
    Start(&s, rom, kProgram);
    SessionStop stop = s.Run(500);
    ASSERT_EQ(stop.kind, SessionStop::kInput);
    EXPECT_EQ(stop.why, "waiting for INPUT of a string");
    EXPECT_EQ(s.Rows()[0], "6");
    std::string error;
    ASSERT_TRUE(s.Type("HI\n", &error));
    stop = s.Run(500);
    EXPECT_EQ(stop.kind, SessionStop::kEditor);
    EXPECT_EQ(stop.report, "6/60");
    EXPECT_EQ(s.Rows()[1], "HI");

    // Out of frames, then a pause at the next line.
    Session loop;
    Start(&loop, rom, "10 LET I=0\n20 LET I=I+1\n30 GOTO 20\n");
    EXPECT_EQ(loop.Run(50).kind, SessionStop::kRunning);
    loop.Pause();
    stop = loop.Run(5);
    EXPECT_EQ(stop.kind, SessionStop::kPause);
    EXPECT_TRUE(stop.line == 20 || stop.line == 30) << stop.line;

    // Hung: HALT with interrupts off in FAST mode.
    Session hung;
    const std::vector<std::uint8_t> image = Image("1 REM \\xF3\\x76\n10 FAST\n20 RAND USR 16514\n", true);
    ASSERT_EQ(hung.PowerOn(rom), "");
    std::string warning;
    ASSERT_EQ(hung.LoadImage(image, &warning), "");
    ASSERT_TRUE(hung.Type("RUN\n", &error));
    EXPECT_EQ(hung.Run(100).kind, SessionStop::kHung);

    // Keys that cannot be typed.
    Session keys;
    Start(&keys, rom, "10 STOP\n");
    ASSERT_TRUE(keys.Type("X\n", &error));  // a letter where the ZX81 wants a keyword
    stop = keys.Run(500);
    EXPECT_EQ(stop.kind, SessionStop::kKeysFailed);
    EXPECT_NE(stop.why.find("K mode"), std::string::npos) << stop.why;
}

// Keys given before a breakpoint are typed after it: a stop keeps them.
TEST(Session, KeysOutliveAStop) {
    const std::vector<std::uint8_t> rom = Rom();
    if (rom.empty()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    Session s;
    ASSERT_EQ(s.PowerOn(rom), "");
    std::string warning, error;
    ASSERT_EQ(s.LoadImage(Image("10 INPUT A\n20 INPUT B\n30 PRINT A+B\n"), &warning), "");
    s.SetBreakpoints({20});
    ASSERT_TRUE(s.Type("RUN\n5\n7\n", &error));
    ASSERT_EQ(s.Run(500).kind, SessionStop::kBreakpoint);
    EXPECT_TRUE(s.KeysLeft());
    s.Resume();
    const SessionStop stop = s.Run(500);
    EXPECT_EQ(stop.kind, SessionStop::kEditor);
    EXPECT_EQ(stop.report, "0/30");
    EXPECT_EQ(s.Rows()[0], "12");
}

// A program that runs by itself after LOAD: its first line is traced and
// can stop at a breakpoint and on entry.
TEST(Session, TheFirstLineOfAProgramThatRunsByItself) {
    const std::vector<std::uint8_t> rom = Rom();
    if (rom.empty()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    const std::string text = "#!autorun 10\n10 PRINT \"A\"\n20 PRINT \"B\"\n";
    for (const int way : {0, 1, 2}) {
        Session s;
        std::vector<int> traced;
        s.Trace([&traced](int line, std::uint64_t) { traced.push_back(line); });
        if (way == 1) s.SetBreakpoints({10});
        if (way == 2) s.StopOnEntry();
        ASSERT_EQ(s.PowerOn(rom), "");
        std::string warning;
        ASSERT_EQ(s.LoadImage(Image(text, true), &warning), "");
        EXPECT_TRUE(s.AutoRun());
        EXPECT_EQ(s.DefaultKeys(true), "");
        const SessionStop stop = s.Run(500);
        if (way == 0) {
            EXPECT_EQ(stop.kind, SessionStop::kEditor);
            EXPECT_EQ(traced, (std::vector<int>{10, 20}));
        } else {
            EXPECT_EQ(stop.kind, way == 1 ? SessionStop::kBreakpoint : SessionStop::kEntry);
            EXPECT_EQ(stop.line, 10);
            EXPECT_EQ(s.Rows()[0], "");  // before the line's effect
        }
    }
}

// What the session refuses, with its words.
TEST(Session, RefusesWhatCannotRun) {
    Session s;
    EXPECT_NE(s.PowerOn(std::vector<std::uint8_t>(100)).find("not a ZX81 ROM"), std::string::npos);
    EXPECT_FALSE(s.On());
    const std::vector<std::uint8_t> rom = Rom();
    if (rom.empty()) GTEST_SKIP() << kNoRom << ": the rest is skipped";
    ASSERT_EQ(s.PowerOn(rom, 1), "");
    std::string warning;
    EXPECT_NE(s.LoadImage({}, &warning).find("empty"), std::string::npos);
    const std::string text = "10 PRINT 1\n";
    EXPECT_NE(s.LoadImage(std::vector<std::uint8_t>(text.begin(), text.end()), &warning).find("a text file"),
              std::string::npos);
    std::string big;
    for (int line = 1; line <= 4; ++line) big += std::to_string(line) + " REM " + std::string(300, 'A') + "\n";
    EXPECT_NE(s.LoadImage(Image(big), &warning).find("1K of RAM"), std::string::npos);
}

}  // namespace

namespace {

// Numbers as the ROM's own PRINT shows them: random five-byte numbers of
// any exponent put into an array and PRINTed by the ROM, against the
// session's text of each (the ROM's PRINT-FP run on a copy of the machine,
// its own arithmetic's last digit included), and against the rounding
// used where no machine runs (nine digits, half up, then eight), which
// misses that last digit for about one value in a hundred, almost all of
// them past E+20 or below E-20.
TEST(Session, NumbersAsTheROMsPrintShowsThem) {
    const std::vector<std::uint8_t> rom = Rom();
    if (rom.empty()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    Session s;
    Start(&s, rom, "10 DIM A(22)\n20 CLS\n30 FOR I=1 TO 22\n40 PRINT A(I)\n50 NEXT I\n60 GOTO 20\n");
    s.SetBreakpoints({20});
    std::uint32_t seed = 81;
    auto random = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8 & 0xFF; };
    std::vector<basforge::Number5> shown;
    int same = 0, all = 0;
    std::vector<std::string> differ;
    for (int round = 0; round < 101; ++round) {
        const SessionStop stop = s.Run(2000);
        ASSERT_EQ(stop.kind, SessionStop::kBreakpoint) << round;
        const std::vector<std::string> rows = s.Rows();
        for (std::size_t k = 0; k < shown.size(); ++k) {
            const std::string text = s.Printed(shown[k]);
            EXPECT_EQ(rows[k], text);
            const std::string rounded = basforge::PrintedNumber(shown[k]);
            ++all;
            if (rows[k] == rounded) {
                ++same;
                continue;
            }
            if (differ.size() < 20) differ.push_back(rows[k] + " printed, " + rounded + " rounded");
            // One in the eighth digit.
            const double printed = std::strtod(rows[k].c_str(), nullptr), ours = std::strtod(rounded.c_str(), nullptr);
            const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(ours))) - 7);
            EXPECT_LE(std::fabs(printed - ours), 1.01 * unit) << rows[k] << " printed, " << rounded << " rounded";
        }
        // New values: any exponent, any mantissa and sign.
        shown.clear();
        const unsigned at = s.Machine().Peek16(basforge::sv::VARS) + 6;
        for (unsigned k = 0; k < 22; ++k) {
            basforge::Number5 n{};
            n[0] = static_cast<std::uint8_t>(1 + random() % 255);
            for (std::size_t b = 1; b < 5; ++b) n[b] = static_cast<std::uint8_t>(random());
            for (unsigned b = 0; b < 5; ++b) s.Machine().Poke(static_cast<std::uint16_t>(at + 5 * k + b), n[b]);
            shown.push_back(n);
        }
        s.Resume();
    }
    std::string list;
    for (const std::string& d : differ) list += d + "\n";
    EXPECT_GE(all, 2000);
    EXPECT_GE(same * 1000, all * 985) << same << " of " << all << " agree:\n" << list;
}

}  // namespace

namespace {

// The frame is the ZX81's: 310 lines of 207 T-states at 50 Hz, each line of
// the picture as long as the sync generator's.  A program's frame counter
// (FRAMES, which the display counts down) over 3000 frames of the machine's
// time, and the lines of the picture as the ROM's display makes them.
TEST(Session, TheFrameIsTheZX81s) {
    const std::vector<std::uint8_t> rom = Rom();
    if (rom.empty()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    constexpr double kFrame = 207.0 * 310;  // T-states
    Session s;
    Start(&s, rom, "10 LET A=A\n20 GOTO 10\n");  // (stops with report 2 unless A is set)
    std::string error;
    ASSERT_TRUE(s.Type("LET A=1\n", &error));
    basforge::ZX81& m = s.Machine();
    ASSERT_EQ(s.Run(100).kind, SessionStop::kEditor);
    ASSERT_TRUE(s.Type("GOTO 10\n", &error));
    ASSERT_EQ(s.Run(100).kind, SessionStop::kRunning);
    const unsigned before = m.Peek16(basforge::sv::FRAMES) & 0x7FFF;
    const std::uint64_t start = m.TStates();
    ASSERT_EQ(s.Run(3000).kind, SessionStop::kRunning);
    const unsigned after = m.Peek16(basforge::sv::FRAMES) & 0x7FFF;
    const double counted = static_cast<double>((before - after) & 0x7FFF);
    const double frames = static_cast<double>(m.TStates() - start) / kFrame;  // 3039.2
    EXPECT_NEAR(counted, frames, 2.0) << "the frame is " << static_cast<double>(m.TStates() - start) / counted;
    // Every line of the picture is the generator's 207 T-states: its
    // pictures come one a frame.
    for (const std::uint64_t first = m.Pictures(); m.Pictures() == first;) m.Step();
    const std::uint64_t pictures = m.Pictures(), t = m.TStates();
    while (m.Pictures() < pictures + 100) m.Step();
    EXPECT_NEAR(static_cast<double>(m.TStates() - t) / 100, kFrame, kFrame * 0.001);
}

}  // namespace
