// A Z80 processor: every documented and undocumented instruction (the CB,
// ED, DD, FD, DDCB and FDCB prefixes), the undocumented flag bits 3 and 5,
// MEMPTR, the refresh register R, interrupt modes 0, 1 and 2, HALT, NMI
// and INT, and the T-states of each instruction.
//
// The machine around it is the template parameter Bus, which provides:
//   std::uint8_t Fetch(std::uint16_t address);   an opcode fetch (M1)
//   std::uint8_t Read(std::uint16_t address);
//   void Write(std::uint16_t address, std::uint8_t value);
//   std::uint8_t In(std::uint16_t port);
//   void Out(std::uint16_t port, std::uint8_t value);
//   std::uint8_t InterruptData();                the byte on the bus when INT is taken
// Everything is inline so that the machine's memory access is too.
#ifndef BASFORGE_Z80_H
#define BASFORGE_Z80_H

#include <cstdint>

namespace basforge {

struct Z80Registers {
    std::uint8_t a = 0xFF, f = 0xFF, b = 0, c = 0, d = 0, e = 0, h = 0, l = 0;
    std::uint16_t af_ = 0, bc_ = 0, de_ = 0, hl_ = 0;  // the alternate set
    std::uint16_t ix = 0, iy = 0, sp = 0xFFFF, pc = 0;
    std::uint8_t i = 0, r = 0;  // r: bit 7 as written, bits 0-6 counting
    std::uint16_t memptr = 0;
    bool iff1 = false, iff2 = false;
    int im = 0;
    bool halted = false;
};

template <typename Bus>
class Z80 {
  public:
    explicit Z80(Bus* bus) : bus_(bus) {}

    Z80Registers regs;

    // Runs one instruction (or one T-state group of HALT), taking a pending
    // NMI or an INT first where the processor would; returns the T-states.
    int Step();
    // Interrupt requests: an NMI is taken once; INT is a level, taken while
    // it is held and interrupts are enabled.
    void Nmi() { nmi_ = true; }
    // The next Step takes an interrupt rather than an instruction.
    bool InterruptNext() const { return nmi_ || (int_ && regs.iff1 && !ei_delay_); }
    void SetInt(bool held) { int_ = held; }
    void CancelInterrupts() { nmi_ = int_ = ei_delay_ = false; }
    void Reset() {
        regs = Z80Registers();
        nmi_ = int_ = ei_delay_ = false;
        q_ = 0;
    }

  private:
    Bus* bus_;
    bool nmi_ = false, int_ = false, ei_delay_ = false;
    int t_ = 0;  // T-states of the instruction under way
    // Q: the flags the last instruction wrote (0 when it wrote none), which
    // SCF and CCF mix into bits 3 and 5 as an NMOS Z80 does.
    std::uint8_t q_ = 0;
    bool wrote_f_ = false;
    std::uint8_t& F() {
        wrote_f_ = true;
        return regs.f;
    }

    enum : std::uint8_t { kC = 0x01, kN = 0x02, kP = 0x04, kX = 0x08, kH = 0x10, kY = 0x20, kZ = 0x40, kS = 0x80 };

    // ---------------------------------------------------------- tables
    // The flags of each result, worked out when the program is compiled.
    struct Tables {
        std::uint8_t sz[256] = {}, szp[256] = {};
        constexpr Tables() {
            for (int v = 0; v < 256; ++v) {
                std::uint8_t f = static_cast<std::uint8_t>(v & (kS | kX | kY));
                if (v == 0) f |= kZ;
                sz[v] = f;
                int bits = 0;
                for (int k = 0; k < 8; ++k) bits += v >> k & 1;
                szp[v] = static_cast<std::uint8_t>(f | ((bits & 1) ? 0 : kP));
            }
        }
    };
    static constexpr Tables kTables{};
    static const Tables& T() { return kTables; }

    // ---------------------------------------------------------- memory
    std::uint8_t Rd(std::uint16_t a) { return bus_->Read(a); }
    void Wr(std::uint16_t a, std::uint8_t v) { bus_->Write(a, v); }
    std::uint16_t Rd16(std::uint16_t a) {
        return static_cast<std::uint16_t>(Rd(a) | Rd(static_cast<std::uint16_t>(a + 1)) << 8);
    }
    void Wr16(std::uint16_t a, std::uint16_t v) {
        Wr(a, static_cast<std::uint8_t>(v));
        Wr(static_cast<std::uint16_t>(a + 1), static_cast<std::uint8_t>(v >> 8));
    }
    void IncR() { regs.r = static_cast<std::uint8_t>((regs.r & 0x80) | ((regs.r + 1) & 0x7F)); }
    std::uint8_t FetchOp() {
        const std::uint8_t op = bus_->Fetch(regs.pc++);
        IncR();
        return op;
    }
    std::uint8_t Imm() { return Rd(regs.pc++); }
    std::uint16_t Imm16() {
        const std::uint16_t v = Rd16(regs.pc);
        regs.pc = static_cast<std::uint16_t>(regs.pc + 2);
        return v;
    }
    void Push(std::uint16_t v) {
        regs.sp = static_cast<std::uint16_t>(regs.sp - 2);
        Wr(static_cast<std::uint16_t>(regs.sp + 1), static_cast<std::uint8_t>(v >> 8));
        Wr(regs.sp, static_cast<std::uint8_t>(v));
    }
    std::uint16_t Pop() {
        const std::uint16_t v = Rd16(regs.sp);
        regs.sp = static_cast<std::uint16_t>(regs.sp + 2);
        return v;
    }

