// Random text for the names of new files and directories. Internal to the platform layer.
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// Ten random letters and digits. Exclusive creation settles any collision of names; this only
/// makes collisions rare. `processId` goes into the seed of each thread's generator.
std::string randomNamePart(unsigned processId);

/// `bytes` as lower-case hexadecimal digits, two a byte.
std::string hexDigits(std::string_view bytes);

}  // namespace platform
