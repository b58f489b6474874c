// The editor kits colour the keywords of the converter's own table: every
// spelling in the Vim syntax file, the TextMate grammar and the Emacs mode,
// in table order, statements (and THEN, TO, STEP) apart from functions and
// operators.  (The page takes its keywords from the converter itself.)
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "basforge.h"
#include "support.h"

using testing_support::ReadFile;

namespace {

// The letter spellings of one group joined by separator, $ written as escaped.
std::string Alternation(bool statements, const std::string& separator, const std::string& dollar) {
    std::string joined;
    for (int n = 0; n < basforge::kTokenPairs; ++n) {
        const int code = basforge::TokenCode(n);
        for (const char* spelling : {basforge::tokens[n].main, basforge::tokens[n].alt}) {
            if (!spelling[0] || std::strcmp(spelling, "rem") == 0) continue;  // REM has its own rule
            bool letters = false;
            for (const char* c = spelling; *c; ++c) letters |= std::isalpha(static_cast<unsigned char>(*c)) != 0;
            if (!letters || (code >= 0xDE) != statements) continue;
            if (!joined.empty()) joined += separator;
            for (const char* c = spelling; *c; ++c) joined += *c == '$' ? dollar : std::string(1, *c);
        }
    }
    return joined;
}

TEST(EditorKit, KeywordsAreTheConverters) {
    const std::string grammar = ReadFile(EDITORS_DIR "/vscode/syntaxes/basforge.tmLanguage.json");
    const std::string vim = ReadFile(EDITORS_DIR "/vim/syntax/basforge.vim");
    for (const bool statements : {true, false}) {
        // JSON doubles the backslash of the regular expression's \$.
        EXPECT_NE(grammar.find("(?:" + Alternation(statements, "|", "\\\\$") + ")(?![A-Za-z])"), std::string::npos)
            << statements;
        EXPECT_NE(vim.find("\\%(" + Alternation(statements, "\\|", "\\$") + "\\)\\%(\\a\\)\\@!"), std::string::npos)
            << statements;
    }
    // Emacs: the two lists of strings, whatever their lines' breaks.
    std::string emacs;
    for (const char c : ReadFile(EDITORS_DIR "/emacs/basforge-mode.el")) emacs += c == '\n' ? ' ' : c;
    for (std::size_t at; (at = emacs.find("  ")) != std::string::npos;) emacs.erase(at, 1);
    for (const bool statements : {true, false})
        EXPECT_NE(emacs.find(std::string(statements ? "(defconst basforge--statements '(\""
                                                    : "(defconst basforge--functions '(\"") +
                             Alternation(statements, "\" \"", "$") + "\")"),
                  std::string::npos)
            << statements;
    EXPECT_NE(grammar.find("\"<>|>=|<=|\\\\*\\\\*\""), std::string::npos);
    EXPECT_NE(vim.find("\"<>\\|>=\\|<=\\|\\*\\*\""), std::string::npos);
}

}  // namespace
