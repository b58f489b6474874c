// The editor kit colours the keywords of the converter's own table: every
// spelling in the Vim syntax file and the TextMate grammar, in table order,
// statements (and THEN, TO, STEP) apart from functions and operators.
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
    EXPECT_NE(grammar.find("\"<>|>=|<=|\\\\*\\\\*\""), std::string::npos);
    EXPECT_NE(vim.find("\"<>\\|>=\\|<=\\|\\*\\*\""), std::string::npos);
}

}  // namespace
