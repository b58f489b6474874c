// The keyboard as the ROM reads it: its own key tables decide which key
// gives which code in which mode.
#include "keys.h"

#include <cstring>

#include "basforge.h"
#include "run.h"

namespace basforge {

namespace {

// The ROM's key tables, 39 keys each (all but SHIFT): L mode, with SHIFT,
// after FUNCTION, and in graphics mode with SHIFT (from the fifth key on).
constexpr std::uint16_t kUnshifted = 0x007E, kShifted = 0x00A5, kFunction = 0x00CC, kGraphics = 0x00F3;
constexpr int kKeys = kKeyCount;
constexpr int kShiftRow = 0, kShiftBit = 0;

// The half-row and bit of a key by its index in the tables.
void Position(int key, int* row, int* bit) {
    if (key < 4) {
        *row = 0;
        *bit = key + 1;
    } else {
        *row = 1 + (key - 4) / 5;
        *bit = (key - 4) % 5;
    }
}

// The key whose entry in the table is code, or -1.
int KeyOf(const ZX81& m, std::uint16_t table, std::uint8_t code, int from = 0) {
    for (int k = from; k < kKeys; ++k)
        if (m.Peek(static_cast<std::uint16_t>(table + (table == kGraphics ? k - 4 : k))) == code) return k;
    return -1;
}

enum class Mode { kK, kL, kF, kG };

Mode CursorMode(const ZX81& m) {
    switch (m.Peek(sv::MODE)) {
    case 0: return (m.Peek(sv::FLAGS) & 0x04) ? Mode::kL : Mode::kK;
    case 1: return Mode::kF;
    default: return Mode::kG;
    }
}

// The key of a name in braces: A-Z, 0-9, SPACE, NEWLINE, "." and the
// editing keys; *shift for those on SHIFT.
int NamedKey(const ZX81& m, std::string name, bool* shift) {
    *shift = false;
    if (name.rfind("SHIFT+", 0) == 0) {
        *shift = true;
        name = name.substr(6);
    }
    static const struct {
        const char* name;
        std::uint8_t shifted_code;
    } editing[] = {{"EDIT", 0x75}, {"RUBOUT", 0x77}, {"LEFT", 0x72},     {"RIGHT", 0x73},
                   {"UP", 0x70},   {"DOWN", 0x71},   {"GRAPHICS", 0x74}, {"FUNCTION", 0x79}};
    for (const auto& e : editing)
        if (name == e.name) {
            *shift = true;
            return KeyOf(m, kShifted, e.shifted_code);
        }
    std::uint8_t code;
    if (name == "SPACE")
        code = ch::SPACE;
    else if (name == "NEWLINE")
        code = kNewline;
    else if (name == ".")
        code = ch::POINT;
    else if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z')
        code = static_cast<std::uint8_t>(ch::A + name[0] - 'A');
    else if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
        code = static_cast<std::uint8_t>(ch::DIGIT_0 + name[0] - '0');
    else
        return -1;
    return KeyOf(m, kUnshifted, code);
}

// The ZX81 codes of one line of basforge text, as the converter makes them
// (hidden numbers left out: the ROM makes its own).
bool LineCodes(const std::string& line, std::vector<std::uint8_t>* codes, std::string* error) {
    // The ZX81's own number rule: it takes what the ROM takes (tiny values
    // as 0); the hidden numbers are the ROM's to make anyway.
    Settings settings;
    settings.iNumberRule = kZX81Rule;
    Run run(settings);
    std::string bytes;
    if (const auto failure = run.Translate(line, &bytes)) {
        *error = "cannot type `" + line + "': " + failure->message;
        return false;
    }
    const auto* body = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const int n = static_cast<int>(bytes.size());
    for (int i = 0; i + 1 < n; ++i) {
        if (body[i] == kNumberMark && body[0] != kRemToken) {
            i += 5;
            continue;
        }
        codes->push_back(body[i]);
    }
    return true;
}

}  // namespace

bool IsZX81Rom(const std::vector<std::uint8_t>& rom, std::string* problem) {
    static const std::uint8_t kTokenTable[] = {0x8F, 0x0B, 0x8B, 0x26, 0xB9, 0x39, 0x26, 0xA7};  // ? "" AT TAB
    if (rom.size() != static_cast<std::size_t>(ZX81::kRomSize)) {
        *problem = "it is " + std::to_string(rom.size()) + " bytes, a ZX81 ROM 8192";
        return false;
    }
    if (std::memcmp(rom.data() + 0x111, kTokenTable, sizeof kTokenTable) != 0) {
        *problem = "it does not hold the ZX81's token table at 0x0111";
        return false;
    }
    return true;
}

std::string LoadFromRecorder(ZX81* m, std::uint64_t max_frames, bool* not_typed) {
    const std::uint64_t limit = m->TStates() + max_frames * ZX81::kFrameTStates;
    std::string error;
    if (not_typed) *not_typed = false;
    if (!TypeText(m, "LOAD \"\"\n", 600, &error)) {
        if (not_typed) *not_typed = true;
        return "cannot type LOAD: " + error;
    }
    while (!m->TapeRead() && m->TapeFailure().empty() && m->TStates() < limit && !m->Stopped()) m->Step();
    if (!m->TapeFailure().empty()) return "the ZX81 did not load it: " + m->TapeFailure();
    if (!m->TapeRead()) return "the ZX81 did not finish loading it";
    return "";
}

bool StartedAfterLoad(ZX81* m, int frames) {
    // PPC names the line being run; a command from the editor has none.
    constexpr std::uint16_t kNoLine = 0xFFFE;
    const std::uint64_t end = m->TStates() + static_cast<std::uint64_t>(frames) * ZX81::kFrameTStates;
    while (m->TStates() < end && !m->Stopped()) {
        if (m->Peek16(sv::PPC) < kNoLine) return true;
        if (WaitingForKey(*m)) return false;
        m->Step();
    }
    return m->Peek16(sv::PPC) < kNoLine;
}

std::string SaveThroughRom(ZX81* m, int max_frames, std::vector<std::uint8_t>* image) {
    m->RecordSave();
    std::string error;
    if (!TypeText(m, "SAVE \"P\"\n", max_frames, &error)) return "cannot type SAVE: " + error;
    if (!RunUntilWaiting(m, max_frames)) return "the ZX81 did not finish its SAVE";
    // The name (its last character with bit 7), then the memory.
    const std::vector<std::uint8_t>& tape = m->Saved();
    std::size_t name = 0;
    while (name < tape.size() && !(tape[name] & 0x80)) ++name;
    if (name >= tape.size() || tape.size() - name - 1 < kProgramAddr - kSysVarsAddr)
        return "the ZX81's SAVE wrote no program (its report " + ScreenReport(ScreenRows(*m)) + ")";
    image->assign(tape.begin() + static_cast<std::ptrdiff_t>(name + 1), tape.end());
    return "";
}

bool KeyOfCode(const ZX81& m, std::uint8_t code, int* row, int* bit, bool* shift) {
    int key = KeyOf(m, kUnshifted, code);
    *shift = key < 0;
    if (key < 0) key = KeyOf(m, kShifted, code);
    if (key < 0) return false;
    Position(key, row, bit);
    return true;
}

bool KeyOfName(const ZX81& m, const std::string& name, int* row, int* bit, bool* shift) {
    if (name == "SHIFT") {
        *row = kShiftRow;
        *bit = kShiftBit;
        *shift = false;
        return true;
    }
    const int key = NamedKey(m, name, shift);
    if (key < 0) return false;
    Position(key, row, bit);
    return true;
}

bool WaitingForKey(const ZX81& m) { return m.Waiting() == ZX81::KeyWait::kEditor; }

bool RunUntilWaiting(ZX81* m, int frames) {
    const std::uint64_t end = m->TStates() + static_cast<std::uint64_t>(frames) * ZX81::kFrameTStates;
    while (m->TStates() < end && !m->Stopped()) {
        if (WaitingForKey(*m)) return true;
        m->Step();
    }
    return false;
}

// ------------------------------------------------------------ the typist

namespace {

std::string HexCode(std::uint8_t c) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", c);
    return text;
}

// The ROM waits for a key, its debounce over: in its editor (INPUT too)
// only, or in a PAUSE as well.
bool Ready(const ZX81& m, bool editor_only) {
    const ZX81::KeyWait wait = m.Waiting();
    if (wait == ZX81::KeyWait::kNone || (editor_only && wait != ZX81::KeyWait::kEditor)) return false;
    return m.Peek(sv::DB_ST) == 0;
}

}  // namespace

