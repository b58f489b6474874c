// The ZX81's syntax check against its ROM: every line of
// tests/fixtures/rom_syntax.txt was typed on the genuine ROM (by
// type_rom_syntax.py beside it), which took it or refused it with its marker
// at a place; the line converted by basforge must give the ROM's codes, and
// the check must take and refuse the same lines and mark the same place.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "basforge.h"
#include "syntax.h"

namespace {

using namespace basforge;

struct Typed {
    bool accepted;
    int marker;  // in the statement's codes, hidden numbers not counted
    std::string codes, text;
};

std::vector<Typed> Fixture() {
    std::ifstream in(FIXTURES_DIR "/rom_syntax.txt");
    std::vector<Typed> lines;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string verdict, marker, codes, text;
        std::getline(fields, verdict, '\t');
        std::getline(fields, marker, '\t');
        std::getline(fields, codes, '\t');
        std::getline(fields, text);
        lines.push_back({verdict == "accepted", marker == "-" ? -1 : std::stoi(marker), codes, text});
    }
    return lines;
}

// The codes of a body without its hidden numbers, as the fixture writes them.
std::string Codes(const std::uint8_t* body, int length, int upto, int* index) {
    std::string out;
    *index = -1;
    int count = 0;
    for (int i = 0; i < length;) {
        if (i >= upto && *index < 0) *index = count;
        if (body[i] == kNumberMark && body[0] != tok::REM) {
            i += 6;
            continue;
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", body[i]);
        out += (out.empty() ? "" : " ") + std::string(hex);
        ++count;
        ++i;
    }
    if (*index < 0) *index = count;
    return out;
}

TEST(RomSyntax, TakesAndRefusesWhatTheROMDoesWithItsMarker) {
    const std::vector<Typed> lines = Fixture();
    ASSERT_GT(lines.size(), 900u);
    int refused = 0, compared = 0;
    for (const Typed& typed : lines) {
        const std::string text = "10 " + typed.text + "\n";
        const Conversion converted = ConvertText(Settings(), text.data(), text.size());
        // basforge stops on the line itself (a number it cannot store,
        // 1E-99 among them, which the ROM takes as 0): the checker reports
        // basforge's own error for it.
        if (converted.failure) continue;
        const std::uint8_t* record = converted.image.data() + kSysVarsSize;
        const int length = (record[2] | record[3] << 8) - 1;  // without the NEWLINE
        SyntaxError error;
        const bool ok = CheckLineSyntax(record + 4, length, &error);
        int marker;
        const std::string codes = Codes(record + 4, length, ok ? length : error.at, &marker);
        EXPECT_EQ(codes, typed.codes) << typed.text;
        EXPECT_EQ(ok, typed.accepted) << typed.text << (ok ? "" : std::string(": ") + error.expected);
        if (!ok && !typed.accepted) {
            EXPECT_EQ(marker, typed.marker) << typed.text << ": " << error.expected;
            ++refused;
        }
        ++compared;
    }
    EXPECT_GT(compared, 900);
    EXPECT_GT(refused, 400);
}

}  // namespace
