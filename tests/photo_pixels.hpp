#pragma once
// Photo-like 8-bit pixels for the thumbnail tests and bench: smooth colour fields with grain, so
// that an image's encoded size and its decoding cost are those of a real photograph rather than
// of noise or of a flat picture. Built directly in memory, since tens of megapixels must stay
// cheap to make.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace photo_pixels {

// `width` × `height` pixels of `bands` interleaved samples (at most 8): random values on a grid
// of `cell`-pixel squares, interpolated between them, plus up to ±`grain` of fine grain on every
// sample. The same arguments, `seed` included, give the same pixels.
inline std::vector<std::uint8_t> photo_like(int width, int height, int bands, int cell, int grain, std::uint64_t seed) {
  std::uint64_t state = seed;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const int grid_width = width / cell + 2, grid_height = height / cell + 2;
  std::vector<float> grid(static_cast<std::size_t>(grid_width) * grid_height * bands);
  for (float& value : grid) value = static_cast<float>(next() % 256);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * bands);
  std::uint8_t* out = pixels.data();
  for (int y = 0; y < height; ++y) {
    const int gy = y / cell;
    const float fy = static_cast<float>(y % cell) / cell;
    for (int x = 0; x < width; ++x) {
      const int gx = x / cell;
      const float fx = static_cast<float>(x % cell) / cell;
      const std::uint64_t bits = next();
      for (int b = 0; b < bands; ++b) {
        const auto at = [&](int cx, int cy) { return grid[(static_cast<std::size_t>(cy) * grid_width + cx) * bands + b]; };
        const float top = at(gx, gy) + fx * (at(gx + 1, gy) - at(gx, gy));
        const float bottom = at(gx, gy + 1) + fx * (at(gx + 1, gy + 1) - at(gx, gy + 1));
        const float value = top + fy * (bottom - top) +
                            static_cast<float>((bits >> (8 * b)) % static_cast<std::uint64_t>(2 * grain + 1)) -
                            static_cast<float>(grain);
        *out++ = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
      }
    }
  }
  return pixels;
}

}  // namespace photo_pixels
