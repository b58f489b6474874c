// The converter's run as a value: one object owns the settings in force,
// the line buffers (on the heap, sized for the mode), the program area, the
// label table, the reader and the directives' state, and has every stage of
// the conversion as a member, in the order a run performs them.  Converting,
// checking, a listing's proof and renumbering each make their own, so any
// number of runs may live side by side.
//
// Its state is its own: a visitor reads the line being converted through
// const members (its text, its units in the encoder's own walk, its number,
// the places in the source), never the buffers.
//
// A stage that meets a failure throws Stopped; the entry points (ConvertAll,
// Translate, MakeImage) catch it and return the failure as a
// value, so that nothing outside a run sees the exception.
#ifndef BASFORGE_RUN_H
#define BASFORGE_RUN_H

#include <cstdio>
#include <memory>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "basforge.h"

namespace basforge {

// Throws a failure that belongs to no line (as Failed makes it), for the
// converter's stages.
[[noreturn]] void Fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

class Run;

// What the converter tells its caller of each program line it has been
// through the stages.
struct LineReport {
    bool final_pass = true;            // labels mode's first pass only numbers lines
    int record_at = 0;                 // the record appended to the program area, at this offset,
    int record_size = 0;               //   of this size (0: the line made no record)
    const Failure* failure = nullptr;  // the line's failure, or null
};

// A caller's view of a run, line by line: each line is handed to it before
// and after the stages, with the run as its context.  The defaults stop at
// the first failure and drop warnings.
class LineVisitor {
  public:
    virtual ~LineVisitor() = default;
    // A program line has been read (Line()), about to go through the stages.
    virtual void BeforeLine(const Run&) {}
    // The line has been through the stages; after a failed line the run
    // reads on only when this returns true (a failure after which nothing
    // can be read ends it all the same).
    virtual bool AfterLine(const Run&, const LineReport& report) { return report.failure == nullptr; }
    // The reader refused a line (a NUL in it, say); true reads on.
    virtual bool ReadFailed(const Run&, const Failure&) { return false; }
    virtual void Warning(const Failure&) {}
};

class Run {
  public:
    explicit Run(const Settings& settings);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // ------------------------------------------------------------ entry points
    // These catch the stages' failures and return them.
    // Reads the program from the open file (standard input, or sInFile as
    // the caller opened it); the run closes it at its end unless it is
    // standard input.
    void OpenInputFile(std::FILE* file);
    // Reads the program from the size bytes of text instead, through the
    // same reader; the text must stay in place until the run ends.
    void OpenInputText(const char* text, std::size_t size);
    // Closes the input unless it is standard input.
    void CloseInput();
    // The whole conversion: one pass, or two in labels mode, each line read
    // and put through the stages, reported to the visitor (if any); the
    // failure that ended it, if one did.
    std::optional<Failure> ConvertAll(LineVisitor* visitor = nullptr);
    // The complete image of what has been converted into *image.
    std::optional<Failure> MakeImage(std::vector<std::uint8_t>* image) const;
    // Translates one statement given as text (line numbers mode, no labels)
    // into *body: its bytes as a line record holds them, NEWLINE included;
    // a failure or warning names the program line input_line.  For tools
    // that check text.
    std::optional<Failure> Translate(const std::string& statement, std::string* body, int input_line = 0);
    // The working line as the keyword search leaves the statement: a space,
    // then the text with each keyword replaced by its token.
    std::string Tokenized(const std::string& statement);
    // Warnings met while no visitor was given, in order.
    const std::vector<Failure>& Warnings() const { return warnings_; }

