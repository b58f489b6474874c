// The Z80 core against libz80ex, a well-kept emulator of the same processor:
// every opcode of every prefix from many random register, flag and memory
// states, instruction by instruction.  Registers, flags, memory writes, port
// traffic, T-states and HALT must be the same, and so must MEMPTR, which
// libz80ex does not show: a BIT n,(HL) after each instruction copies its
// high byte into flags 3 and 5 on both.
#include <gtest/gtest.h>
#include <z80ex/z80ex.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "z80.h"

namespace {

using basforge::Z80;

// What an instruction did outside the processor, in order.
struct Traffic {
    std::vector<std::string> events;
    void Add(const char* what, unsigned address, unsigned value) {
        char text[48];
        std::snprintf(text, sizeof text, "%s %04X %02X", what, address, value);
        events.emplace_back(text);
    }
};

// The value a port gives: the same for both, from the port and the count.
std::uint8_t PortValue(unsigned port, std::size_t count) {
    return static_cast<std::uint8_t>((port * 2654435761u) >> 24 ^ count * 37);
}

struct TestBus {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(65536);
    Traffic traffic;
    std::size_t reads = 0;
    std::uint8_t Fetch(std::uint16_t a) { return memory[a]; }
    std::uint8_t Read(std::uint16_t a) { return memory[a]; }
    void Write(std::uint16_t a, std::uint8_t v) {
        memory[a] = v;
        traffic.Add("write", a, v);
    }
    std::uint8_t In(std::uint16_t port) {
        const std::uint8_t v = PortValue(port, reads++);
        traffic.Add("in", port, v);
        return v;
    }
    void Out(std::uint16_t port, std::uint8_t v) { traffic.Add("out", port, v); }
    std::uint8_t InterruptData() { return data; }
    std::uint8_t data = 0xFF;
};

// libz80ex on a memory of its own.
struct Reference {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(65536);
    Traffic traffic;
    std::size_t reads = 0;
    std::uint8_t data = 0xFF;
    Z80EX_CONTEXT* cpu;

    static Z80EX_BYTE MemRead(Z80EX_CONTEXT*, Z80EX_WORD a, int, void* self) {
        return static_cast<Reference*>(self)->memory[a];
    }
    static void MemWrite(Z80EX_CONTEXT*, Z80EX_WORD a, Z80EX_BYTE v, void* self) {
        auto* r = static_cast<Reference*>(self);
        r->memory[a] = v;
        r->traffic.Add("write", a, v);
    }
    static Z80EX_BYTE PortRead(Z80EX_CONTEXT*, Z80EX_WORD port, void* self) {
        auto* r = static_cast<Reference*>(self);
        const std::uint8_t v = PortValue(port, r->reads++);
        r->traffic.Add("in", port, v);
        return v;
    }
    static void PortWrite(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE v, void* self) {
        static_cast<Reference*>(self)->traffic.Add("out", port, v);
    }
    static Z80EX_BYTE IntRead(Z80EX_CONTEXT*, void* self) { return static_cast<Reference*>(self)->data; }

    Reference() { cpu = z80ex_create(MemRead, this, MemWrite, this, PortRead, this, PortWrite, this, IntRead, this); }
    ~Reference() { z80ex_destroy(cpu); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // One whole instruction (libz80ex steps over a prefix on its own).
    int Step() {
        int t = 0;
        do t += z80ex_step(cpu);
        while (z80ex_last_op_type(cpu) != 0);
        return t;
    }
};

// The state both processors start from.
void Load(const basforge::Z80Registers& s, Z80<TestBus>* ours, Reference* ref) {
    ours->regs = s;
    auto set = [&](Z80_REG_T reg, unsigned v) { z80ex_set_reg(ref->cpu, reg, static_cast<Z80EX_WORD>(v)); };
    auto pair = [](std::uint8_t high, std::uint8_t low) { return static_cast<unsigned>(high) << 8 | low; };
    set(regAF, pair(s.a, s.f));
    set(regBC, pair(s.b, s.c));
    set(regDE, pair(s.d, s.e));
    set(regHL, pair(s.h, s.l));
    set(regAF_, s.af_);
    set(regBC_, s.bc_);
    set(regDE_, s.de_);
    set(regHL_, s.hl_);
    set(regIX, s.ix);
    set(regIY, s.iy);
    set(regPC, s.pc);
    set(regSP, s.sp);
    set(regI, s.i);
    set(regR, s.r & 0x7F);
    set(regR7, s.r & 0x80);
    set(regIM, static_cast<unsigned>(s.im));
    set(regIFF1, s.iff1);
    set(regIFF2, s.iff2);
}

// Both processors' registers, as one line each, to compare and to show.
std::string Ours(const basforge::Z80Registers& r) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "AF=%04X BC=%04X DE=%04X HL=%04X AF'=%04X BC'=%04X DE'=%04X HL'=%04X IX=%04X IY=%04X PC=%04X "
                  "SP=%04X I=%02X R=%02X IM=%d IFF=%d%d halt=%d",
                  r.a << 8 | r.f, r.b << 8 | r.c, r.d << 8 | r.e, r.h << 8 | r.l, r.af_, r.bc_, r.de_, r.hl_, r.ix,
                  r.iy, r.pc, r.sp, r.i, r.r, r.im, r.iff1, r.iff2, r.halted);
    return text;
}

