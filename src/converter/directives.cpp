// The extended text form's directive lines (#!...): the parts of an image
// that are not program lines, collected while the lines are converted and
// put into the image when it is built.
#include <algorithm>
#include <cstring>

#include "run.h"
#include "z80text.h"
#include "bytes.h"

namespace basforge {

namespace {

bool IsBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* p) {
    while (IsBlank(static_cast<std::uint8_t>(*p))) ++p;
    return p;
}

}  // namespace

void Run::Bad(const char* what) const { FailLine(iInputLineNum, "bad directive: %s", what); }

void Run::AddByte(Part* part, std::uint8_t byte) const {
    if (part->bytes.size() >= static_cast<std::size_t>(kMaxImageSize)) Bad("too many bytes");
    part->bytes.push_back(byte);
}

// Appends the hexadecimal bytes of text ("76 00 1A ...") to the part.
void Run::AddHexBytes(const char* text, Part* part) const {
    for (const char* p = SkipBlanks(text); *p; p = SkipBlanks(p + 2)) {
        const int byte = HexPairAt(reinterpret_cast<const std::uint8_t*>(p));
        if (byte < 0 || (p[2] && !IsBlank(static_cast<std::uint8_t>(p[2]))))
            Bad("expected bytes as pairs of hexadecimal digits");
        AddByte(part, static_cast<std::uint8_t>(byte));
    }
}

// The text between the two | of "|TEXT|", encoded as inside a string, appended to part.
void Run::AddRowText(const char* text, Part* part) {
    const char* open = SkipBlanks(text);
    const std::size_t len = std::strlen(open);
    if (len < 2 || open[0] != '|' || open[len - 1] != '|') Bad("the text must stand between two | characters");
    const std::size_t size = part->bytes.size();
    const int room = kMaxImageSize - static_cast<int>(size);
    // Each character makes at most one byte.
    part->bytes.resize(size + std::min(len - 2, static_cast<std::size_t>(room)) + 1);
    const int n = EncodeText(reinterpret_cast<const std::uint8_t*>(open + 1), static_cast<int>(len - 2),
                             part->bytes.data() + size, room);
    if (n < 0) Bad("too many bytes");
    part->bytes.resize(size + static_cast<std::size_t>(n));
}

// Reads a number in decimal or 0x hexadecimal that fills the whole word
// (blanks around it aside); above high, the directive is refused with
// too_big.
long Run::DirectiveNumber(const char* text, long high, const char* too_big) const {
    std::string word = SkipBlanks(text);
    while (!word.empty() && IsBlank(static_cast<std::uint8_t>(word.back()))) word.pop_back();
    long value;
    if (!ReadNumber(word.c_str(), 0, 0x7FFFFFFFL, &value, true)) Bad("expected a number");
    if (value > high) Bad(too_big);
    return value;
}