    // ---------------------------------------------------------- register pairs
    std::uint16_t BC() const { return static_cast<std::uint16_t>(regs.b << 8 | regs.c); }
    std::uint16_t DE() const { return static_cast<std::uint16_t>(regs.d << 8 | regs.e); }
    std::uint16_t HL() const { return static_cast<std::uint16_t>(regs.h << 8 | regs.l); }
    std::uint16_t AF() const { return static_cast<std::uint16_t>(regs.a << 8 | regs.f); }
    void SetBC(std::uint16_t v) { regs.b = static_cast<std::uint8_t>(v >> 8), regs.c = static_cast<std::uint8_t>(v); }
    void SetDE(std::uint16_t v) { regs.d = static_cast<std::uint8_t>(v >> 8), regs.e = static_cast<std::uint8_t>(v); }
    void SetHL(std::uint16_t v) { regs.h = static_cast<std::uint8_t>(v >> 8), regs.l = static_cast<std::uint8_t>(v); }
    void SetAF(std::uint16_t v) { regs.a = static_cast<std::uint8_t>(v >> 8), regs.f = static_cast<std::uint8_t>(v); }

    // The 16-bit register of a table index 0..3 (BC DE HL/IX/IY SP).
    std::uint16_t Pair(int p, std::uint16_t* index) const {
        switch (p) {
        case 0: return BC();
        case 1: return DE();
        case 2: return index ? *index : HL();
        default: return regs.sp;
        }
    }
    void SetPair(int p, std::uint16_t v, std::uint16_t* index) {
        switch (p) {
        case 0: SetBC(v); break;
        case 1: SetDE(v); break;
        case 2:
            if (index)
                *index = v;
            else
                SetHL(v);
            break;
        default: regs.sp = v;
        }
    }

    // An 8-bit register by its code 0..7 (B C D E H L - A), H and L being
    // the index register's halves under a prefix.
    std::uint8_t Reg8(int r, std::uint16_t* index) const {
        switch (r) {
        case 0: return regs.b;
        case 1: return regs.c;
        case 2: return regs.d;
        case 3: return regs.e;
        case 4: return index ? static_cast<std::uint8_t>(*index >> 8) : regs.h;
        case 5: return index ? static_cast<std::uint8_t>(*index) : regs.l;
        default: return regs.a;
        }
    }
    void SetReg8(int r, std::uint8_t v, std::uint16_t* index) {
        switch (r) {
        case 0: regs.b = v; break;
        case 1: regs.c = v; break;
        case 2: regs.d = v; break;
        case 3: regs.e = v; break;
        case 4:
            if (index)
                *index = static_cast<std::uint16_t>((*index & 0x00FF) | v << 8);
            else
                regs.h = v;
            break;
        case 5:
            if (index)
                *index = static_cast<std::uint16_t>((*index & 0xFF00) | v);
            else
                regs.l = v;
            break;
        default: regs.a = v;
        }
    }

