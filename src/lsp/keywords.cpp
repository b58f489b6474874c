// What each ZX81 keyword does, for hovering over it: its form and a line
// or two in the manual's spirit.
#include "lsp.h"

namespace basforge {

namespace {

struct Help {
    std::uint8_t code;
    const char* form;
    const char* what;
};

constexpr Help kHelp[] = {
    {tok::COPY, "COPY", "Copies the screen to the ZX printer."},
    {tok::RETURN, "RETURN", "Goes back to the statement after the last GOSUB."},
    {tok::CLEAR, "CLEAR", "Deletes every variable."},
    {tok::UNPLOT, "UNPLOT x,y", "Clears the pixel at column x (0-63), row y (0-43)."},
    {tok::CLS, "CLS", "Clears the screen."},
    {tok::IF, "IF condition THEN statement", "Carries out the statement when the condition is not 0."},
    {tok::RAND, "RAND [n]", "Sets the seed of RND: n, or the frame counter when n is 0 or missing."},
    {tok::SAVE, "SAVE \"name\"", "Saves the program and its variables to tape; on LOAD it goes on at the next line."},
    {tok::RUN, "RUN [line]", "CLEAR, then runs the program from the line (or its start)."},
    {tok::PLOT, "PLOT x,y", "Blacks the pixel at column x (0-63), row y (0-43), the bottom row 0."},
    {tok::PRINT, "PRINT [item][;|,][item]...",
     "Prints numbers and strings; ; joins, , moves to the next half line; AT line,column and TAB column place the next item."},
    {tok::POKE, "POKE address,value", "Stores the byte value (0-255) at the address."},
    {tok::NEXT, "NEXT v",
     "Adds the STEP to the control variable v and loops back to its FOR until it passes the limit."},
    {tok::PAUSE, "PAUSE n", "Waits n frames (50 a second) or until a key is pressed; 32768 or more waits for a key."},
    {tok::LET, "LET variable=value",
     "Gives the variable a value; the value's type (number or string) must be the variable's."},
    {tok::LIST, "LIST [line]", "Lists the program from the line (or its start)."},
    {tok::LOAD, "LOAD \"name\"", "Loads a program from tape; \"\" loads the next one."},
    {tok::INPUT, "INPUT variable", "Waits for a value to be typed for one variable (no prompt on the ZX81)."},
    {tok::GOSUB, "GOSUB line",
     "Jumps to the line, to come back with RETURN; a line that is not there: the next one after it."},
    {tok::GOTO, "GOTO line", "Jumps to the line; a line that is not there: the next one after it."},
    {tok::FOR, "FOR v=first TO last [STEP step]", "Loops from first to last with NEXT v; v is one letter."},
    {tok::REM, "REM text",
     "A remark: the rest of the line is kept as it stands and never run (machine code often lives here)."},
    {tok::DIM, "DIM a(n[,m]...) / DIM a$(n[,m]...)",
     "Makes an array of numbers, or of strings of the last length given; the name is one letter."},
    {tok::CONT, "CONT", "Goes on after a report, from where the program stopped."},
    {tok::SCROLL, "SCROLL", "Moves the screen up one line."},
    {tok::NEW, "NEW", "Deletes the program and its variables."},
    {tok::FAST, "FAST", "Runs about four times as fast, with no picture while the program runs."},
    {tok::SLOW, "SLOW", "Shows the picture while the program runs (the ZX81's compute-and-display mode)."},
    {tok::STOP, "STOP", "Stops the program with report 9."},
    {tok::LLIST, "LLIST [line]", "Lists the program on the ZX printer."},
    {tok::LPRINT, "LPRINT [item]...", "Prints on the ZX printer, as PRINT does on the screen."},
    {tok::STEP, "STEP n", "In FOR: the step added by each NEXT (default 1)."},
    {tok::TO, "TO", "In FOR, the limit; in a string slice a$(m TO n), the last character."},
    {tok::THEN, "THEN", "In IF: the statement to carry out."},
    {tok::NOT_EQUAL, "a<>b", "1 when a and b differ, else 0."},
    {tok::AT_LEAST, "a>=b", "1 when a is at least b, else 0."},
    {tok::AT_MOST, "a<=b", "1 when a is at most b, else 0."},
    {tok::AND, "a AND b", "a when b is not 0, else 0 (\"\" for a string a)."},
    {tok::OR, "a OR b", "1 when b is not 0, else a."},
    {tok::POWER, "a**b", "a to the power b."},
    {tok::NOT, "NOT a", "1 when a is 0, else 0."},
    {tok::CHR_S, "CHR$ n", "The character of code n (0-255)."},
    {tok::STR_S, "STR$ n", "The number n as PRINT would show it, as a string."},
    {tok::USR, "USR address", "Calls machine code at the address; its value is what it leaves in BC."},
    {tok::PEEK, "PEEK address", "The byte at the address."},
    {tok::ABS, "ABS n", "n without its sign."},
    {tok::SGN, "SGN n", "-1, 0 or 1 as n is negative, 0 or positive."},
    {tok::SQR, "SQR n", "The square root of n."},
    {tok::INT, "INT n", "n rounded down to a whole number."},
    {tok::EXP, "EXP n", "e to the power n."},
    {tok::LN, "LN n", "The natural logarithm of n."},
    {tok::ATN, "ATN n", "The arctangent of n, in radians."},
    {tok::ACS, "ACS n", "The arccosine of n, in radians."},
    {tok::ASN, "ASN n", "The arcsine of n, in radians."},
    {tok::TAN, "TAN n", "The tangent of n radians."},
    {tok::COS, "COS n", "The cosine of n radians."},
    {tok::SIN, "SIN n", "The sine of n radians."},
    {tok::LEN, "LEN a$", "The number of characters in the string."},
    {tok::VAL, "VAL a$", "The value of the string read as a number expression."},
    {tok::CODE, "CODE a$", "The code of the string's first character (0 for \"\")."},
    {tok::TAB, "TAB n", "In PRINT: moves to column n (0-31)."},
    {tok::AT, "AT line,column", "In PRINT: prints from the line (0-21) and column (0-31)."},
    {tok::PI, "PI", "3.14159265..."},
    {tok::INKEY_S, "INKEY$", "The key held down now, or \"\" when none is."},
    {tok::RND, "RND", "A pseudo-random number from 0 up to (not including) 1."},
};

}  // namespace

std::string KeywordHelp(std::uint8_t code) {
    for (const Help& h : kHelp)
        if (h.code == code) return std::string("`") + h.form + "`: " + h.what;
    return "";
}

}  // namespace basforge
