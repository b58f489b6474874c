// The converter's own use of the system-specific files (platform_*.cpp).
#ifndef BASFORGE_PLATFORM_H
#define BASFORGE_PLATFORM_H

#include <cstddef>
#include <cstdint>

#include "cli.h"

namespace basforge {

// Writes data to the named file (not "-", not empty) as WriteFileSafely
// promises: a regular file is replaced whole, a device written as it is.
WriteResult WriteNamedFile(const char* name, const std::uint8_t* data, std::size_t size);

}  // namespace basforge

#endif