    // ---------------------------------------------------------- arithmetic
    void Add8(std::uint8_t v, int carry) {
        const int r = regs.a + v + carry;
        const std::uint8_t res = static_cast<std::uint8_t>(r);
        F() = static_cast<std::uint8_t>(T().sz[res] | (r > 0xFF ? kC : 0) | ((regs.a ^ v ^ r) & kH) |
                                        (((regs.a ^ ~v) & (regs.a ^ r) & 0x80) ? kP : 0));
        regs.a = res;
    }
    void Sub8(std::uint8_t v, int carry, bool store) {
        const int r = regs.a - v - carry;
        const std::uint8_t res = static_cast<std::uint8_t>(r);
        std::uint8_t f =
            static_cast<std::uint8_t>((T().sz[res] & ~(kX | kY)) | kN | (r < 0 ? kC : 0) | ((regs.a ^ v ^ r) & kH) |
                                      (((regs.a ^ v) & (regs.a ^ r) & 0x80) ? kP : 0));
        // CP takes bits 3 and 5 from the operand, the others from the result.
        f = static_cast<std::uint8_t>(f | ((store ? res : v) & (kX | kY)));
        F() = f;
        if (store) regs.a = res;
    }
    void And8(std::uint8_t v) {
        regs.a &= v;
        F() = static_cast<std::uint8_t>(T().szp[regs.a] | kH);
    }
    void Xor8(std::uint8_t v) {
        regs.a ^= v;
        F() = T().szp[regs.a];
    }
    void Or8(std::uint8_t v) {
        regs.a |= v;
        F() = T().szp[regs.a];
    }
    void Alu(int op, std::uint8_t v) {
        switch (op) {
        case 0: Add8(v, 0); break;
        case 1: Add8(v, regs.f & kC); break;
        case 2: Sub8(v, 0, true); break;
        case 3: Sub8(v, regs.f & kC, true); break;
        case 4: And8(v); break;
        case 5: Xor8(v); break;
        case 6: Or8(v); break;
        default: Sub8(v, 0, false);
        }
    }
    std::uint8_t Inc8(std::uint8_t v) {
        const std::uint8_t r = static_cast<std::uint8_t>(v + 1);
        F() = static_cast<std::uint8_t>((regs.f & kC) | T().sz[r] | (r == 0x80 ? kP : 0) | ((r & 0x0F) == 0 ? kH : 0));
        return r;
    }
    std::uint8_t Dec8(std::uint8_t v) {
        const std::uint8_t r = static_cast<std::uint8_t>(v - 1);
        F() = static_cast<std::uint8_t>((regs.f & kC) | T().sz[r] | kN | (r == 0x7F ? kP : 0) |
                                        ((r & 0x0F) == 0x0F ? kH : 0));
        return r;
    }
    std::uint16_t Add16(std::uint16_t a, std::uint16_t b) {
        const int r = a + b;
        regs.memptr = static_cast<std::uint16_t>(a + 1);
        F() = static_cast<std::uint8_t>((regs.f & (kS | kZ | kP)) | (r > 0xFFFF ? kC : 0) | (((a ^ b ^ r) >> 8) & kH) |
                                        ((r >> 8) & (kX | kY)));
        return static_cast<std::uint16_t>(r);
    }
    void Adc16(std::uint16_t v) {
        const std::uint16_t hl = HL();
        const int r = hl + v + (regs.f & kC);
        const std::uint16_t res = static_cast<std::uint16_t>(r);
        regs.memptr = static_cast<std::uint16_t>(hl + 1);
        F() = static_cast<std::uint8_t>((r > 0xFFFF ? kC : 0) | (((hl ^ v ^ r) >> 8) & kH) |
                                        (((hl ^ ~v) & (hl ^ r) & 0x8000) ? kP : 0) | ((res >> 8) & (kS | kX | kY)) |
                                        (res == 0 ? kZ : 0));
        SetHL(res);
    }
    void Sbc16(std::uint16_t v) {
        const std::uint16_t hl = HL();
        const int r = hl - v - (regs.f & kC);
        const std::uint16_t res = static_cast<std::uint16_t>(r);
        regs.memptr = static_cast<std::uint16_t>(hl + 1);
        F() = static_cast<std::uint8_t>(kN | (r < 0 ? kC : 0) | (((hl ^ v ^ r) >> 8) & kH) |
                                        (((hl ^ v) & (hl ^ r) & 0x8000) ? kP : 0) | ((res >> 8) & (kS | kX | kY)) |
                                        (res == 0 ? kZ : 0));
        SetHL(res);
    }

    // The rotations and shifts of the CB table, and their flags.
    std::uint8_t Rot(int op, std::uint8_t v) {
        std::uint8_t r, c;
        switch (op) {
        case 0: c = v >> 7, r = static_cast<std::uint8_t>(v << 1 | c); break;                  // RLC
        case 1: c = v & 1, r = static_cast<std::uint8_t>(v >> 1 | c << 7); break;              // RRC
        case 2: c = v >> 7, r = static_cast<std::uint8_t>(v << 1 | (regs.f & kC)); break;      // RL
        case 3: c = v & 1, r = static_cast<std::uint8_t>(v >> 1 | (regs.f & kC) << 7); break;  // RR
        case 4: c = v >> 7, r = static_cast<std::uint8_t>(v << 1); break;                      // SLA
        case 5: c = v & 1, r = static_cast<std::uint8_t>((v >> 1) | (v & 0x80)); break;        // SRA
        case 6: c = v >> 7, r = static_cast<std::uint8_t>(v << 1 | 1); break;                  // SLL
        default: c = v & 1, r = static_cast<std::uint8_t>(v >> 1);                             // SRL
        }
        F() = static_cast<std::uint8_t>(T().szp[r] | c);
        return r;
    }
    // The CB table's result for group x (0 a rotation or shift, 2 RES, 3 SET)
    // of bit or operation y on v.
    std::uint8_t Shifted(int x, int y, std::uint8_t v) {
        if (x == 0) return Rot(y, v);
        if (x == 2) return static_cast<std::uint8_t>(v & ~(1 << y));
        return static_cast<std::uint8_t>(v | (1 << y));
    }
    // The accumulator's rotations: S, Z and P kept, bits 3 and 5 from the result.
    void RotateA(std::uint8_t result, int carry) {
        regs.a = result;
        F() = static_cast<std::uint8_t>((regs.f & (kS | kZ | kP)) | carry | (result & (kX | kY)));
    }
    // BIT n,v: bits 3 and 5 from xy (the register, or MEMPTR's high byte).
    void Bit(int n, std::uint8_t v, std::uint8_t xy) {
        const std::uint8_t r = static_cast<std::uint8_t>(v & (1 << n));
        F() = static_cast<std::uint8_t>((regs.f & kC) | kH | (r ? 0 : (kZ | kP)) | (r & kS) | (xy & (kX | kY)));
    }