bool Typist::Queue(const ZX81& m, const std::string& text, std::string* error) {
    std::vector<Action> actions;
    std::string line;
    auto flush = [&](bool newline) {
        std::vector<std::uint8_t> codes;
        if (!line.empty() && !LineCodes(line, &codes, error)) return false;
        line.clear();
        for (const std::uint8_t c : codes) actions.push_back({Action::kCode, c, 0, false, 0});
        if (newline) {
            actions.push_back({Action::kLeaveGraphics, 0, 0, false, 0});
            actions.push_back({Action::kCode, kNewline, 0, false, 0});
        }
        return true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            if (!flush(true)) return false;
            continue;
        }
        if (c != '{') {
            line += c;
            continue;
        }
        const std::size_t close = text.find('}', i);
        if (close == std::string::npos) {
            *error = "a { without its }";
            return false;
        }
        if (!flush(false)) return false;
        std::string name = text.substr(i + 1, close - i - 1);
        i = close;
        // Frame counts are whole numbers, up to a day of ZX81 time.
        constexpr long kMostFrames = 50L * 60 * 60 * 24;
        long count = 0;
        if (name.rfind("WAIT ", 0) == 0) {
            if (!ReadNumber(name.c_str() + 5, 0, kMostFrames, &count)) {
                *error = "{WAIT N} takes a number of frames from 0 to " + std::to_string(kMostFrames) + ", not `" +
                         name.substr(5) + "'";
                return false;
            }
            actions.push_back({Action::kWait, 0, 0, false, static_cast<int>(count)});
            continue;
        }
        int frames = 0;
        if (name.rfind("HOLD ", 0) == 0) {
            const std::size_t space = name.find(' ', 5);
            if (space != std::string::npos && !ReadNumber(name.c_str() + space + 1, 1, kMostFrames, &count)) {
                *error = "{HOLD KEY N} takes a number of frames from 1 to " + std::to_string(kMostFrames) + ", not `" +
                         name.substr(space + 1) + "'";
                return false;
            }
            frames = space == std::string::npos ? 1 : static_cast<int>(count);
            name = name.substr(5, space == std::string::npos ? std::string::npos : space - 5);
        }
        bool shift;
        const int key = NamedKey(m, name, &shift);
        if (key < 0) {
            *error = "no key is named {" + name + "}";
            return false;
        }
        actions.push_back({frames ? Action::kHold : Action::kKey, 0, key, shift, frames});
    }
    if (!flush(false)) return false;
    actions_.insert(actions_.end(), actions.begin(), actions.end());
    return true;
}