    // ------------------------------------------------------------ what a visitor reads
    // The settings in force: the options', with #!numbers' changes.
    bool LabelsMode() const { return UseLabels != 0; }
    bool ExtendedForm() const { return UseExtended != 0; }
    bool Utf8Text() const { return UseUtf8 != 0; }
    int LineStep() const { return iLineInc; }
    const std::string& OutputName() const { return sOutFile; }
    // Labels mode reads the program twice; the first pass only numbers lines.
    bool FinalPass() const { return !UseLabels || iPassNum >= 2; }
    // The line being converted: its working text (NUL-terminated; the
    // stages rewrite it in place), where its statement starts, its number
    // and whether it has been given one yet.
    const std::uint8_t* Line() const { return buf; }
    int StatementStart() const { return linestart; }
    int LineNumber() const { return iLineNum; }
    int LastLineNumber() const { return iLastLineNum; }  // the line before's
    bool Numbered() const { return bNumbered; }
    // The encoded body of the line last translated, and for each of its
    // bytes the offset in Line() of what it was made of.
    const std::uint8_t* Body() const { return outbuf; }
    int BodySource(int k) const { return outsrc[k]; }
    // A carriage return not before a line feed was dropped somewhere.
    bool DroppedBareCarriageReturn() const { return bBareCarriageReturn; }
    // The labels defined, in order of definition.
    struct Label {
        std::string name;
        int line;
    };
    const std::vector<Label>& Labels() const { return labels; }

