// The options of every command but basforge's own (whose scanner and
// messages are the converter's): one reading, one wording of what is wrong.
#include <cstring>
#include <string>

#include "cli.h"

namespace basforge {

CommandLine::CommandLine(const char* tool, int argc, char* const argv[], std::vector<OptionSpec> options,
                         Operands where)
    : tool_(tool), argc_(argc), argv_(argv), options_(std::move(options)), where_(where) {}

bool CommandLine::Fail(const std::string& why) {
    failure_ = Failed("%s: %s", tool_, why.c_str());
    return false;
}

bool CommandLine::Next() {
    value_ = nullptr;
    if (failure_) return false;
    // The value of the option just found: the next word.
    auto take_value = [&](const OptionSpec& spec, const char* joined) {
        if (!spec.takes_value) return !joined || Fail(option_ + " takes no value");
        if (joined) {
            value_ = joined;
            return true;
        }
        if (at_ >= argc_) return Fail(option_ + " takes an argument");
        value_ = argv_[at_++];
        return true;
    };
    auto find = [&](const std::string& name) -> const OptionSpec* {
        for (const OptionSpec& spec : options_)
            if (name == spec.name) return &spec;
        return nullptr;
    };
    // The next of joined letters (-lu).
    if (letter_) {
        const char* word = argv_[at_ - 1];
        option_ = std::string("-") + word[letter_];
        const OptionSpec* spec = find(option_);
        if (!spec) return Fail("option `" + option_ + "' not recognised (-h lists them)");
        ++letter_;
        if (word[letter_] == '\0') letter_ = 0;
        if (spec->takes_value && letter_) return Fail(option_ + " takes a value: give it as the next word");
        return take_value(*spec, nullptr);
    }
    for (; at_ < argc_; ++at_) {
        const char* word = argv_[at_];
        if (!options_ended_ && std::strcmp(word, "--") == 0) {
            options_ended_ = true;
            continue;
        }
        const bool option = !options_ended_ && word[0] == '-' && word[1] != '\0';
        if (option && !files_.empty() && where_ == Operands::kLast)
            return Fail(std::string(word) + " after the file name: options come first");
        if (!option) {
            files_.push_back(word);
            continue;
        }
        ++at_;
        if (word[1] == '-') {
            // --name or --name=value
            const char* equals = std::strchr(word, '=');
            option_ = equals ? std::string(word, equals) : std::string(word);
            const OptionSpec* spec = find(option_);
            if (!spec) return Fail("option `" + option_ + "' not recognised (-h lists them)");
            return take_value(*spec, equals ? equals + 1 : nullptr);
        }
        letter_ = 1;
        return Next();
    }
    return false;
}

bool CommandLine::Number(int low, int high, int* value, const char* refusal) {
    if (value_ && OptionNumber(value_, low, high, value)) return true;
    if (refusal) return Fail(refusal);
    return Fail(option_ + " must be a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not `" +
                (value_ ? value_ : "") + "'");
}

}  // namespace basforge