void Typist::Clear(ZX81* m) {
    actions_.clear();
    presses_.clear();
    if (phase_ != Phase::kFree) Up(m);
    phase_ = Phase::kFree;
}

// Its own keys only: a person's on the same keyboard stay down.
void Typist::Down(ZX81* m, const Press& press) {
    held_ = press;
    int row, bit;
    Position(press.key, &row, &bit);
    m->SetKey(row, bit, true);
    if (press.shift) m->SetKey(kShiftRow, kShiftBit, true);
}

void Typist::Up(ZX81* m) {
    int row, bit;
    Position(held_.key, &row, &bit);
    m->SetKey(row, bit, false);
    if (held_.shift) m->SetKey(kShiftRow, kShiftBit, false);
}

bool Typist::Expand(const ZX81& m, const Action& a, std::string* error) {
    const Mode mode = CursorMode(m);
    auto press = [this](int key, bool shift) { presses_.push_back({key, shift, false}); };
    auto fail = [error](const std::string& why) {
        *error = why;
        return false;
    };
    if (a.kind == Action::kLeaveGraphics) {
        if (mode == Mode::kG) press(KeyOf(m, kShifted, 0x74), true);
        return true;
    }
    const std::uint8_t c = a.code;
    const bool graphic = (c >= 0x01 && c <= 0x0A) || (c >= 0x80 && c <= 0xBF);
    if (graphic != (mode == Mode::kG) && !(graphic && c == kNewline))
        press(KeyOf(m, kShifted, 0x74), true);  // GRAPHICS on or off
    if (graphic) {
        int k = KeyOf(m, kGraphics, c, 4);
        if (k >= 0) return press(k, true), true;
        if (c & 0x80) {
            if ((k = KeyOf(m, kUnshifted, c & 0x7F)) >= 0) return press(k, false), true;
            if ((k = KeyOf(m, kShifted, c & 0x7F)) >= 0) return press(k, true), true;
        }
        return fail("no key of the ZX81 types the code " + HexCode(c));
    }
    if (c >= 0xE6 && c - 0xC0 >= ch::A) {  // a statement keyword on a letter key, in K mode
        if (mode != Mode::kK) return fail("the keyword " + HexCode(c) + " where the ZX81 is not in K mode");
        return press(KeyOf(m, kUnshifted, static_cast<std::uint8_t>(c - 0xC0)), false), true;
    }
    int k = KeyOf(m, kUnshifted, c);
    if (k >= 0) {
        if (IsLetterCode(c) && mode == Mode::kK) return fail("a letter where the ZX81 wants a keyword (K mode)");
        return press(k, false), true;
    }
    if ((k = KeyOf(m, kShifted, c)) >= 0) return press(k, true), true;
    if ((k = KeyOf(m, kFunction, c)) >= 0) {
        if (mode != Mode::kF) press(KeyOf(m, kShifted, 0x79), true);  // FUNCTION
        return press(k, false), true;
    }
    return fail("no key of the ZX81 types the code " + HexCode(c));
}