    // ------------------------------------------------------------ the stages
    // The converter's own, in order, public for its tests; "buf" below is
    // the working line, Line().
    // ------------------------------------------------------------ failures
    // A failure that belongs to no line: the formatted text is its message.
    [[noreturn]] void Fail(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    // A failure of the program line read at input_line, placed where the
    // stage that meets it stands.
    [[noreturn]] void FailLine(int input_line, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));
    void WarnLine(int input_line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    // ------------------------------------------- stages 1 and 2: source lines, numbers
    // Moves the input back to its first byte for another pass.
    void RewindInput();
    // Reads the next program line into buf (comments and blank lines
    // dropped, continuations joined, length checked); false at the end.
    bool ReadProgramLine();
    // The physical input line and 1-based column (in characters) of offset
    // in buf, for the line last read; an offset below 1 gives the last
    // physical line read and column 1.  A cursor makes a walk of ascending
    // offsets in one unchanged line cost its length once.
    struct PlaceCursor {
        int segment = -1;
        int offset = -1;
        int column = 1;
    };
    void SourcePlace(int offset, int* line, int* column, PlaceCursor* cursor = nullptr) const;
    // The physical line and 0-based byte offset in it of offset in buf.
    void SourceByte(int offset, int* line, int* byte) const;
    // The place just after the last character of the line last read.
    void SourceEnd(int* line, int* column) const;
    // Line numbers mode: parses and checks the explicit number at the start
    // of buf; a line with none fails with kMissingLineNumber.
    void NumberExplicitLine();
    // Both modes: checks iLineNum's range and sets linestart past the
    // whitespace that starts at position from.
    void FinishNumbering(int from);
    // ------------------------------------------------------ stages 2, 3 and 5: labels mode
    void NumberGeneratedLine();
    // Rejects a leading digit and handles a label definition; false for a
    // line that holds only a label (it gets no record).
    bool HandleStatementStart();
    // Replaces every label reference in the (REM-cut) statement: in labels
    // mode a line's label by its line number; in the extended form, outside
    // strings, a label of an earlier #!asm block by its value (RAND USR
    // @start).
    void SubstituteLabels();
    // The label of the code at buf[p] (after its @): its length and its
    // value's digits, or 0 for none.
    int CodeLabelAt(int p, std::string* digits) const;
    // The offset in the line as read of what stands at offset in the
    // working line now, across the label references replaced in it.
    int SourceOffset(int offset) const;
    // The label references replaced in the line last converted: how many,
    // and the k-th: where its @ stands in the line as read (*at), the
    // length of @ and name there, and the line number.
    int SubstitutionCount() const { return static_cast<int>(substitutions_.size()); }
    void SubstitutionAt(int k, int* at, int* length, int* number) const;
    // ------------------------------------------------------ stages 4 and 6: keyword tokenizer
    // Builds the shadow copy, cuts at REM and replaces keywords by tokens.
    void TokenizeStatement();
    void RestoreRem();
    // ------------------------------------------------------ stage 7: line encoder
    // Encodes the statement from linestart into outbuf with a closing
    // NEWLINE; returns the encoded length.
    int EncodeStatement();
    // Encodes len bytes of text as the inside of a string into out, which
    // has room bytes; returns the number of bytes, or -1 when they do not fit.
    int EncodeText(const std::uint8_t* text, int len, std::uint8_t* out, int room);
    // The bytes the escape whose backslash is at p takes outside REM text,
    // as the encoder reads it: 4 for \xHH in the extended form, 3 for a
    // block graphic or (-u) a character written as itself, 1 for a
    // backslash that ends the text, 2 for any other.
    int EscapeLength(const std::uint8_t* p) const;
    // --------------------------------------------------- character set, failing in the run
    std::uint8_t ASCIIToZXChar(std::uint8_t c, int input_line) const;
    std::uint8_t RemTextChar(std::uint8_t c, int input_line) const;
    std::uint8_t BlockGraphic(const std::uint8_t* ptr, int input_line) const;
    std::uint8_t Utf8Char(const std::uint8_t* p, int* len, int input_line) const;
    // -u: rewrites the UTF-8 characters of the working line in place as
    // kUtf8Mark, their ZX81 code and deletion markers.
    void ReadUtf8Line(std::uint8_t* text);
    // Emits the literal at p (text, marker, five bytes) at out, which has
    // room for room bytes; returns the source bytes consumed and adds the
    // bytes written to *written.
    int EncodeNumber(const std::uint8_t* p, std::uint8_t* out, int room, int* written);
    // ------------------------------------------------------ the converted line
    // One element of the translated statement in buf, as the encoder reads
    // it: an escape, an inverse character, the quote image and a character
    // written as itself are each one, whether in a string or not.
    struct Unit {
        enum Kind {
            kBlank,      // a deletion mark, or a space or tab outside strings: dropped
            kToken,      // a keyword's token (REM's included)
            kCharacter,  // a character of the statement outside strings
            kQuote,      // a plain double quote, opening or closing a string
            kInString,   // a character inside a string
            kRemText,    // a byte of the text after REM
        } kind;
        int at;       // offset in buf
        int length;   // bytes it takes there
        bool escape;  // an escape (\..) or an inverse character (%.), read whole
    };
    // Calls each(unit) for every element from linestart on, in order, until
    // it returns false.
    template <class Each>
    void WalkStatement(Each each) const;
    // What follows a GOTO, GOSUB, RUN, LIST or LLIST token at offset at: no
    // target, a constant line number alone (its digits at *digits, their
    // count *length, its value *value), or a computed one.  Blanks are
    // skipped as the ZX81 skips them (they are not stored).
    enum class Target { kNone, kConstant, kComputed };
    Target JumpTarget(int at, int* digits, int* length, int* value) const;

    // ---------------------------------------------------- stages 1 to 8
    // Stages 4 to 7 on the statement at linestart; the encoded length.
    int TranslateStatement();
    int TranslateText(const char* statement);
    // Stages 1 to 8 for the line ReadProgramLine left in buf.
    void ConvertLine();
    // ------------------------------------------------------ extended form directives
    void HandleDirective(const char* line);
    // The #!asm lines so far assembled into the REM line before them.
    void FinishAsm();
    void DropAsm();
    void BeforeProgramLine();
    bool TakeNoNewline();
    struct GivenParts {
        struct Bytes {
            const std::uint8_t* bytes = nullptr;
            int size = 0;
        };
        Bytes display, vars, tail;
        Bytes whole;  // #!image: the image as it is
    };
    GivenParts PartsGiven() const;
    void ApplyGivenSysVars(std::uint8_t* sysvarbuf) const;
    // ------------------------------------------------------ stage 8 and the end
    void AppendLineRecord(int lineNum, const std::uint8_t* body, int len);
    // Builds the complete image into out (kMaxImageSize bytes); its size.
    int BuildImage(std::uint8_t* out) const;

  private:
    // The settings in force.
    // The names are the options'.
    int UseLabels;
    int UseExtended;
    int UseUtf8;
    int iNumberRule;  // #!numbers changes it mid-run
    int iStartLineNum;
    int iLineInc;
    std::string sInFile;
    std::string sOutFile;
    // The limits that follow from the mode: the standard ones, or the
    // extended form's.
    int iReadLimit;    // bytes the line reader may fill, NUL included
    int iMaxLineText;  // the longest program line's text
    int iLineLimit;    // encoder: no element may start beyond this
    int iMaxLineNum;   // 9999, or 16383 in the extended form
    int iWorkSize;     // the working line's size
    int iOutSize;      // outbuf's size

    // Run state.
    std::FILE* fIn = nullptr;  // the input, when it is a file (nullptr for text in memory)
    int iPassNum = 1;
    int iInputLineNum = 0;
    // Where in buf the stage that stops is: the offset of the element it was
    // at, or -1 when the failure belongs to no one place.
    int iFailOffset = -1;
    bool bNumbered = false;            // the line being converted has its number (iLineNum)
    bool bReadingStopped = false;      // the reader stopped inside a line: nothing after it can be read
    bool bBareCarriageReturn = false;  // a carriage return not before a line feed was dropped
    int iLineNum = 0;
    int iLastLineNum = 0;
    int iFirstLineNum = -1;

    // Line buffers, reused for every line.
    std::uint8_t* buf;       // the working line: iWorkSize bytes
    std::uint8_t* lcasebuf;  // its shadow copy: iReadLimit bytes
    std::uint8_t* outbuf;    // the encoded body: iOutSize bytes
    int* outsrc;             // for each byte of outbuf, the offset in buf of what it was made of
    int linestart = 1;       // statement start inside buf
    int remptr = -1;         // REM keyword position inside buf, or -1

    // Program area.
    std::uint8_t* filebuf;  // kProgramAreaSize bytes
    int fileptr = 0;        // its end (its size)

    // Labels.
    std::vector<Label> labels;

    std::vector<Failure> warnings_;

    // The reader.
    std::size_t ReadBlock();
    int NextByte();
    bool ReadPhysical(std::uint8_t* dest, int size, bool* complete, int* length);
    static bool PhysicalFault(const std::uint8_t* text, int length, bool complete);
    void CheckPhysical(const std::uint8_t* text, int length, bool complete);
    void SkipRestOfLine();
    void StartSegments();
    void ResetInputReader();
    void PlaceOfRead(int offset, int* line, int* column, PlaceCursor* cursor) const;
    Failure OfLine(int input_line, std::string message, bool warning) const;
    // Labels.
    int MatchLabel(const std::uint8_t* p) const;
    int LineEnd() const;
    void ReplaceInLine(int pos, int len, const char* text);
    // The tokenizer.
    void BuildShadowCopy();
    void CutAtRem();
    void IndexShadowCopy();
    // The encoder.
    int EncodeEscape(const std::uint8_t* p, int avail, std::uint8_t* out, int* written);
    // Directives.
    struct Part {
        std::vector<std::uint8_t> bytes;
        bool given = false;
        int input_line = 0;
    };
    [[noreturn]] void Bad(const char* what) const;
    void AddByte(Part* part, std::uint8_t byte) const;
    void AddHexBytes(const char* text, Part* part) const;
    void AddRowText(const char* text, Part* part);
    long DirectiveNumber(const char* text, long high, const char* too_big) const;
    void SetSysVar(const char* args);
    void AddVariable(const char* args);
    void AddVariableNumber(const char** p, std::vector<std::uint8_t>* out) const;
    void Begin(Part* part) const;
    void BeginOrContinue(Part* part, bool repeated) const;
    void CheckNotEmpty(const Part& part, const char* what) const;
    int RecordAddress(int line) const;

    std::unique_ptr<std::uint8_t[]> storage_;  // every buffer above, in one allocation
    LineVisitor* visitor_ = nullptr;

    // The reader's block buffer: carriage returns are dropped and 0x1A ends
    // the input here.  Text in memory is read through it too.
    std::uint8_t* chunk_;
    std::size_t chunk_len_ = 0, chunk_pos_ = 0;
    bool input_ended_ = false;  // end of file, or a 0x1A byte: nothing more this pass
    bool after_cr_ = false;     // the byte before was a carriage return
    const std::uint8_t* text_in_ = nullptr;
    std::size_t text_size_ = 0, text_pos_ = 0;
    // Where the physical lines of the line in buf begin (the rest of a very
    // long chain counts as the last one kept).
    static constexpr int kMaxSegments = 256;
    int segment_at_[kMaxSegments], segment_line_[kMaxSegments];
    int segments_ = 0;
    // The line as it was read, before any stage changed it (iWorkSize bytes).
    std::uint8_t* raw_line_;

    // The label references replaced in the line being converted, in order:
    // at offset at, a name of label_len bytes became text_len bytes of digits.
    struct Substitution {
        int at, label_len, text_len;
    };
    std::vector<Substitution> substitutions_;

    // The tokenizer's index of the shadow copy: first_[c] is the first
    // position of byte c, later_[i] the next position holding the same byte
    // (-1: none); present_ the bytes that occur.
    int first_[256];
    int* later_;
    std::uint64_t present_ = 0;

    // The directives' parts of the image.
    Part display_, variables_, tail_, whole_;
    bool vars_end_given_ = false;  // the variables area's last line is #!vars: its bytes hold the end
    mutable std::vector<std::uint8_t> vars_with_end_;
    std::uint8_t sysvar_values_[kSysVarsSize] = {};
    bool sysvar_given_[kSysVarsSize] = {};
    int autorun_line_ = -1, autorun_input_line_ = -1;
    bool display_open_ = false;     // #!row may follow
    bool display_closed_ = false;   // #!display-end or #!display-bytes was given
    bool no_newline_next_ = false;  // #!no-newline before the next program line
    bool program_bytes_given_ = false;
    int records_end_ = -1;  // end of the line records in the program area
    // #!asm: the lines of assembly after a REM line, assembled into its
    // text once they end.
    std::vector<std::string> asm_lines_;
    std::vector<int> asm_input_lines_;
    int last_record_ = -1;                    // the offset of the last line record in the program area
    bool last_record_newline_ = false;        // its body ends with the NEWLINE
    int asm_record_ = -1;                     // the REM line's record the lines continue
    std::map<std::string, long> asm_labels_;  // the labels of the blocks so far, and their values
    std::string last_directive_;              // the name of the directive line just before, if any
};

constexpr char kMissingLineNumber[] = "missing line number";

// The keyword the keyword search finds in a label reference @name (its
// token in the working line), or 0.  A label whose name starts with a
// keyword can never be named.
std::uint8_t KeywordInReference(const std::string& name);

// The tokens a constant line number may follow as their target.
constexpr bool TakesLineTarget(std::uint8_t token) {
    return token == tok::GOTO || token == tok::GOSUB || token == tok::RUN || token == tok::LIST || token == tok::LLIST;
}

template <class Each>
void Run::WalkStatement(Each each) const {
    bool in_string = false, in_rem = false;
    for (int i = linestart; buf[i];) {
        const std::uint8_t c = buf[i];
        Unit unit{Unit::kCharacter, i, 1, false};
        if (UseExtended && HexEscapeAt(buf + i) >= 0) {
            unit.length = 4, unit.escape = true;  // any byte, anywhere
        } else if (UseUtf8 && c == kUtf8Mark) {
            unit.length = 2;  // a ZX81 character written as itself, anywhere
        } else if (IsUnstored(c, in_string || in_rem)) {
            unit.kind = Unit::kBlank;  // tabs and deleted bytes are dropped even in strings and REM text
        } else if (in_rem) {
            unit.kind = Unit::kRemText;
        } else if (c == '%' && buf[i + 1]) {
            unit.length = UseUtf8 && buf[i + 1] == kUtf8Mark ? 3 : 2, unit.escape = true;
        } else if (c == '\\') {
            unit.length = EscapeLength(buf + i), unit.escape = true;
        } else if (c == '"') {
            unit.kind = Unit::kQuote;
            in_string = !in_string;
        } else if (!in_string && IsWorkToken(c)) {
            unit.kind = Unit::kToken;
        }
        if (in_rem && unit.kind != Unit::kBlank) unit.kind = Unit::kRemText;
        if (in_string && unit.kind == Unit::kCharacter) unit.kind = Unit::kInString;
        // The byte of REM's token starts REM text wherever it stands, as
        // the encoder reads it.
        if (c == kRemToken && unit.length == 1) in_rem = true;
        if (!each(unit)) return;
        i += unit.length;
    }
}

// The system variables basforge writes for a program whose first line is
// first_line (-1: none), with its display file at d, variables at v and
// the edit line at e_line, into sysvarbuf (116 bytes).
void FillSystemVariables(std::uint8_t* sysvarbuf, int first_line, int d, int v, int e_line);
// Stores the 16-bit value, low byte first, at the system variable's address.
void Put16(std::uint8_t* sysvarbuf, int address, int value);

}  // namespace basforge

#endif
