#include "app/icon.h"

#include <array>
#include <cstdint>

namespace halvora::app {
namespace {

constexpr int kSize = 32;
using Pixels = std::array<std::uint8_t, kSize * kSize * 4>;

// Inside the rounded square that fills the icon, with 7-pixel corners.
constexpr bool InSquare(double x, double y) {
  constexpr double r = 7.0;
  const double cx = x < r ? r : (x > kSize - r ? kSize - r : x);
  const double cy = y < r ? r : (y > kSize - r ? kSize - r : y);
  const double dx = x - cx;
  const double dy = y - cy;
  return dx * dx + dy * dy <= r * r;
}

// Inside the white "H": two uprights and a crossbar.
constexpr bool InLetter(double x, double y) {
  const bool rows = y >= 8 && y < 24;
  const bool left = x >= 9 && x < 13;
  const bool right = x >= 19 && x < 23;
  const bool bar = x >= 13 && x < 19 && y >= 14.5 && y < 17.5;
  return (rows && (left || right)) || bar;
}

// Drawn at compile time, with 4x4 supersampling for smooth edges, so the
// image is plain data in the binary.
constexpr Pixels Draw() {
  Pixels px{};
  constexpr int kSamples = 4;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      int square = 0;
      int letter = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double fx = x + (sx + 0.5) / kSamples;
          const double fy = y + (sy + 0.5) / kSamples;
          if (InSquare(fx, fy)) {
            ++square;
            if (InLetter(fx, fy)) ++letter;
          }
        }
      }
      constexpr int n = kSamples * kSamples;
      // Green #0f9d58 blended towards white by the letter's coverage.
      const auto mix = [&](int green_channel) {
        return static_cast<std::uint8_t>(
            (green_channel * (square - letter) + 255 * letter) /
            (square == 0 ? 1 : square));
      };
      const int i = (y * kSize + x) * 4;
      px[i + 0] = mix(0x0f);
      px[i + 1] = mix(0x9d);
      px[i + 2] = mix(0x58);
      px[i + 3] = static_cast<std::uint8_t>(255 * square / n);
    }
  }
  return px;
}

constexpr Pixels kIcon = Draw();

}  // namespace

shell::RgbaImage DefaultWindowIcon() {
  return shell::RgbaImage{kSize, kSize, {kIcon.begin(), kIcon.end()}};
}

}  // namespace halvora::app