bool Typist::Tick(ZX81* m, std::string* error) {
    for (;;) {
        switch (phase_) {
        case Phase::kWaiting:
        case Phase::kHolding:
            if (m->TStates() < until_) return true;
            if (phase_ == Phase::kHolding) Up(m);
            phase_ = Phase::kFree;
            continue;
        case Phase::kTaking:
            // Held until the ROM has read it; a key by its name as a
            // person's finger holds it, kHoldFrames at least, so that what
            // a key still down does (BREAK after a PAUSE, INKEY$) happens.
            if (m->Waiting() == ZX81::KeyWait::kNone) taken_ = true;
            if (!taken_ || m->TStates() < until_) return true;
            Up(m);
            phase_ = Phase::kFree;
            continue;
        case Phase::kFree: break;
        }
        if (!presses_.empty()) {
            if (!Ready(*m, false)) return true;
            Down(m, presses_.front());
            phase_ = Phase::kTaking;
            taken_ = false;
            until_ = m->TStates() + (presses_.front().held ? kHoldFrames * std::uint64_t{ZX81::kFrameTStates} : 0);
            presses_.pop_front();
            return true;
        }
        if (actions_.empty()) return true;
        const Action a = actions_.front();
        switch (a.kind) {
        case Action::kWait:
        case Action::kHold:
            if (a.kind == Action::kHold) Down(m, {a.key, a.shift, true});
            until_ = m->TStates() + static_cast<std::uint64_t>(a.frames) * ZX81::kFrameTStates;
            phase_ = a.kind == Action::kHold ? Phase::kHolding : Phase::kWaiting;
            actions_.pop_front();
            continue;
        case Action::kKey:
            // A key by its name goes to whatever waits for one, a PAUSE too.
            presses_.push_back({a.key, a.shift, true});
            actions_.pop_front();
            continue;
        case Action::kCode:
        case Action::kLeaveGraphics:
            // Text is for the editor and INPUT: a PAUSE is left to end by itself.
            if (!Ready(*m, true)) return true;
            if (!Expand(*m, a, error)) {
                Clear(m);
                return false;
            }
            actions_.pop_front();
            continue;
        }
    }
}

bool TypeText(ZX81* m, const std::string& text, int max_frames, std::string* error, bool* text_fault) {
    if (text_fault) *text_fault = true;
    Typist typist;
    if (!typist.Queue(*m, text, error)) return false;
    const std::uint64_t deadline = m->TStates() + static_cast<std::uint64_t>(max_frames) * ZX81::kFrameTStates;
    for (;;) {
        if (!typist.Tick(m, error)) return false;
        if (typist.Idle()) return true;
        if (m->TStates() >= deadline || m->Stopped()) break;
        m->Step();
    }
    if (text_fault) *text_fault = false;
    *error = m->Stopped() ? "the machine stopped before the keys were typed" : "the ZX81 did not take the keys in time";
    typist.Clear(m);
    return false;
}

std::vector<std::vector<std::uint8_t>> ScreenCodes(const ZX81& m) {
    std::vector<std::vector<std::uint8_t>> rows;
    std::uint16_t at = static_cast<std::uint16_t>(m.Peek16(sv::D_FILE) + 1);
    for (int row = 0; row < 24; ++row) {
        std::vector<std::uint8_t> codes;
        for (int col = 0; col < 33; ++col) {
            const std::uint8_t c = m.Peek(at++);
            if (c == kNewline) break;
            codes.push_back(c);
        }
        rows.push_back(codes);
    }
    return rows;
}

namespace {

// The ASCII character of each code below 0x40, from the character table
// ('?' for those that have none).
struct PlainCharacters {
    char text[64] = {};
    constexpr PlainCharacters() {
        for (char& t : text) t = '?';
        for (const ZXChar& c : characters)
            if (c.code < 64 && c.plain[0]) text[c.code] = c.plain[0];
    }
};
constexpr PlainCharacters kCharacters;

}  // namespace