std::string Theirs(Reference* ref) {
    auto get = [&](Z80_REG_T reg) { return static_cast<unsigned>(z80ex_get_reg(ref->cpu, reg)); };
    char text[200];
    std::snprintf(text, sizeof text,
                  "AF=%04X BC=%04X DE=%04X HL=%04X AF'=%04X BC'=%04X DE'=%04X HL'=%04X IX=%04X IY=%04X PC=%04X "
                  "SP=%04X I=%02X R=%02X IM=%u IFF=%u%u halt=%d",
                  get(regAF), get(regBC), get(regDE), get(regHL), get(regAF_), get(regBC_), get(regDE_), get(regHL_),
                  get(regIX), get(regIY), get(regPC), get(regSP), get(regI), (get(regR) & 0x7F) | (get(regR7) & 0x80),
                  get(regIM), get(regIFF1), get(regIFF2), z80ex_doing_halt(ref->cpu));
    return text;
}

basforge::Z80Registers RandomState(std::mt19937& rng) {
    auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
    auto word = [&] { return static_cast<std::uint16_t>(rng()); };
    basforge::Z80Registers s;
    s.a = byte(), s.f = byte(), s.b = byte(), s.c = byte(), s.d = byte(), s.e = byte(), s.h = byte(), s.l = byte();
    s.af_ = word(), s.bc_ = word(), s.de_ = word(), s.hl_ = word(), s.ix = word(), s.iy = word();
    s.sp = word(), s.pc = word(), s.i = byte(), s.r = byte();
    s.im = static_cast<int>(rng() % 3);
    s.iff1 = rng() & 1;
    s.iff2 = rng() & 1;
    // Small values of B and BC, so that repeating block instructions end.
    if (rng() % 2) s.b = static_cast<std::uint8_t>(rng() % 3), s.c = static_cast<std::uint8_t>(rng() % 3);
    return s;
}

// Runs the instruction bytes from one random state on both and compares.
void Compare(const std::vector<std::uint8_t>& code, std::mt19937& rng, const std::string& what) {
    // Memory: one of a few random fillings (the random registers address
    // all of it), the instruction at PC.
    static const std::vector<std::vector<std::uint8_t>> fillings = [] {
        std::mt19937 fill(64);
        std::vector<std::vector<std::uint8_t>> all(8, std::vector<std::uint8_t>(65536));
        for (auto& memory : all)
            for (auto& b : memory) b = static_cast<std::uint8_t>(fill());
        return all;
    }();
    TestBus bus;
    Z80<TestBus> ours(&bus);
    Reference ref;
    bus.memory = fillings[rng() % fillings.size()];
    basforge::Z80Registers s = RandomState(rng);
    for (std::size_t k = 0; k < code.size(); ++k) bus.memory[(s.pc + k) & 0xFFFF] = code[k];
    ref.memory = bus.memory;
    Load(s, &ours, &ref);
    const int our_t = ours.Step();
    const int their_t = ref.Step();
    // Where libz80ex is not an NMOS Z80 the Fuse suite below decides:
    // SCF and CCF take flags 3 and 5 from Q as well, and EX (SP),rr writes
    // the high byte first.
    const std::string op = what.size() > 3 && (what[0] == 'D' || what[0] == 'F') ? what.substr(3) : what;
    if (op == "37" || op == "3F") {
        z80ex_set_reg(ref.cpu, regAF,
                      static_cast<Z80EX_WORD>((z80ex_get_reg(ref.cpu, regAF) & ~0x28) | (ours.regs.f & 0x28)));
    }
    if (op == "E3") {
        std::sort(bus.traffic.events.begin(), bus.traffic.events.end());
        std::sort(ref.traffic.events.begin(), ref.traffic.events.end());
    }
    ASSERT_EQ(Ours(ours.regs), Theirs(&ref)) << what << " from " << Ours(s);
    ASSERT_EQ(our_t, their_t) << what << " T-states from " << Ours(s);
    ASSERT_EQ(bus.traffic.events, ref.traffic.events) << what << " from " << Ours(s);
    if (ours.regs.halted) return;
    // MEMPTR: BIT 0,(HL) shows its high byte in flags 3 and 5.
    const std::uint16_t pc = ours.regs.pc;
    bus.memory[pc] = ref.memory[pc] = 0xCB;
    bus.memory[(pc + 1) & 0xFFFF] = ref.memory[(pc + 1) & 0xFFFF] = 0x46;
    ours.Step();
    ref.Step();
    // IN B,(C) and IN C,(C): libz80ex forms MEMPTR from the BC the
    // instruction has just loaded; the processor takes the BC it read the
    // port from (BC + 1), as this core does.
    if (what != "ED 40" && what != "ED 48") {
        ASSERT_EQ(Ours(ours.regs), Theirs(&ref)) << what << ": MEMPTR differs, from " << Ours(s);
    }
}

