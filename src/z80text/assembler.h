// The assembler's inside: the table's forms by mnemonic, the labels of the
// block being assembled.  A value: make one, assemble blocks with it.
#ifndef BASFORGE_Z80_ASSEMBLER_H
#define BASFORGE_Z80_ASSEMBLER_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "z80text.h"

namespace basforge::z80 {

class Assembler {
  public:
    Assembler();
    // The lines at address into *bytes, or the first failure.
    std::optional<AsmFailure> Block(const std::vector<std::string>& lines, unsigned address,
                                    std::vector<std::uint8_t>* bytes);
    const std::map<std::string, long>& Labels() const { return labels_; }

  private:
    struct Encoding {
        std::vector<std::uint8_t> prefix;
        std::uint8_t opcode = 0;
        bool index_cb = false;  // DD CB d op: the displacement before the opcode
        std::string mnemonic;
        std::vector<std::string> operands;  // as the table writes them ("(IX+d)", "nn")
    };
    std::optional<std::string> Line(const std::string& line, long here, bool last_pass, std::vector<std::uint8_t>* out);
    bool Fits(const std::string& form, const std::string& source, std::string* expression) const;
    bool Evaluate(const std::string& text, long here, long* value, bool* unresolved, std::string* error) const;

    std::vector<Encoding> encodings_;                      // in the table's order
    std::multimap<std::string, std::size_t> by_mnemonic_;  // indexes of encodings_, in order
    std::map<std::string, long> labels_;
    std::set<std::string> placed_;  // the labels this pass has placed
};

}  // namespace basforge::z80

#endif
