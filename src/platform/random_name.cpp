// The same on every platform: the caller supplies its process id.
#include "platform/random_name.h"

#include <chrono>
#include <random>
#include <type_traits>

namespace platform {

std::string randomNamePart(unsigned processId) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Per-thread state must be trivially destructible: nothing may be torn down as a thread ends
  // (see the clock's per-thread text).
  static_assert(std::is_trivially_destructible_v<std::mt19937_64>);
  thread_local std::mt19937_64 engine = [processId] {
    std::random_device device;
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    std::seed_seq seed{device(), device(), processId, static_cast<unsigned>(ticks)};
    return std::mt19937_64(seed);
  }();
  std::uniform_int_distribution<size_t> pick(0, sizeof(kChars) - 2);
  std::string part(10, ' ');
  for (char& c : part) c = kChars[pick(engine)];
  return part;
}

std::string hexDigits(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace platform