void Run::SetSysVar(const char* args) {
    char name[16];
    std::size_t n = 0;
    const char* p = SkipBlanks(args);
    while (*p && !IsBlank(static_cast<std::uint8_t>(*p)) && n + 1 < sizeof name) name[n++] = *p++;
    name[n] = '\0';
    const SysVar* v = FindSysVar(name);
    if (!v) Bad("unknown system variable");
    if (v->address == sv::D_FILE || v->address == sv::VARS || v->address == sv::E_LINE)
        Bad("D_FILE, VARS and E_LINE follow from the parts of the image and cannot be set");
    const int at = v->address - kSysVarsAddr;
    if (v->size <= 2) {
        const long high = (1L << (8 * v->size)) - 1;
        const long value = DirectiveNumber(p, high, "the value does not fit the system variable");
        for (int k = 0; k < v->size; ++k) sysvar_values_[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
    } else {
        Part bytes;
        AddHexBytes(p, &bytes);
        if (bytes.bytes.size() != static_cast<std::size_t>(v->size)) Bad("give the system variable's every byte");
        std::memcpy(sysvar_values_ + at, bytes.bytes.data(), static_cast<std::size_t>(v->size));
    }
    for (int k = 0; k < v->size; ++k) sysvar_given_[at + k] = true;
}

// Starts a part given by directives; a part is given once.
void Run::Begin(Part* part) const {
    if (part->given) Bad("this part of the image is given twice");
    part->given = true;
    part->input_line = iInputLineNum;
}

// The byte lists (#!vars, #!tail, #!display-bytes, #!program-bytes) may
// take several lines in a row: a line that repeats the one before continues
// its part.
void Run::BeginOrContinue(Part* part, bool repeated) const {
    if (!(repeated && part->given)) Begin(part);
}

// A ZX81 finds the display file and the variables by their first byte: an
// image where either is empty does not load.
void Run::CheckNotEmpty(const Part& part, const char* what) const {
    if (part.given && part.bytes.empty()) FailLine(part.input_line, "bad directive: %s cannot be empty", what);
}

void Run::HandleDirective(const char* line) {
    // The first pass of labels mode only numbers lines.
    if (UseLabels && iPassNum == 1) return;
    char name[32];
    std::size_t n = 0;
    const char* p = line + 2;
    while (*p && !IsBlank(static_cast<std::uint8_t>(*p)) && n + 1 < sizeof name) name[n++] = *p++;
    name[n] = '\0';
    const char* args = SkipBlanks(p);
    // #!var and #!vars lines in a row build one variables area.
    const bool variables = std::strcmp(name, "var") == 0 || std::strcmp(name, "vars") == 0;
    const bool repeated =
        last_directive_ == name || (variables && (last_directive_ == "var" || last_directive_ == "vars"));
    last_directive_ = name;

    if (std::strcmp(name, "asm") == 0) {
        // A line of the machine code that continues the REM line just
        // before (directives may not come between).
        if (asm_lines_.empty()) {
            if (last_record_ < 0 || last_record_ + 4 + Load16(filebuf + last_record_ + 2) != fileptr ||
                filebuf[last_record_ + 4] != kRemToken)
                Bad("#!asm continues a REM line: put it right after one");
            asm_record_ = last_record_;
        }
        asm_lines_.push_back(args);
        asm_input_lines_.push_back(iInputLineNum);
    } else if (std::strcmp(name, "sysvar") == 0) {
        SetSysVar(args);
    } else if (std::strcmp(name, "autorun") == 0) {
        if (autorun_line_ >= 0) Bad("the auto-run line is given twice");
        if (UseLabels && args[0] == '@') {
            // In labels mode the line a label names (only the last pass reads directives).
            const int slot = MatchLabel(reinterpret_cast<const std::uint8_t*>(args + 1));
            const char* end = args + 1;
            while (*end && !IsBlank(static_cast<std::uint8_t>(*end))) ++end;
            if (slot < 0 || *SkipBlanks(end)) Bad("#!autorun names no label of the program");
            autorun_line_ = labels[static_cast<std::size_t>(slot)].line;
        } else {
            const long number = DirectiveNumber(args, iMaxLineNum, "the auto-run line is out of range");
            autorun_line_ = static_cast<int>(number);
        }
        autorun_input_line_ = iInputLineNum;
    } else if (std::strcmp(name, "numbers") == 0) {
        if (std::strcmp(args, "zx81") == 0)
            iNumberRule = kZX81Rule;
        else if (std::strcmp(args, "nearest") == 0)
            iNumberRule = kNearestRule;
        else
            Bad("#!numbers takes zx81 or nearest");
    } else if (std::strcmp(name, "no-newline") == 0) {
        if (*args) Bad("#!no-newline takes nothing after it");
        no_newline_next_ = true;
    } else if (std::strcmp(name, "program-bytes") == 0) {
        if (program_bytes_given_ && !repeated) Bad("the program bytes are given twice");
        if (!program_bytes_given_) records_end_ = fileptr;
        program_bytes_given_ = true;
        Part bytes;
        AddHexBytes(args, &bytes);
        const int size = static_cast<int>(bytes.bytes.size());
        if (fileptr + size >= kProgramAreaSize) Fail("program too big!\n");
        std::memcpy(filebuf + fileptr, bytes.bytes.data(), bytes.bytes.size());
        fileptr += size;
    } else if (std::strcmp(name, "display") == 0) {
        Begin(&display_);
        if (*args) AddRowText(args, &display_);
        AddByte(&display_, kNewline);
        display_open_ = true;
    } else if (std::strcmp(name, "row") == 0) {
        if (!display_open_ || display_closed_) Bad("#!row belongs after #!display");
        AddRowText(args, &display_);
        AddByte(&display_, kNewline);
    } else if (std::strcmp(name, "display-end") == 0) {
        if (!display_open_ || display_closed_) Bad("#!display-end belongs after #!display");
        AddRowText(args, &display_);
        display_closed_ = true;
    } else if (std::strcmp(name, "display-bytes") == 0) {
        BeginOrContinue(&display_, repeated);
        display_closed_ = true;
        AddHexBytes(args, &display_);
    } else if (std::strcmp(name, "vars") == 0) {
        BeginOrContinue(&variables_, repeated);
        AddHexBytes(args, &variables_);
        vars_end_given_ = true;  // unless a #!var follows
    } else if (std::strcmp(name, "var") == 0) {
        BeginOrContinue(&variables_, repeated);
        AddVariable(args);
        vars_end_given_ = false;
    } else if (std::strcmp(name, "tail") == 0) {
        BeginOrContinue(&tail_, repeated);
        AddHexBytes(args, &tail_);
    } else if (std::strcmp(name, "image") == 0) {
        BeginOrContinue(&whole_, repeated);
        AddHexBytes(args, &whole_);
        if (whole_.bytes.size() > static_cast<std::size_t>(kMaxImageSize))
            Fail("image too big: more than %d bytes, a ZX81 holds at most %d\n", kMaxImageSize, kMaxImageSize);
    } else {
        FailLine(iInputLineNum, "unknown directive `%s'", name);
    }
}

void Run::DropAsm() {
    asm_lines_.clear();
    asm_input_lines_.clear();
}

void Run::FinishAsm() {
    if (asm_lines_.empty()) return;
    const std::vector<std::string> lines = std::move(asm_lines_);
    const std::vector<int> input_lines = std::move(asm_input_lines_);
    DropAsm();
    // The code goes into the REM's text, before its NEWLINE, where the ZX81
    // will hold it.
    std::uint8_t* record = filebuf + asm_record_;
    const int length = Load16(record + 2);
    const int at = asm_record_ + 4 + length - (last_record_newline_ ? 1 : 0);
    std::vector<std::uint8_t> code;
    std::map<std::string, long> block_labels;
    if (const auto failed = z80::Assemble(lines, static_cast<unsigned>(kProgramAddr + at), &code, &block_labels))
        FailLine(input_lines[static_cast<std::size_t>(failed->line)], "#!asm: %s", failed->message.c_str());
    for (const auto& [name, value] : block_labels) asm_labels_[name] = value;
    const int size = static_cast<int>(code.size());
    if (size == 0) return;  // comments, labels alone
    if (fileptr + size >= kProgramAreaSize) Fail("program too big!\n");
    std::memmove(filebuf + at + size, filebuf + at, static_cast<std::size_t>(fileptr - at));
    std::memcpy(filebuf + at, code.data(), code.size());
    Store16(record + 2, static_cast<unsigned>(length + size));
    fileptr += size;
}

void Run::BeforeProgramLine() {
    last_directive_.clear();
    if (program_bytes_given_) Bad("a program line after #!program-bytes");
    if (whole_.given) Bad("a program line after #!image, which gives the whole image");
}

bool Run::TakeNoNewline() {
    const bool was = no_newline_next_;
    no_newline_next_ = false;
    return was;
}

// Address of the first record numbered line, or -1.
int Run::RecordAddress(int line) const {
    const int end = records_end_ >= 0 ? records_end_ : fileptr;
    for (int at = 0; at + 4 <= end; at += 4 + Load16(filebuf + at + 2))
        if (LoadLineNumber(filebuf + at) == line) return kProgramAddr + at;
    return -1;
}

namespace {

bool IsNameLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsNameDigit(char c) { return c >= '0' && c <= '9'; }
std::uint8_t NameCode(char c) {
    return static_cast<std::uint8_t>(IsNameLetter(c) ? ch::A + (c - 'A') : ch::DIGIT_0 + (c - '0'));
}

}  // namespace

// One number of a #!var line at *p: a literal (with a minus sign if it is
// negative), stored under the number rule in force, or its five bytes in
// braces; appended to out, *p past it.
void Run::AddVariableNumber(const char** p, std::vector<std::uint8_t>* out) const {
    const char* at = SkipBlanks(*p);
    std::uint8_t five[5];
    if (*at == '{') {
        const char* close = std::strchr(at, '}');
        if (!close) Bad("a number's bytes end with }");
        Part bytes;
        AddHexBytes(std::string(at + 1, close).c_str(), &bytes);
        if (bytes.bytes.size() != 5) Bad("a number's bytes are five");
        std::copy(bytes.bytes.begin(), bytes.bytes.end(), five);
        *p = close + 1;
    } else {
        const bool negative = *at == '-';
        if (negative) ++at;
        const std::uint8_t* literal = reinterpret_cast<const std::uint8_t*>(at);
        const int length = NumberExtent(literal);
        if (length == 0) Bad("expected a number");
        if (!HiddenNumber(literal, length, five, iNumberRule)) Bad("the number is out of the ZX81's range");
        if (negative && five[0]) five[1] = static_cast<std::uint8_t>(five[1] | 0x80);
        *p = at + length;
    }
    if (**p && !IsBlank(static_cast<std::uint8_t>(**p))) Bad("expected a blank after a number");
    out->insert(out->end(), five, five + 5);
}

// #!var: one variable as the ZX81 holds it.
//   #!var NAME NUMBER            #!var N$ |TEXT|
//   #!var N(D,...) NUMBER...     #!var N$(D,...) |TEXT|
//   #!var FOR N VALUE TO LIMIT STEP STEP LINE LINE
void Run::AddVariable(const char* args) {
    const char* p = SkipBlanks(args);
    const bool loop = std::strncmp(p, "FOR ", 4) == 0;
    if (loop) p = SkipBlanks(p + 4);
    std::string name;
    while (IsNameLetter(*p) || (!name.empty() && IsNameDigit(*p))) name += *p++;
    if (name.empty()) Bad("a variable's name starts with a capital letter");
    const bool text = *p == '$';
    if (text) ++p;
    std::vector<int> dims;
    if (*p == '(') {
        do {
            ++p;
            int dim = 0;
            if (!IsNameDigit(*p)) Bad("expected a dimension");
            while (IsNameDigit(*p) && dim <= 65535) dim = dim * 10 + (*p++ - '0');
            if (dim < 1 || dim > 65535) Bad("a dimension runs from 1 to 65535");
            dims.push_back(dim);
        } while (*p == ',');
        if (*p++ != ')' || dims.size() > 255) Bad("expected ) after at most 255 dimensions");
    }
    if ((text || !dims.empty() || loop) && name.size() > 1) Bad("only a number's name is longer than one letter");
    if (loop && (text || !dims.empty())) Bad("a FOR loop's variable is a number");
    const std::uint8_t letter = static_cast<std::uint8_t>(NameCode(name[0]) - var::kLetterBase);
    std::vector<std::uint8_t> bytes;
    auto add16 = [&bytes](std::size_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    std::size_t count = 1;
    for (const int d : dims) {
        count *= static_cast<std::size_t>(d);
        if (count > static_cast<std::size_t>(kMaxImageSize)) Bad("the array is bigger than a ZX81 holds");
    }
    auto words = [&](const char* word) {
        p = SkipBlanks(p);
        const std::size_t n = std::strlen(word);
        if (std::strncmp(p, word, n) != 0 || (p[n] && !IsBlank(static_cast<std::uint8_t>(p[n]))))
            Bad("expected TO, STEP and LINE");
        p += n;
    };
    if (loop) {
        bytes.push_back(static_cast<std::uint8_t>(var::kForLoop | letter));
        AddVariableNumber(&p, &bytes);
        words("TO");
        AddVariableNumber(&p, &bytes);
        words("STEP");
        AddVariableNumber(&p, &bytes);
        words("LINE");
        add16(static_cast<std::size_t>(
            DirectiveNumber(p, 65535, "the loop's line does not fit its two bytes (0 to 65535)")));
        p = "";
    } else if (text) {
        Part codes;
        AddRowText(p, &codes);
        p = "";
        if (dims.empty()) {
            bytes.push_back(static_cast<std::uint8_t>(var::kString | letter));
            add16(codes.bytes.size());
        } else {
            if (codes.bytes.size() != count) Bad("the text is not as long as the array");
            bytes.push_back(static_cast<std::uint8_t>(var::kCharArray | letter));
            add16(1 + 2 * dims.size() + count);
            bytes.push_back(static_cast<std::uint8_t>(dims.size()));
            for (const int d : dims) add16(static_cast<std::size_t>(d));
        }
        bytes.insert(bytes.end(), codes.bytes.begin(), codes.bytes.end());
    } else if (!dims.empty()) {
        bytes.push_back(static_cast<std::uint8_t>(var::kNumberArray | letter));
        add16(1 + 2 * dims.size() + 5 * count);
        bytes.push_back(static_cast<std::uint8_t>(dims.size()));
        for (const int d : dims) add16(static_cast<std::size_t>(d));
        for (std::size_t k = 0; k < count; ++k) AddVariableNumber(&p, &bytes);
    } else if (name.size() == 1) {
        bytes.push_back(static_cast<std::uint8_t>(var::kNumber | letter));
        AddVariableNumber(&p, &bytes);
    } else {
        bytes.push_back(static_cast<std::uint8_t>(var::kLongNumber | letter));
        for (std::size_t k = 1; k < name.size(); ++k)
            bytes.push_back(static_cast<std::uint8_t>(NameCode(name[k]) | (k + 1 == name.size() ? 0x80 : 0)));
        AddVariableNumber(&p, &bytes);
    }
    if (*SkipBlanks(p)) Bad("more after the variable than it holds");
    if (variables_.bytes.size() + bytes.size() > static_cast<std::size_t>(kMaxImageSize)) Bad("too many bytes");
    variables_.bytes.insert(variables_.bytes.end(), bytes.begin(), bytes.end());
}

Run::GivenParts Run::PartsGiven() const {
    CheckNotEmpty(display_, "the display file");
    CheckNotEmpty(variables_, "the variables area");
    // A part given with no bytes still has an address: the empty part's
    // check above stops the run before it is used.
    static constexpr std::uint8_t kNone[1] = {0};
    auto bytes = [](const Part& part) {
        return GivenParts::Bytes{part.bytes.empty() ? kNone : part.bytes.data(), static_cast<int>(part.bytes.size())};
    };
    GivenParts parts;
    if (display_.given) parts.display = bytes(display_);
    if (variables_.given) parts.vars = bytes(variables_);
    // An area whose last line is a #!var: the end marker follows it.
    if (variables_.given && !vars_end_given_) {
        vars_with_end_ = variables_.bytes;
        vars_with_end_.push_back(var::kEnd);
        parts.vars = GivenParts::Bytes{vars_with_end_.data(), static_cast<int>(vars_with_end_.size())};
    }
    if (tail_.given) parts.tail = bytes(tail_);
    if (whole_.given) {
        CheckNotEmpty(whole_, "the image");
        bool others = fileptr > 0 || display_.given || variables_.given || tail_.given || autorun_line_ >= 0;
        for (int k = 0; k < kSysVarsSize; ++k) others |= sysvar_given_[k];
        if (others)
            FailLine(whole_.input_line, "bad directive: #!image gives the whole image: nothing else goes with it");
        parts.whole = bytes(whole_);
    }
    return parts;
}

void Run::ApplyGivenSysVars(std::uint8_t* sysvarbuf) const {
    if (autorun_line_ >= 0) {
        const int address = RecordAddress(autorun_line_);
        if (address < 0)
            FailLine(autorun_input_line_, "#!autorun names line %d, which is not in the program", autorun_line_);
        Put16(sysvarbuf, sv::NXTLIN, address);
    }
    for (int k = 0; k < kSysVarsSize; ++k)
        if (sysvar_given_[k]) sysvarbuf[k] = sysvar_values_[k];
}

}  // namespace basforge
