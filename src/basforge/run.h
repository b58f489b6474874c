// The converter's run: the settings in force, the run state, the shared
// line buffers, and every stage of the conversion in the order a run
// performs them.  For the converter's own files and the tools that run its
// stages line by line (the checker, the listings' proofs); StartRun makes
// all of it fresh, so nothing outside saves or restores any of it.
#ifndef BASFORGE_RUN_H
#define BASFORGE_RUN_H

#include <cstdio>
#include <string>

#include "basforge.h"

namespace basforge {

// ------------------------------------------------------------ the settings in force
// StartRun copies the run's Settings here; the names are the options'.
extern int UseLabels;
extern int UseExtended;
extern int UseUtf8;
extern int iNumberRule;   // #!numbers changes it mid-run
extern int iStartLineNum;
extern int iLineInc;
extern std::string sInFile;
extern std::string sOutFile;

// The limits that follow from the mode: the standard ones, or the extended
// form's.
extern int iReadLimit;     // bytes the line reader may fill, NUL included
extern int iMaxLineText;   // the longest program line's text
extern int iLineLimit;     // encoder: no element may start beyond this
extern int iMaxLineNum;    // 9999, or 16383 in the extended form

// Starts a run: the settings in force, every piece of run state at its start
// value, the program area and the label table empty, no input open.
void StartRun(const Settings& settings);

// --------------------------------------------------------------- run state
extern std::FILE* fIn;     // the input, when it is a file (nullptr for text in memory)
extern int iPassNum;
extern int iInputLineNum;
// Where in buf the stage that stops is: the offset of the element it was
// at, or -1 when the failure belongs to no one place (for reporting
// columns; the converter itself does not print them).
extern int iFailOffset;
extern bool bNumbered;     // the line being converted has its number (iLineNum)
extern bool bReadingStopped;  // the reader stopped inside a line: nothing after it can be read
extern bool bBareCarriageReturn;  // a carriage return not before a line feed was dropped
extern int iLineNum;
extern int iLastLineNum;
extern int iFirstLineNum;

// Line buffers, reused for every line.
extern std::uint8_t buf[kWorkLineSize];
extern std::uint8_t lcasebuf[kExtReadBufSize];
extern std::uint8_t outbuf[kOutBufSize];
extern int outsrc[kOutBufSize];  // for each byte of outbuf, the offset in buf of what it was made of
extern int linestart;      // statement start inside buf
extern int remptr;         // REM keyword position inside buf, or -1

// Program area.
extern std::uint8_t filebuf[kProgramAreaSize];
extern int fileptr;        // its end (its size)

// Labels.
extern char labels[kMaxLabels][kLabelNameMax + 1];
extern int label_lines[kMaxLabels];
extern int labelend;

// ------------------------------------------- stages 1 and 2: source lines, numbers
// Opens sInFile (or takes standard input when it is empty).
void OpenInput();
// Reads the program from the size bytes of text instead, through the same
// reader; the text must stay in place until the run ends.
void OpenInputText(const char* text, std::size_t size);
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
// The physical line and 0-based byte offset in it of offset in buf, for
// tools that edit the text in place.
void SourceByte(int offset, int* line, int* byte);
// The place just after the last character of the line last read (blanks
// at its end left out).
void SourceEnd(int* line, int* column);
// Line numbers mode: parses and checks the explicit number at the start of buf;
// a line with none fails with kMissingLineNumber.
void NumberExplicitLine();
constexpr char kMissingLineNumber[] = "missing line number";
// Both modes: checks iLineNum's range and sets linestart past the whitespace
// that starts at position from.
void FinishNumbering(int from);
// ------------------------------------------------------ stages 2, 3 and 5: labels mode
// Gives the line its generated number.
void NumberGeneratedLine();
// Rejects a leading digit and handles a label definition; returns false for
// a line that holds only a label (it gets no record).
bool HandleStatementStart();
// Replaces every label reference in the (REM-cut) statement by its line number.
void SubstituteLabels();
// The offset in the line as read of what stands at offset in the working
// line now, across the label references replaced in it; and a new line
// (ReadProgramLine calls it).
int SourceOffset(int offset);
void ForgetSubstitutions();
// The label references replaced in the line last converted: how many, and
// the k-th: where its @ stands in the working line before any of them was
// replaced (*at), the length of @ and name there, and the line number.
int SubstitutionCount();
void SubstitutionAt(int k, int* at, int* length, int* number);
// ------------------------------------------------------ stages 4 and 6: keyword tokenizer
// Builds the shadow copy, cuts at REM and replaces keywords by tokens.
void TokenizeStatement();
// Puts the REM token back in place of the cut.
void RestoreRem();
// ------------------------------------------------------ stage 7: line encoder
// Encodes the statement from linestart into outbuf with a closing NEWLINE;
// returns the encoded length.
int EncodeStatement();
// Encodes len bytes of text as the inside of a string (every character
// mapped, spaces kept, % and the escapes, \xHH in the extended form; no
// keywords, no numbers) into out, which has room bytes; returns the number
// of bytes, or -1 when they do not fit.
int EncodeText(const std::uint8_t* text, int len, std::uint8_t* out, int room);
// --------------------------------------------------- character set, in the working line
// -u: rewrites the UTF-8 characters of the working line in place as
// kUtf8Mark, their ZX81 code and deletion markers for the rest of their
// bytes, so that no later stage takes them for tokens; stops the run on a
// character the ZX81 lacks.
void ReadUtf8Line(std::uint8_t* text);
// ---------------------------------------------------- stages 1 to 8: lines and the pass loop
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
// Starts reading a newly opened input from its first byte.
void ResetInputReader();
// ------------------------------------------------------ extended form directives
// Handles a directive line (#! and the rest) of the extended text form.
void HandleDirective(const char* line);
// Called before each program line: directives may not follow the program bytes.
void BeforeProgramLine();
// True (once) when #!no-newline asked that the next line gets no NEWLINE.
bool TakeNoNewline();
// The image's parts as the directives gave them (no bytes where they gave
// none); stops the run on a part given empty.
struct GivenParts {
    struct Bytes {
        const std::uint8_t* bytes = nullptr;
        int size = 0;
    };
    Bytes display, vars, tail;
};
GivenParts PartsGiven();
// Puts the system variables and the auto-run line the directives gave into
// sysvarbuf.
void ApplyGivenSysVars(std::uint8_t* sysvarbuf);
// ------------------------------------------------------ stage 8 and the end: program area and image
// Appends the record for iLineNum with the body in outbuf of length len.
void AppendLineRecord(int lineNum, const std::uint8_t* body, int len);
// The system variables basforge writes for a program whose first line is
// first_line (-1: none), with its display file at d, variables at v and
// the edit line at e_line, into sysvarbuf (116 bytes).
void FillSystemVariables(std::uint8_t* sysvarbuf, int first_line, int d, int v, int e_line);
// Stores the 16-bit value, low byte first, at the system variable's address.
void Put16(std::uint8_t* sysvarbuf, int address, int value);
// Builds the complete image into out (kMaxImageSize bytes): system
// variables, program area, display file, variables and edit line, each as
// basforge writes it unless directives gave it; returns its size.
int BuildImage(std::uint8_t* out);
// Builds the image and writes it to sOutFile ("-": standard output) so that
// a failed write never leaves a changed or truncated file behind.
void WriteOutput();

}  // namespace basforge

#endif