TEST(Z80, EveryOpcodeOfEveryPrefixAsLibz80ex) {
    std::mt19937 rng(1981);
    constexpr int kStates = 24;
    for (int op = 0; op < 256; ++op) {
        char name[32];
        for (int k = 0; k < kStates; ++k) {
            std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(op), static_cast<std::uint8_t>(rng()),
                                               static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
            std::snprintf(name, sizeof name, "%02X", op);
            Compare(bytes, rng, name);
            for (const std::uint8_t prefix :
                 {std::uint8_t{0xCB}, std::uint8_t{0xED}, std::uint8_t{0xDD}, std::uint8_t{0xFD}}) {
                std::vector<std::uint8_t> prefixed = {prefix};
                prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
                std::snprintf(name, sizeof name, "%02X %02X", prefix, op);
                Compare(prefixed, rng, name);
            }
            for (const std::uint8_t prefix : {std::uint8_t{0xDD}, std::uint8_t{0xFD}}) {
                const std::vector<std::uint8_t> indexed = {prefix, 0xCB, static_cast<std::uint8_t>(rng()),
                                                           static_cast<std::uint8_t>(op)};
                std::snprintf(name, sizeof name, "%02X CB d %02X", prefix, op);
                Compare(indexed, rng, name);
            }
            if (HasFatalFailure()) return;
        }
    }
}

// Interrupts: NMI, and INT in every mode with the byte on the bus, from a
// running or a halted processor, against libz80ex's taking of them.
TEST(Z80, InterruptsAsLibz80ex) {
    std::mt19937 rng(2026);
    for (int round = 0; round < 3000; ++round) {
        TestBus bus;
        Z80<TestBus> ours(&bus);
        Reference ref;
        for (std::size_t a = 0; a < 65536; ++a) bus.memory[a] = static_cast<std::uint8_t>(rng());
        basforge::Z80Registers s = RandomState(rng);
        s.iff1 = true;
        const bool halted = rng() % 2;
        // A HALT (or a NOP) to take it after; in mode 0 an RST on the bus.
        bus.memory[s.pc] = halted ? 0x76 : 0x00;
        bus.data = ref.data =
            s.im == 0 ? static_cast<std::uint8_t>(0xC7 | (rng() % 8) << 3) : static_cast<std::uint8_t>(rng());
        ref.memory = bus.memory;
        Load(s, &ours, &ref);
        ASSERT_EQ(ours.Step(), ref.Step());
        const bool nmi = rng() % 3 == 0;
        int our_t, their_t;
        if (nmi) {
            ours.Nmi();
            our_t = ours.Step();
            their_t = z80ex_nmi(ref.cpu);
        } else {
            ours.SetInt(true);
            our_t = ours.Step();
            their_t = z80ex_int(ref.cpu);
        }
        ASSERT_EQ(Ours(ours.regs), Theirs(&ref)) << (nmi ? "NMI" : "INT") << " from " << Ours(s);
        ASSERT_EQ(our_t, their_t) << (nmi ? "NMI" : "INT") << " in mode " << s.im;
        ASSERT_EQ(bus.traffic.events, ref.traffic.events);
    }
}

}  // namespace