    bool Condition(int cc) const {
        switch (cc) {
        case 0: return !(regs.f & kZ);
        case 1: return regs.f & kZ;
        case 2: return !(regs.f & kC);
        case 3: return regs.f & kC;
        case 4: return !(regs.f & kP);
        case 5: return regs.f & kP;
        case 6: return !(regs.f & kS);
        default: return regs.f & kS;
        }
    }

    void Interrupt();
    void Execute(std::uint8_t op, std::uint16_t* index);
    void ExecuteCB(std::uint16_t* index);
    void ExecuteED();
};

// ---------------------------------------------------------------- interrupts

template <typename Bus>
void Z80<Bus>::Interrupt() {
    if (regs.halted) {  // the interrupt returns past the HALT
        regs.halted = false;
        ++regs.pc;
    }
    if (nmi_) {
        nmi_ = false;
        IncR();
        regs.iff1 = false;
        Push(regs.pc);
        regs.pc = regs.memptr = 0x0066;
        t_ += 11;
        return;
    }
    IncR();
    regs.iff1 = regs.iff2 = false;
    const std::uint8_t data = bus_->InterruptData();
    switch (regs.im) {
    case 2: {
        Push(regs.pc);
        const std::uint16_t vector = static_cast<std::uint16_t>(regs.i << 8 | data);
        regs.pc = regs.memptr = Rd16(vector);
        t_ += 19;
        break;
    }
    case 1:
        Push(regs.pc);
        regs.pc = regs.memptr = 0x0038;
        t_ += 13;
        break;
    default:
        // Mode 0: the byte on the bus as an instruction (an RST, on the
        // machines that use it), two T-states added to its own.
        t_ += 2;
        Execute(data, nullptr);
        break;
    }
}

template <typename Bus>
int Z80<Bus>::Step() {
    t_ = 0;
    wrote_f_ = false;
    if (nmi_ || (int_ && regs.iff1 && !ei_delay_)) {
        Interrupt();
        q_ = wrote_f_ ? regs.f : 0;
        return t_;
    }
    ei_delay_ = false;
    if (regs.halted) {
        // HALT fetches and executes NOPs, the refresh counting on.
        bus_->Fetch(regs.pc);
        IncR();
        q_ = 0;
        return 4;
    }
    Execute(FetchOp(), nullptr);
    q_ = wrote_f_ ? regs.f : 0;
    return t_;
}

// ---------------------------------------------------------------- the main table

template <typename Bus>
void Z80<Bus>::Execute(std::uint8_t op, std::uint16_t* index) {
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    // (HL), or (IX+d) under a prefix: the address, with its displacement read once.
    auto indexed_address = [&]() -> std::uint16_t {
        if (!index) return HL();
        const auto d = static_cast<std::int8_t>(Imm());
        const auto a = static_cast<std::uint16_t>(*index + d);
        regs.memptr = a;
        t_ += 8;  // the displacement and the addition (5 of them only where an immediate follows)
        return a;
    };
    t_ += 4;
    switch (x) {
    case 0:
        switch (z) {
        case 0:
            switch (y) {
            case 0: break;  // NOP
            case 1: {       // EX AF,AF'
                const std::uint16_t t = AF();
                SetAF(regs.af_);
                regs.af_ = t;
                break;
            }
            case 2: {  // DJNZ d
                t_ += 4;
                const auto d = static_cast<std::int8_t>(Imm());
                if (--regs.b) {
                    regs.pc = regs.memptr = static_cast<std::uint16_t>(regs.pc + d);
                    t_ += 5;
                }
                break;
            }
            case 3: {  // JR d
                const auto d = static_cast<std::int8_t>(Imm());
                regs.pc = regs.memptr = static_cast<std::uint16_t>(regs.pc + d);
                t_ += 8;
                break;
            }
            default: {  // JR cc,d
                const auto d = static_cast<std::int8_t>(Imm());
                t_ += 3;
                if (Condition(y - 4)) {
                    regs.pc = regs.memptr = static_cast<std::uint16_t>(regs.pc + d);
                    t_ += 5;
                }
            }
            }
            break;
        case 1:
            if (!q) {  // LD rr,nn
                SetPair(p, Imm16(), index);
                t_ += 6;
            } else {  // ADD HL,rr
                if (index)
                    *index = Add16(*index, Pair(p, index));
                else
                    SetHL(Add16(HL(), Pair(p, nullptr)));
                t_ += 7;
            }
            break;
        case 2:
            switch (y) {
            case 0:    // LD (BC),A
            case 1:    // LD A,(BC)
            case 2:    // LD (DE),A
            case 3: {  // LD A,(DE)
                const std::uint16_t a = y < 2 ? BC() : DE();
                if (y & 1) {
                    regs.a = Rd(a);
                    regs.memptr = static_cast<std::uint16_t>(a + 1);
                } else {
                    Wr(a, regs.a);
                    regs.memptr = static_cast<std::uint16_t>(regs.a << 8 | ((a + 1) & 0xFF));
                }
                t_ += 3;
                break;
            }
            case 4: {  // LD (nn),HL
                const std::uint16_t a = Imm16();
                Wr16(a, index ? *index : HL());
                regs.memptr = static_cast<std::uint16_t>(a + 1);
                t_ += 12;
                break;
            }
            case 5: {  // LD HL,(nn)
                const std::uint16_t a = Imm16();
                const std::uint16_t v = Rd16(a);
                if (index)
                    *index = v;
                else
                    SetHL(v);
                regs.memptr = static_cast<std::uint16_t>(a + 1);
                t_ += 12;
                break;
            }
            case 6: {  // LD (nn),A
                const std::uint16_t a = Imm16();
                Wr(a, regs.a);
                regs.memptr = static_cast<std::uint16_t>(regs.a << 8 | ((a + 1) & 0xFF));
                t_ += 9;
                break;
            }
            default: {  // LD A,(nn)
                const std::uint16_t a = Imm16();
                regs.a = Rd(a);
                regs.memptr = static_cast<std::uint16_t>(a + 1);
                t_ += 9;
            }
            }
            break;
        case 3:  // INC rr / DEC rr
            SetPair(p, static_cast<std::uint16_t>(Pair(p, index) + (q ? -1 : 1)), index);
            t_ += 2;
            break;
        case 4:
        case 5:
            if (y == 6) {  // INC (HL) / DEC (HL)
                const std::uint16_t a = indexed_address();
                const std::uint8_t v = Rd(a);
                Wr(a, z == 4 ? Inc8(v) : Dec8(v));
                t_ += 7;
            } else {
                const std::uint8_t v = Reg8(y, index);
                SetReg8(y, z == 4 ? Inc8(v) : Dec8(v), index);
            }
            break;
        case 6:
            if (y == 6) {  // LD (HL),n
                const std::uint16_t a = indexed_address();
                if (index) t_ -= 3;  // the immediate is read during the addition
                Wr(a, Imm());
                t_ += 6;
            } else {
                SetReg8(y, Imm(), index);
                t_ += 3;
            }
            break;
        default:
            switch (y) {
            case 0:  // RLCA
                RotateA(static_cast<std::uint8_t>(regs.a << 1 | regs.a >> 7), regs.a >> 7);
                break;
            case 1:  // RRCA
                RotateA(static_cast<std::uint8_t>(regs.a >> 1 | regs.a << 7), regs.a & 1);
                break;
            case 2:  // RLA
                RotateA(static_cast<std::uint8_t>(regs.a << 1 | (regs.f & kC)), regs.a >> 7);
                break;
            case 3:  // RRA
                RotateA(static_cast<std::uint8_t>(regs.a >> 1 | (regs.f & kC) << 7), regs.a & 1);
                break;
            case 4: {  // DAA
                std::uint8_t add = 0, carry = regs.f & kC;
                if ((regs.f & kH) || (regs.a & 0x0F) > 9) add = 6;
                if (carry || regs.a > 0x99) {
                    add |= 0x60;
                    carry = kC;
                }
                const std::uint8_t a = regs.a;
                regs.a = (regs.f & kN) ? static_cast<std::uint8_t>(a - add) : static_cast<std::uint8_t>(a + add);
                F() = static_cast<std::uint8_t>(T().szp[regs.a] | carry | (regs.f & kN) | ((a ^ regs.a) & kH));
                break;
            }
            case 5:  // CPL
                regs.a = static_cast<std::uint8_t>(~regs.a);
                F() = static_cast<std::uint8_t>((regs.f & (kS | kZ | kP | kC)) | kH | kN | (regs.a & (kX | kY)));
                break;
            case 6:  // SCF
                F() =
                    static_cast<std::uint8_t>((regs.f & (kS | kZ | kP)) | kC | (((q_ ^ regs.f) | regs.a) & (kX | kY)));
                break;
            default:  // CCF
                F() = static_cast<std::uint8_t>((regs.f & (kS | kZ | kP)) | ((regs.f & kC) ? kH : kC) |
                                                (((q_ ^ regs.f) | regs.a) & (kX | kY)));
            }
        }
        break;
    case 1:
        if (op == 0x76) {  // HALT: NOPs at its own address until an interrupt
            regs.halted = true;
            --regs.pc;
            break;
        }
        if (y == 6) {  // LD (HL),r: the register itself, H and L unprefixed
            const std::uint16_t a = indexed_address();
            if (index) t_ -= 5;
            Wr(a, Reg8(z, nullptr));
            t_ += 3 + (index ? 5 : 0);
        } else if (z == 6) {  // LD r,(HL)
            const std::uint16_t a = indexed_address();
            if (index) t_ -= 5;
            SetReg8(y, Rd(a), nullptr);
            t_ += 3 + (index ? 5 : 0);
        } else {
            SetReg8(y, Reg8(z, index), index);
        }
        break;
    case 2:
        if (z == 6) {
            const std::uint16_t a = indexed_address();
            if (index) t_ -= 5;
            Alu(y, Rd(a));
            t_ += 3 + (index ? 5 : 0);
        } else {
            Alu(y, Reg8(z, index));
        }
        break;
    default:
        switch (z) {
        case 0:  // RET cc
            t_ += 1;
            if (Condition(y)) {
                regs.pc = regs.memptr = Pop();
                t_ += 6;
            }
            break;
        case 1:
            if (!q) {  // POP rr (AF for SP)
                const std::uint16_t v = Pop();
                if (p == 3)
                    SetAF(v);
                else
                    SetPair(p, v, index);
                t_ += 6;
            } else {
                switch (p) {
                case 0:  // RET
                    regs.pc = regs.memptr = Pop();
                    t_ += 6;
                    break;
                case 1: {  // EXX
                    std::uint16_t t = BC();
                    SetBC(regs.bc_), regs.bc_ = t;
                    t = DE();
                    SetDE(regs.de_), regs.de_ = t;
                    t = HL();
                    SetHL(regs.hl_), regs.hl_ = t;
                    break;
                }
                case 2:  // JP (HL)
                    regs.pc = index ? *index : HL();
                    break;
                default:  // LD SP,HL
                    regs.sp = index ? *index : HL();
                    t_ += 2;
                }
            }
            break;
        case 2: {  // JP cc,nn
            const std::uint16_t a = Imm16();
            regs.memptr = a;
            if (Condition(y)) regs.pc = a;
            t_ += 6;
            break;
        }
        case 3:
            switch (y) {
            case 0: {  // JP nn
                regs.pc = regs.memptr = Imm16();
                t_ += 6;
                break;
            }
            case 1:  // CB prefix
                ExecuteCB(index);
                break;
            case 2: {  // OUT (n),A
                const std::uint8_t n = Imm();
                bus_->Out(static_cast<std::uint16_t>(regs.a << 8 | n), regs.a);
                regs.memptr = static_cast<std::uint16_t>(regs.a << 8 | ((n + 1) & 0xFF));
                t_ += 7;
                break;
            }
            case 3: {  // IN A,(n)
                const std::uint8_t n = Imm();
                const std::uint16_t port = static_cast<std::uint16_t>(regs.a << 8 | n);
                regs.a = bus_->In(port);
                regs.memptr = static_cast<std::uint16_t>(port + 1);
                t_ += 7;
                break;
            }
            case 4: {  // EX (SP),HL
                // The high byte is written first.
                const std::uint16_t v = Rd16(regs.sp), w = index ? *index : HL();
                Wr(static_cast<std::uint16_t>(regs.sp + 1), static_cast<std::uint8_t>(w >> 8));
                Wr(regs.sp, static_cast<std::uint8_t>(w));
                if (index)
                    *index = v;
                else
                    SetHL(v);
                regs.memptr = v;
                t_ += 15;
                break;
            }
            case 5: {  // EX DE,HL (never the index register)
                const std::uint16_t t = DE();
                SetDE(HL());
                SetHL(t);
                break;
            }
            case 6:  // DI
                regs.iff1 = regs.iff2 = false;
                break;
            default:  // EI: taking an interrupt waits one instruction
                regs.iff1 = regs.iff2 = true;
                ei_delay_ = true;
            }
            break;
        case 4: {  // CALL cc,nn
            const std::uint16_t a = Imm16();
            regs.memptr = a;
            t_ += 6;
            if (Condition(y)) {
                Push(regs.pc);
                regs.pc = a;
                t_ += 7;
            }
            break;
        }
        case 5:
            if (!q) {  // PUSH rr
                Push(p == 3 ? AF() : Pair(p, index));
                t_ += 7;
            } else {
                switch (p) {
                case 0: {  // CALL nn
                    const std::uint16_t a = Imm16();
                    Push(regs.pc);
                    regs.pc = regs.memptr = a;
                    t_ += 13;
                    break;
                }
                case 1:  // DD prefix
                    Execute(FetchOp(), &regs.ix);
                    break;
                case 2:  // ED prefix
                    ExecuteED();
                    break;
                default:  // FD prefix
                    Execute(FetchOp(), &regs.iy);
                }
            }
            break;
        case 6:  // ALU A,n
            Alu(y, Imm());
            t_ += 3;
            break;
        default:  // RST
            Push(regs.pc);
            regs.pc = regs.memptr = static_cast<std::uint16_t>(y * 8);
            t_ += 7;
        }
    }
}

// ---------------------------------------------------------------- CB, DDCB, FDCB

template <typename Bus>
void Z80<Bus>::ExecuteCB(std::uint16_t* index) {
    if (index) {
        // DDCB d op: the displacement comes before the opcode, which is read
        // as data (no refresh); every operation works on (IX+d), and the
        // register named gets a copy of the result (but for BIT).
        const auto d = static_cast<std::int8_t>(Imm());
        const std::uint8_t op = Imm();
        const auto a = static_cast<std::uint16_t>(*index + d);
        regs.memptr = a;
        const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
        const std::uint8_t v = Rd(a);
        if (x == 1) {
            Bit(y, v, static_cast<std::uint8_t>(a >> 8));
            t_ += 12;
            return;
        }
        const std::uint8_t r = Shifted(x, y, v);
        Wr(a, r);
        if (z != 6) SetReg8(z, r, nullptr);
        t_ += 15;
        return;
    }
    const std::uint8_t op = FetchOp();
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    t_ += 4;
    if (z == 6) {
        const std::uint16_t a = HL();
        const std::uint8_t v = Rd(a);
        if (x == 1) {
            Bit(y, v, static_cast<std::uint8_t>(regs.memptr >> 8));
            t_ += 4;
            return;
        }
        Wr(a, Shifted(x, y, v));
        t_ += 7;
        return;
    }
    const std::uint8_t v = Reg8(z, nullptr);
    if (x == 1)
        Bit(y, v, v);
    else
        SetReg8(z, Shifted(x, y, v), nullptr);
}

// ---------------------------------------------------------------- ED

template <typename Bus>
void Z80<Bus>::ExecuteED() {
    const std::uint8_t op = FetchOp();
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    t_ += 4;
    if (x == 1) {
        switch (z) {
        case 0: {  // IN r,(C)
            const std::uint8_t v = bus_->In(BC());
            regs.memptr = static_cast<std::uint16_t>(BC() + 1);
            if (y != 6) SetReg8(y, v, nullptr);
            F() = static_cast<std::uint8_t>((regs.f & kC) | T().szp[v]);
            t_ += 4;
            break;
        }
        case 1:  // OUT (C),r
            bus_->Out(BC(), y == 6 ? 0 : Reg8(y, nullptr));
            regs.memptr = static_cast<std::uint16_t>(BC() + 1);
            t_ += 4;
            break;
        case 2:  // SBC / ADC HL,rr
            if (q)
                Adc16(Pair(p, nullptr));
            else
                Sbc16(Pair(p, nullptr));
            t_ += 7;
            break;
        case 3: {  // LD (nn),rr / LD rr,(nn)
            const std::uint16_t a = Imm16();
            if (q)
                SetPair(p, Rd16(a), nullptr);
            else
                Wr16(a, Pair(p, nullptr));
            regs.memptr = static_cast<std::uint16_t>(a + 1);
            t_ += 12;
            break;
        }
        case 4: {  // NEG
            const std::uint8_t v = regs.a;
            regs.a = 0;
            Sub8(v, 0, true);
            break;
        }
        case 5:  // RETN / RETI
            regs.iff1 = regs.iff2;
            regs.pc = regs.memptr = Pop();
            t_ += 6;
            break;
        case 6: {  // IM
            static constexpr int kModes[8] = {0, 0, 1, 2, 0, 0, 1, 2};
            regs.im = kModes[y];
            break;
        }
        default:
            switch (y) {
            case 0:  // LD I,A
                regs.i = regs.a;
                t_ += 1;
                break;
            case 1:  // LD R,A
                regs.r = regs.a;
                t_ += 1;
                break;
            case 2:  // LD A,I
            case 3:  // LD A,R
                regs.a = y == 2 ? regs.i : regs.r;
                F() = static_cast<std::uint8_t>((regs.f & kC) | T().sz[regs.a] | (regs.iff2 ? kP : 0));
                t_ += 1;
                break;
            case 4: {  // RRD
                const std::uint8_t v = Rd(HL());
                Wr(HL(), static_cast<std::uint8_t>(regs.a << 4 | v >> 4));
                regs.a = static_cast<std::uint8_t>((regs.a & 0xF0) | (v & 0x0F));
                F() = static_cast<std::uint8_t>((regs.f & kC) | T().szp[regs.a]);
                regs.memptr = static_cast<std::uint16_t>(HL() + 1);
                t_ += 10;
                break;
            }
            case 5: {  // RLD
                const std::uint8_t v = Rd(HL());
                Wr(HL(), static_cast<std::uint8_t>(v << 4 | (regs.a & 0x0F)));
                regs.a = static_cast<std::uint8_t>((regs.a & 0xF0) | v >> 4);
                F() = static_cast<std::uint8_t>((regs.f & kC) | T().szp[regs.a]);
                regs.memptr = static_cast<std::uint16_t>(HL() + 1);
                t_ += 10;
                break;
            }
            default: break;  // NOP
            }
        }
        return;
    }
    if (x == 2 && y >= 4 && z <= 3) {
        // The block instructions: y 4 increments, 5 decrements, 6 and 7 repeat.
        const int step = (y & 1) ? -1 : 1;
        const bool repeat = y >= 6;
        switch (z) {
        case 0: {  // LDI LDD LDIR LDDR
            const std::uint8_t v = Rd(HL());
            Wr(DE(), v);
            SetHL(static_cast<std::uint16_t>(HL() + step));
            SetDE(static_cast<std::uint16_t>(DE() + step));
            SetBC(static_cast<std::uint16_t>(BC() - 1));
            const std::uint8_t n = static_cast<std::uint8_t>(v + regs.a);
            F() = static_cast<std::uint8_t>((regs.f & (kS | kZ | kC)) | (BC() ? kP : 0) | (n & kX) | ((n << 4) & kY));
            t_ += 8;
            if (repeat && BC()) {
                regs.pc = static_cast<std::uint16_t>(regs.pc - 2);
                regs.memptr = static_cast<std::uint16_t>(regs.pc + 1);
                t_ += 5;
            }
            break;
        }
        case 1: {  // CPI CPD CPIR CPDR
            const std::uint8_t v = Rd(HL());
            const std::uint8_t r = static_cast<std::uint8_t>(regs.a - v);
            const bool half = ((regs.a ^ v ^ r) & kH) != 0;
            SetHL(static_cast<std::uint16_t>(HL() + step));
            SetBC(static_cast<std::uint16_t>(BC() - 1));
            const std::uint8_t n = static_cast<std::uint8_t>(r - (half ? 1 : 0));
            F() = static_cast<std::uint8_t>((regs.f & kC) | (T().sz[r] & ~(kX | kY)) | kN | (half ? kH : 0) |
                                            (BC() ? kP : 0) | (n & kX) | ((n << 4) & kY));
            regs.memptr = static_cast<std::uint16_t>(regs.memptr + step);
            t_ += 8;
            if (repeat && BC() && r != 0) {
                regs.pc = static_cast<std::uint16_t>(regs.pc - 2);
                regs.memptr = static_cast<std::uint16_t>(regs.pc + 1);
                t_ += 5;
            }
            break;
        }
        case 2: {  // INI IND INIR INDR
            const std::uint8_t v = bus_->In(BC());
            regs.memptr = static_cast<std::uint16_t>(BC() + step);
            Wr(HL(), v);
            regs.b = static_cast<std::uint8_t>(regs.b - 1);
            SetHL(static_cast<std::uint16_t>(HL() + step));
            const int k = v + static_cast<std::uint8_t>(regs.c + step);
            F() = static_cast<std::uint8_t>(T().sz[regs.b] | ((v & 0x80) ? kN : 0) | (k > 0xFF ? (kH | kC) : 0) |
                                            (T().szp[static_cast<std::uint8_t>((k & 7) ^ regs.b)] & kP));
            t_ += 8;
            if (repeat && regs.b) {
                regs.pc = static_cast<std::uint16_t>(regs.pc - 2);
                t_ += 5;
            }
            break;
        }
        default: {  // OUTI OUTD OTIR OTDR
            const std::uint8_t v = Rd(HL());
            regs.b = static_cast<std::uint8_t>(regs.b - 1);
            regs.memptr = static_cast<std::uint16_t>(BC() + step);
            bus_->Out(BC(), v);
            SetHL(static_cast<std::uint16_t>(HL() + step));
            const int k = v + regs.l;
            F() = static_cast<std::uint8_t>(T().sz[regs.b] | ((v & 0x80) ? kN : 0) | (k > 0xFF ? (kH | kC) : 0) |
                                            (T().szp[static_cast<std::uint8_t>((k & 7) ^ regs.b)] & kP));
            t_ += 8;
            if (repeat && regs.b) {
                regs.pc = static_cast<std::uint16_t>(regs.pc - 2);
                t_ += 5;
            }
        }
        }
        return;
    }
    // Every other ED opcode is a NOP of 8 T-states.
}

}  // namespace basforge

#endif
