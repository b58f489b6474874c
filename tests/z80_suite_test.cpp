// The Z80 core against the Fuse emulator's Z80 tests, read where the
// project's shared test data lives (../shared/z80-tests; no copy is kept
// here): each test's registers, memory and T-states after running it as
// Fuse's own harness does.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "z80.h"

namespace {

using basforge::Z80;

std::string Registers(const basforge::Z80Registers& r) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "AF=%04X BC=%04X DE=%04X HL=%04X AF'=%04X BC'=%04X DE'=%04X HL'=%04X IX=%04X IY=%04X PC=%04X "
                  "SP=%04X MEMPTR=%04X I=%02X R=%02X IM=%d IFF=%d%d halt=%d",
                  r.a << 8 | r.f, r.b << 8 | r.c, r.d << 8 | r.e, r.h << 8 | r.l, r.af_, r.bc_, r.de_, r.hl_, r.ix,
                  r.iy, r.pc, r.sp, r.memptr, r.i, r.r, r.im, r.iff1, r.iff2, r.halted);
    return text;
}

}  // namespace

namespace {

// The Fuse emulator's Z80 tests (read from ../shared/z80-tests at test
// time): the state before and after, as its harness runs them.
struct FuseState {
    std::string name;
    basforge::Z80Registers regs;
    int t_states = 0;
    std::vector<std::pair<unsigned, std::vector<unsigned>>> memory;
};

// Reads one test's registers and memory blocks; false at the file's end.
bool ReadFuseState(std::istream& in, FuseState* state) {
    std::string line;
    state->memory.clear();
    do
        if (!std::getline(in, line)) return false;
    while (line.empty());
    state->name = line;
    // The expected file lists the events first, each line indented.
    while (std::getline(in, line) && !line.empty() && line[0] == ' ') {}
    std::istringstream regs(line);
    unsigned af, bc, de, hl, af_, bc_, de_, hl_, ix, iy, sp, pc, memptr;
    regs >> std::hex >> af >> bc >> de >> hl >> af_ >> bc_ >> de_ >> hl_ >> ix >> iy >> sp >> pc >> memptr;
    unsigned i, r, iff1, iff2, im, halted;
    int t;
    in >> std::hex >> i >> r >> std::dec >> iff1 >> iff2 >> im >> halted >> t;
    basforge::Z80Registers& s = state->regs;
    s = basforge::Z80Registers();
    auto high = [](unsigned v) { return static_cast<std::uint8_t>(v >> 8); };
    auto low = [](unsigned v) { return static_cast<std::uint8_t>(v); };
    s.a = high(af), s.f = low(af), s.b = high(bc), s.c = low(bc), s.d = high(de), s.e = low(de), s.h = high(hl),
    s.l = low(hl);
    s.af_ = static_cast<std::uint16_t>(af_), s.bc_ = static_cast<std::uint16_t>(bc_);
    s.de_ = static_cast<std::uint16_t>(de_), s.hl_ = static_cast<std::uint16_t>(hl_);
    s.ix = static_cast<std::uint16_t>(ix), s.iy = static_cast<std::uint16_t>(iy);
    s.sp = static_cast<std::uint16_t>(sp), s.pc = static_cast<std::uint16_t>(pc);
    s.memptr = static_cast<std::uint16_t>(memptr);
    s.i = low(i), s.r = low(r), s.iff1 = iff1, s.iff2 = iff2, s.im = static_cast<int>(im), s.halted = halted;
    state->t_states = t;
    // Memory blocks, "-1" ending each and the list (the expected file
    // ends its list at the blank line).
    std::getline(in, line);
    while (std::getline(in, line) && !line.empty() && line != "-1") {
        std::istringstream block(line);
        unsigned address;
        block >> std::hex >> address;
        std::vector<unsigned> bytes;
        for (std::string b; block >> b && b != "-1";)
            bytes.push_back(static_cast<unsigned>(std::stoul(b, nullptr, 16)));
        state->memory.emplace_back(address, bytes);
    }
    return true;
}

struct FuseBus {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(65536);
    std::uint8_t Fetch(std::uint16_t a) { return memory[a]; }
    std::uint8_t Read(std::uint16_t a) { return memory[a]; }
    void Write(std::uint16_t a, std::uint8_t v) { memory[a] = v; }
    std::uint8_t In(std::uint16_t port) { return static_cast<std::uint8_t>(port >> 8); }
    void Out(std::uint16_t, std::uint8_t) {}
    std::uint8_t InterruptData() { return 0xFF; }
};

}  // namespace

TEST(Z80, PassesTheFuseSuite) {
    const std::string folder = std::string(Z80_TESTS_DIR) + "/";
    std::ifstream in(folder + "tests.in"), expected(folder + "tests.expected");
    if (!in || !expected) GTEST_SKIP() << "the Fuse Z80 tests are not in " << folder << ": the test is skipped";
    FuseState before, after;
    int tests = 0;
    while (ReadFuseState(in, &before)) {
        ASSERT_TRUE(ReadFuseState(expected, &after)) << "tests.expected ends before " << before.name;
        ASSERT_EQ(before.name, after.name);
        FuseBus bus;
        for (std::size_t a = 0; a < bus.memory.size(); ++a)
            bus.memory[a] = static_cast<std::uint8_t>(0xDEADBEEFu >> (24 - 8 * (a % 4)));
        for (const auto& block : before.memory)
            for (std::size_t k = 0; k < block.second.size(); ++k)
                bus.memory[(block.first + k) & 0xFFFF] = static_cast<std::uint8_t>(block.second[k]);
        std::vector<std::uint8_t> want = bus.memory;
        for (const auto& block : after.memory)
            for (std::size_t k = 0; k < block.second.size(); ++k)
                want[(block.first + k) & 0xFFFF] = static_cast<std::uint8_t>(block.second[k]);
        Z80<FuseBus> cpu(&bus);
        cpu.regs = before.regs;
        int t = 0;
        while (t < before.t_states) t += cpu.Step();
        EXPECT_EQ(Registers(cpu.regs), Registers(after.regs)) << before.name;
        EXPECT_EQ(t, after.t_states) << before.name << ": T-states";
        EXPECT_TRUE(bus.memory == want) << before.name << ": memory";
        ++tests;
    }
    EXPECT_EQ(tests, 1356) << "tests in " << folder;
}
