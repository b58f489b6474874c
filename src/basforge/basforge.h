// basforge: ZX81 BASIC text to .P image converter.
//
// The chief header: ZX81 codes, the shared line buffers, the settings and the
// run state, and every stage of the conversion in the order a run performs
// them.  Everything lives in namespace basforge so that names such as getopt
// cannot collide with the C library.
#ifndef BASFORGE_BASFORGE_H
#define BASFORGE_BASFORGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace basforge {

// ASCII letters, digits and white space, as the text's rules know them
// (whatever the locale).
constexpr bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool IsSpace(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// ---------------------------------------------------------------- ZX81 codes
constexpr std::uint8_t kMarker = 0x01;        // deletion marker in the working line
constexpr std::uint8_t kUtf8Mark = 0x80;      // -u: the next byte is a ZX81 code, read as UTF-8
constexpr std::uint8_t kNewline = 0x76;       // ends line records, display rows, edit line
constexpr std::uint8_t kNumberMark = 0x7E;    // followed by a five-byte number
constexpr std::uint8_t kRemToken = 0xEA;
constexpr std::uint8_t kQuoteImage = 0xC0;
constexpr std::uint8_t kInverse = 0x80;       // ORed into a character code
constexpr std::uint8_t kWorkRnd = 0xBD;       // working-line codes of RND, INKEY$, PI;
constexpr std::uint8_t kWorkInkey = 0xBE;     // the character mapping turns them
constexpr std::uint8_t kWorkPi = 0xBF;        // into 0x40, 0x41, 0x42

// ------------------------------------------------------------------- sizes
constexpr int kReadBufSize = 1024;    // what the line reader may fill, NUL included
constexpr int kMaxLineText = 989;     // the longest program line, in bytes
constexpr int kLineLimit = 2038;      // encoder: no element may start beyond this
// The extended text form (-e) carries whole records of real images, machine
// code in REM lines written as \xHH escapes among them: a line's text may
// then hold four characters for each byte of a full program area, and its
// body fill the program area.
constexpr int kExtReadBufSize = 1 << 18;
constexpr int kExtMaxLineText = kExtReadBufSize - 2;
constexpr int kExtLineLimit = 32767 - 4 - 1;
// The working line can grow when label references become digits: an empty
// name and its one-byte terminator (2 bytes) become up to 4 digits and the
// terminator.  989 bytes of text therefore stay below 989 * 5 / 2 + 6; in
// the extended form a line that would outgrow it stops the run.
constexpr int kWorkLineSize = 2 * kExtReadBufSize + 2560;
// Room for an element that starts at the limit: the longest number literal
// (its text plus marker and five bytes) and the closing NEWLINE.
constexpr int kOutBufSize = kExtLineLimit + kWorkLineSize + 8;
constexpr int kProgramAreaSize = 32768;   // holds at most 32767 bytes
constexpr int kSysVarsSize = 116;
constexpr int kDisplaySize = 793;         // NEWLINE, then 24 rows of 32 spaces and NEWLINE
constexpr int kImageOverhead = kSysVarsSize + kDisplaySize + 2;  // 911
constexpr int kMaxImageSize = 0x10000 - 0x4009;  // a ZX81's memory from the system variables up
constexpr std::uint16_t kProgramAddr = 0x407D;
constexpr std::uint16_t kSysVarsAddr = 0x4009;
constexpr int kFileNameSize = 4096;       // the longest path the system accepts, NUL included
constexpr int kMaxLabels = 512;
constexpr int kLabelNameMax = 32;

// ------------------------------------------------ ZX81 tables shared by all tools
// One keyword pair: the main spelling and an alternative (or ""), lower case.
// The pair at index n has the token code 255 - n.
struct TokenPair {
    const char* main;
    const char* alt;
};
constexpr int kTokenPairs = 67;
extern const TokenPair tokens[kTokenPairs];
constexpr std::uint8_t TokenCode(int pair) { return static_cast<std::uint8_t>(255 - pair); }

// The 22 block-graphics escapes: index 0..10 give codes 0x00..0x0A, 11..21 give 0x80..0x8A.
constexpr int kBlockGraphics = 22;
extern const char lookup[kBlockGraphics][3];
constexpr std::uint8_t BlockCode(int index) {
    return static_cast<std::uint8_t>(index < 11 ? index : index + 117);
}

// The ZX81 code of each ASCII sign that has one (letters and digits aside).
struct SignCode {
    char sign;
    std::uint8_t code;
};
constexpr int kSignCodes = 18;
extern const SignCode sign_codes[kSignCodes];

// The ZX81's system variables, as they lie at the start of every image, in
// address order: the one table of their names, addresses and sizes for the
// converter, the image checker, the patch tool's report and the extended
// text form's directives.  SPARE1 and SPARE2 are the two the ZX81 leaves
// unused.
struct SysVar {
    const char* name;
    std::uint16_t address;
    int size;  // in bytes: 1, 2, or 33 and 30 for PRBUFF and MEMBOT
};
constexpr int kSysVarCount = 33;
extern const SysVar sysvars[kSysVarCount];
// The system variable of that name (exact, capitals), or nullptr.
const SysVar* FindSysVar(const char* name);

// Addresses of the system variables that code reads or sets by name.
constexpr std::uint16_t kEPpc = 0x400A, kDFile = 0x400C, kDfCc = 0x400E, kVars = 0x4010, kDest = 0x4012,
                        kELine = 0x4014, kChAdd = 0x4016, kXPtr = 0x4018, kStkBot = 0x401A, kStkEnd = 0x401C,
                        kNxtlin = 0x4029, kSPosn = 0x4039, kCdflag = 0x403B;

// ---------------------------------------------------------------- settings
extern int UseLabels;
extern int UseExtended;   // -e: the extended text form
extern int UseUtf8;       // -u: the input is UTF-8, with the ZX81's characters as themselves

// How a literal's hidden value is computed: rounded to the nearest
// five-byte number, or exactly as the ZX81's ROM computes it when the line
// is typed.  The extended form's #!numbers directive switches between them.
enum NumberRule { kNearestRule = 0, kZX81Rule = 1 };
extern int iNumberRule;
extern int iStartLineNum;
extern int iLineInc;
extern char sInFile[kFileNameSize];
extern char sOutFile[kFileNameSize];

// The limits that follow from the mode: the standard ones, or the extended
// form's; set by ApplyMode once the options are known.
extern int iReadLimit;     // bytes the line reader may fill, NUL included
extern int iMaxLineText;   // the longest program line's text
extern int iLineLimit;     // encoder: no element may start beyond this
extern int iMaxLineNum;    // 9999, or 16383 in the extended form
void ApplyMode();

// --------------------------------------------------------------- run state
extern std::FILE* fIn;
extern int iPassNum;
extern int iInputLineNum;
// Where in buf the stage that stops is: the offset of the element it was
// at, or -1 when the failure belongs to no one place (for reporting
// columns; the converter itself does not print them).
extern int iFailOffset;
extern int iLineNum;
extern int iLastLineNum;
extern int iFirstLineNum;

// Line buffers, reused for every line.
extern std::uint8_t buf[kWorkLineSize];
extern std::uint8_t lcasebuf[kExtReadBufSize];
extern std::uint8_t outbuf[kOutBufSize];
extern int linestart;      // statement start inside buf
extern int remptr;         // REM keyword position inside buf, or -1

// Program area.
extern std::uint8_t filebuf[kProgramAreaSize];
extern int fileptr;        // its end (its size)

// Labels.
extern char labels[kMaxLabels][kLabelNameMax + 1];
extern int label_lines[kMaxLabels];
extern int labelend;

// Sets settings and run state to their start values, empties the program
// area and the label table; call before every run (tests and fuzzers run many).
void ResetRun();

// ---------------------------------------------------------------- failures
// Every failure goes through Fail: one message, then the failure handler.
// The default handler writes the message to standard error and exits with
// status 1.  A replacement handler must not return (it may throw or longjmp);
// if it does, the process exits with status 1 all the same.
using FailHandler = void (*)(const char* message);
using WarnHandler = void (*)(const char* message);
// Each returns the handler it replaces; nullptr restores the default.
FailHandler SetFailHandler(FailHandler handler);
WarnHandler SetWarnHandler(WarnHandler handler);
[[noreturn]] void Fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void FailQuietly();            // status 1 with no message (after -h)
void Warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A failure caught as an exception, with its message (see CatchFailures).
struct Stopped {
    std::string message;
};

// While one lives, a failure throws Stopped instead of ending the run and
// warnings go to on_warning (nullptr: nowhere); the handlers in force
// before it come back when it ends, so that catchers nest.
class CatchFailures {
  public:
    explicit CatchFailures(WarnHandler on_warning = nullptr);
    ~CatchFailures();
    CatchFailures(const CatchFailures&) = delete;
    CatchFailures& operator=(const CatchFailures&) = delete;

  private:
    FailHandler fail_before_;
    WarnHandler warn_before_;
};

// ------------------------------------------------- stage 0: command line
extern int optind;
extern const char* optarg;
extern int optopt;
// Returns the next option letter, '?' on an error, -1 when the options end.
int getopt(int argc, char* const argv[], const char* optstring);
// The value of a number given to an option: an optional sign and decimal
// digits, nothing else (values far outside every range saturate); false for
// any other text, which no range check may take for a number.
bool OptionNumber(const char* text, long long* value);
// Applies every option to the settings; returns only when all are valid.
void ParseOptions(int argc, char* const argv[]);
// Prints the usage text to standard output.
void ShowUsage();

// ------------------------------------------- stage 1-2: source lines, numbers
// Opens sInFile (or takes standard input when it is empty).
void OpenInput();
// Moves the input back to its first byte for another pass.
void RewindInput();
// Closes the input unless it is standard input.
void CloseInput();
// Reads the next program line into buf (comments and blank lines dropped,
// continuations joined, length checked); returns false at the end of the input.
bool ReadProgramLine();
// The physical input line and 1-based column (in characters) of offset in
// buf, for the line last read; an offset below 1 gives the last physical
// line read and column 1.  A cursor makes a walk of ascending offsets in
// one unchanged line cost its length once: each call goes on from the last.
struct PlaceCursor {
    int segment = -1;
    int offset = -1;
    int column = 1;
};
void SourcePlace(int offset, int* line, int* column, PlaceCursor* cursor = nullptr);
// Line numbers mode: parses and checks the explicit number at the start of buf.
void NumberExplicitLine();
// Both modes: checks iLineNum's range and sets linestart past the whitespace
// that starts at position from.
void FinishNumbering(int from);

// ------------------------------------------------------ labels mode
// Gives the line its generated number.
void NumberGeneratedLine();
// Rejects a leading digit and handles a label definition; returns false for
// a line that holds only a label (it gets no record).
bool HandleStatementStart();
// Replaces every label reference in the (REM-cut) statement by its line number.
void SubstituteLabels();

// ------------------------------------------------------ keyword tokenizer
// Builds the shadow copy, cuts at REM and replaces keywords by tokens.
void TokenizeStatement();
// Puts the REM token back in place of the cut.
void RestoreRem();

// ------------------------------------------------------ line encoder
// Encodes the statement from linestart into outbuf with a closing NEWLINE;
// returns the encoded length.
int EncodeStatement();
// Encodes len bytes of text as the inside of a string (every character
// mapped, spaces kept, % and the escapes, \xHH in the extended form; no
// keywords, no numbers) into out, which has room bytes; returns the number
// of bytes, or -1 when they do not fit.
int EncodeText(const std::uint8_t* text, int len, std::uint8_t* out, int room);
// The byte of a \xHH escape at p (p[0] is the backslash), or -1 if p holds none.
int HexEscapeAt(const std::uint8_t* p);
// The byte that the two hexadecimal digits at p (either case) stand for, or -1.
int HexPairAt(const std::uint8_t* p);
// The bytes the escape whose backslash is at p takes outside REM text, as
// the encoder reads it: 4 for \xHH in the extended form, 3 for a block
// graphic or (-u) a character written as itself, 1 for a backslash that
// ends the text, 2 for any other.
int EscapeLength(const std::uint8_t* p);
// True for the bytes that, after a backslash, begin a block-graphics escape.
bool StartsBlockGraphic(std::uint8_t c);

// --------------------------------------------------- character set
// The ZX81 code ASCIIToZXChar gives for c, or -1 where it stops the run;
// in_rem asks for REM text, where ~ is the byte 0x7E.
int ZXCodeOf(std::uint8_t c, bool in_rem = false);
// Maps one source byte of a statement or string to its ZX81 code; stops the
// run on the characters that have none (~ among them: 0x7E would be read
// as a number marker).
std::uint8_t ASCIIToZXChar(std::uint8_t c, int iLineNum);
// The same for a byte of REM text, where ~ stays 0x7E (machine code).
std::uint8_t RemTextChar(std::uint8_t c, int iLineNum);
// Maps the escape whose backslash is at ptr (the two bytes after it) to a
// block-graphics code; stops the run on a pair that is not in the table.
std::uint8_t BlockGraphic(const std::uint8_t* ptr, int iInputLineNum);
// UTF-8 text (-u): the Unicode character of a ZX81 code (the quarter
// blocks, greys, inverse quarter blocks, pound sign), or nullptr.
const char* Utf8Glyph(std::uint8_t code);
// The ZX81 code of the UTF-8 character at p and its length in *len, or -1
// when it is none of those.
int Utf8Code(const std::uint8_t* p, int* len);
// The code point of the UTF-8 sequence at p and its length in *len, or -1
// when the bytes are not UTF-8.
int Utf8Decode(const std::uint8_t* p, int* len);
// Utf8Code, or stops the run naming the character (or saying the bytes
// are not UTF-8).
std::uint8_t Utf8Char(const std::uint8_t* p, int* len, int iLineNum);
// -u: rewrites the UTF-8 characters of the working line in place as
// kUtf8Mark, their ZX81 code and deletion markers for the rest of their
// bytes, so that no later stage takes them for tokens; stops the run on a
// character the ZX81 lacks.
void ReadUtf8Line(std::uint8_t* text);

// ------------------------------------------------------ number literals
// True when the text at p has the form of a number literal (p[0], and the
// bytes after it), whatever stands before it.
bool NumberStartsAt(const std::uint8_t* p);
// True when the byte at p belongs to a name begun before it, so that no
// literal starts there: a letter stands just before p, or p is a digit and
// only digits stand between it and a letter (X13, SCORE100).  Nothing
// before begin is read.
bool ContinuesName(const std::uint8_t* begin, const std::uint8_t* p);
// The encoder's start rule: a literal's form at p, not inside a name.
bool LiteralStartsAt(const std::uint8_t* begin, const std::uint8_t* p);
// Length of the longest literal starting at p.
int NumberExtent(const std::uint8_t* p);
// Converts a value; returns 1 and fills *pexp, *pman, or 0 when out of range.
int dbl2zx81(double num, int* pexp, std::uint32_t* pman);
// Extended form: when p holds \x7E and five more \xHH escapes (a literal's
// hidden value given as it is), copies the five bytes and returns the 24
// characters they take; 0 otherwise.
int GivenHiddenNumber(const std::uint8_t* p, std::uint8_t* five);
// The five hidden bytes of the literal text p[0..len) under the rule into
// five; false when its value is out of range (the ZX81's rule: where the
// ROM would refuse the line).
bool HiddenNumber(const std::uint8_t* p, int len, std::uint8_t* five, int rule);
// Emits the literal at p (text, marker, five bytes) at out, which has room
// for room bytes; returns the number of source bytes consumed and adds the
// bytes written to *written.
int EncodeNumber(const std::uint8_t* p, std::uint8_t* out, int room, int* written);

// ---------------------------------------------------- statement translation
// Stages 4 to 7 on the statement at linestart: tokenize, substitute labels
// (labels mode), restore REM, encode.  Returns the encoded length.
int TranslateStatement();
// Translates one statement given as text (line numbers mode, no labels)
// into outbuf; returns the encoded length.  For tools that check text.
int TranslateText(const char* statement);
// Stages 1 to 8 for the line ReadProgramLine left in buf: its number, its
// statement's translation and its record.
void ConvertLine();
// The whole conversion: one pass, or two in labels mode, every line read
// by read_line and handed to each_line (ReadProgramLine and ConvertLine;
// a checker wraps both).
void ConvertInput(void (*each_line)() = ConvertLine, bool (*read_line)() = ReadProgramLine);
// Converts a whole program text held in memory with the current settings
// (text may be empty) and builds its image into out (kMaxImageSize bytes);
// returns the image's size.  For what converts text it holds: the
// listings' proofs, the web page, the fuzzers.
int ConvertText(const char* text, std::size_t size, std::uint8_t* out);
// Starts reading a newly opened input from its first byte.
void ResetInputReader();

// ------------------------------------------------------ extended form directives
// Handles a directive line (#! and the rest) of the extended text form.
void HandleDirective(const char* line);
// Called before each program line: directives may not follow the program bytes.
void BeforeProgramLine();
// True (once) when #!no-newline asked that the next line gets no NEWLINE.
bool TakeNoNewline();

// ------------------------------------------------------ program area and image
// Appends the record for iLineNum with the body in outbuf of length len.
void AppendLineRecord(int lineNum, const std::uint8_t* body, int len);
// The system variables basforge writes for a display file at d, variables
// at v and the edit line at e_line, into sysvarbuf (116 bytes).
void FillSystemVariables(std::uint8_t* sysvarbuf, int d, int v, int e_line);
// Stores the 16-bit value, low byte first, at the system variable's address.
void Put16(std::uint8_t* sysvarbuf, int address, int value);
// Builds the complete image into out (kMaxImageSize bytes): system
// variables, program area, display file, variables and edit line, each as
// basforge writes it unless directives gave it; returns its size.
int BuildImage(std::uint8_t* out);
// Writes size bytes of data to the file name ("-": standard output) so that
// a failed write never leaves a changed or truncated file behind.
enum class WriteResult { kWritten, kOpenFailed, kWriteFailed };
WriteResult WriteFileSafely(const char* name, const std::uint8_t* data, std::size_t size);
// The exit status of a command that has written to standard output: status,
// or 1 after the message "TOOL: standard output: cannot write" when anything
// written there was lost (a full disk, a closed stream).
int StatusAfterOutput(const char* tool, int status);
// Builds the image and writes it to sOutFile ("-": standard output) so that
// a failed write never leaves a changed or truncated file behind.
void WriteOutput();

}  // namespace basforge

#endif