std::vector<std::string> ScreenRows(const ZX81& m, bool utf8) {
    std::vector<std::string> rows;
    for (std::vector<std::uint8_t> codes : ScreenCodes(m)) {
        // Without the spaces at the row's end.
        while (!codes.empty() && codes.back() == ch::SPACE) codes.pop_back();
        std::string text;
        for (const std::uint8_t c : codes) {
            const char* glyph = utf8 ? Utf8Glyph(c) : nullptr;
            if (glyph) {
                text += glyph;
            } else if ((c >= 0x01 && c <= 0x0A) || (c >= 0x80 && c <= 0x8A)) {
                for (int v = 0; v < kBlockGraphics; ++v)
                    if (BlockCode(v) == c) text += std::string("\\") + lookup[v];
            } else if (c < 0x40) {
                text += kCharacters.text[c];
            } else if (c >= 0x8B && c < 0xC0) {
                text += '%';
                text += kCharacters.text[c & 0x3F];
            } else if (c == kQuoteImage) {
                text += "\\\"";
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "{%02X}", c);
                text += hex;
            }
        }
        rows.push_back(text);
    }
    return rows;
}

std::string ScreenReport(const std::vector<std::string>& rows) {
    // The report stands at the start of the lower part's last line.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        const std::string& r = *row;
        const std::size_t slash = r.find('/');
        if (slash == 1 && r.size() > 2 && ((r[0] >= '0' && r[0] <= '9') || (r[0] >= 'A' && r[0] <= 'Z')) &&
            r.find_first_not_of("0123456789", 2) == std::string::npos)
            return r;
        if (!r.empty()) break;
    }
    return "";
}

const KeyLegend kKeyLegends[kKeyCount] = {
    // SHIFT's half-row: Z X C V
    {"Z", 0x3F, 0x0E, 0xCD},
    {"X", 0x3D, 0x19, 0xCE},
    {"C", 0x28, 0x0F, 0xC1},
    {"V", 0x3B, 0x18, kNoKeyCode},
    // A S D F G
    {"A", 0x26, 0xE3, 0xCA},
    {"S", 0x38, 0xE1, 0xCB},
    {"D", 0x29, 0xE4, 0xCC},
    {"F", 0x2B, 0xE5, 0xD1},
    {"G", 0x2C, 0xE2, 0xD2},
    // Q W E R T
    {"Q", 0x36, 0xC0, 0xC7},
    {"W", 0x3C, 0xD9, 0xC8},
    {"E", 0x2A, 0xE0, 0xC9},
    {"R", 0x37, 0xDB, 0xCF},
    {"T", 0x39, 0xDD, 0x40},
    // 1 2 3 4 5: EDIT, AND, THEN, TO, left
    {"1", 0x1D, 0x75, kNoKeyCode},
    {"2", 0x1E, 0xDA, kNoKeyCode},
    {"3", 0x1F, 0xDE, kNoKeyCode},
    {"4", 0x20, 0xDF, kNoKeyCode},
    {"5", 0x21, 0x72, kNoKeyCode},
    // 0 9 8 7 6: RUBOUT, GRAPHICS, right, up, down
    {"0", 0x1C, 0x77, kNoKeyCode},
    {"9", 0x25, 0x74, kNoKeyCode},
    {"8", 0x24, 0x73, kNoKeyCode},
    {"7", 0x23, 0x70, kNoKeyCode},
    {"6", 0x22, 0x71, kNoKeyCode},
    // P O I U Y
    {"P", 0x35, 0x0B, 0xC2},
    {"O", 0x34, 0x11, 0xD3},
    {"I", 0x2E, 0x10, 0xC4},
    {"U", 0x3A, 0x0D, 0xD6},
    {"Y", 0x3E, 0xDC, 0xD5},
    // NEWLINE (FUNCTION) L K J H
    {"NEWLINE", 0x76, 0x79, kNoKeyCode},
    {"L", 0x31, 0x14, 0xD4},
    {"K", 0x30, 0x15, 0xC6},
    {"J", 0x2F, 0x16, 0xC5},
    {"H", 0x2D, 0xD8, 0xD0},
    // SPACE (the pound sign) . M N B
    {"SPACE", 0x00, 0x0C, kNoKeyCode},
    {".", 0x1B, 0x1A, kNoKeyCode},
    {"M", 0x32, 0x12, 0x42},
    {"N", 0x33, 0x13, 0xD7},
    {"B", 0x27, 0x17, 0x41},
};

}  // namespace basforge
