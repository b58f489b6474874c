// Bytes from outside (images, tapes, recordings, ROMs, protocol frames):
// read through a cursor that checks the room left before every read, with
// fixed-width values and lengths that cannot wrap, and little-endian loads
// and stores for the ZX81's 16-bit words.
#ifndef BASFORGE_BYTES_H
#define BASFORGE_BYTES_H

#include <cstddef>
#include <cstdint>

namespace basforge {

constexpr std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
constexpr std::uint32_t Load32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(Load16(p)) | static_cast<std::uint32_t>(Load16(p + 2)) << 16;
}
inline void Store16(std::uint8_t* p, unsigned value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}
// A line record's number: the one big-endian word of the ZX81.
constexpr int LoadLineNumber(const std::uint8_t* p) { return p[0] << 8 | p[1]; }
inline void StoreLineNumber(std::uint8_t* p, int number) {
    p[0] = static_cast<std::uint8_t>(number >> 8);
    p[1] = static_cast<std::uint8_t>(number);
}

// Every read either takes what it asks for or takes nothing and says so.
class ByteCursor {
  public:
    ByteCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Left() const { return size_ - at_; }
    std::size_t Offset() const { return at_; }
    // n bytes from here in *span (n as read from a file: any 64-bit value).
    bool Take(std::uint64_t n, const std::uint8_t** span) {
        if (n > Left()) return false;
        *span = data_ + at_;
        at_ += static_cast<std::size_t>(n);
        return true;
    }
    bool Skip(std::uint64_t n) {
        const std::uint8_t* ignored;
        return Take(n, &ignored);
    }
    bool U8(std::uint8_t* value) {
        const std::uint8_t* p;
        if (!Take(1, &p)) return false;
        *value = p[0];
        return true;
    }
    bool U16(std::uint16_t* value) {
        const std::uint8_t* p;
        if (!Take(2, &p)) return false;
        *value = Load16(p);
        return true;
    }
    bool U32(std::uint32_t* value) {
        const std::uint8_t* p;
        if (!Take(4, &p)) return false;
        *value = Load32(p);
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace basforge

#endif
