/*
 * Area-averaging resampler for the thumbnail, fed one source row at a time. axis_taps works out,
 * for each output pixel along one side, which source pixels it covers and with what weight.
 * RowResampler builds taps for columns and rows once. For each source row, add first resamples the
 * row across the columns into resampled_, then adds it, weighted by each output row's tap, into
 * sums_. uses_row must be called for each y, top to bottom, before add_row, because only it moves
 * first_row_ past output rows that have finished.
 */
#include "catalogue/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tovrin::commands {
namespace {

// The first index is checked first, so a one-pixel tap (first == last) gets first_weight, which is
// 1.
float tap_weight(const AxisTap& tap, int index) {
  if (index == tap.first) return tap.first_weight;
  if (index == tap.last) return tap.last_weight;
  return tap.middle_weight;
}


// Resamples one source row into `out` (columns.size() × (Bands + Alpha) samples). `stride` is
// the number of bands stored per source pixel; only the first `Bands` are used, and with `Alpha`
// the one after them, by which the colour is weighted.
template <typename Sample, int Bands, bool Alpha>
void resample_row(const Sample* row, int stride, const std::vector<AxisTap>& columns, float* out) {
  constexpr int kOut = Bands + (Alpha ? 1 : 0);
  // With alpha, each colour sample is multiplied by its pixel's alpha, and the alpha itself is
  // summed as one band more, so the colour can be recovered later by dividing by the alpha sum.
  const auto add = [](float* sum, const Sample* pixel, float weight) {
    if constexpr (Alpha) {
      const float alpha = static_cast<float>(pixel[Bands]);
      for (int b = 0; b < Bands; ++b) sum[b] += weight * alpha * static_cast<float>(pixel[b]);
      sum[Bands] += weight * alpha;
    } else {
      for (int b = 0; b < Bands; ++b) sum[b] += weight * static_cast<float>(pixel[b]);
    }
  };
  for (const AxisTap& tap : columns) {
    float sum[kOut] = {};
    const Sample* pixel = row + static_cast<ptrdiff_t>(tap.first) * stride;
    add(sum, pixel, tap.first_weight);
    for (int i = tap.first + 1; i < tap.last; ++i) {
      pixel += stride;
      add(sum, pixel, tap.middle_weight);
    }
    // Skipped for a one-pixel tap, so that pixel is not counted twice.
    if (tap.last > tap.first) add(sum, row + static_cast<ptrdiff_t>(tap.last) * stride, tap.last_weight);
    for (int b = 0; b < kOut; ++b) *out++ = sum[b];
  }
}

}  // namespace

std::vector<AxisTap> axis_taps(int source, int target, double extent) {
  std::vector<AxisTap> taps(static_cast<size_t>(target));
  if (source >= target) {
    const double scale = extent / target;
    for (int j = 0; j < target; ++j) {
      const double low = j * scale;
      // The last output pixel ends at extent exactly. For example, source 3, extent 2.5, target 1
      // gives scale 2.5 and covers 0..2.5. Pixel 2 is covered for 0.5, so the total is 2.5 and the
      // weights are 0.4, 0.4 and 0.2.
      const double high = j + 1 == target ? extent : (j + 1) * scale;
      AxisTap& tap = taps[static_cast<size_t>(j)];
      tap.first = std::clamp(static_cast<int>(std::floor(low)), 0, source - 1);
      tap.last = std::clamp(static_cast<int>(std::ceil(high)) - 1, tap.first, source - 1);
      if (tap.first == tap.last) {
        tap.first_weight = 1;
        continue;
      }
      const double first = std::min(high, tap.first + 1.0) - low;
      const double last = high - std::max(low, static_cast<double>(tap.last));
      const double middle = 1.0;
      const double total = first + last + middle * (tap.last - tap.first - 1);
      tap.first_weight = static_cast<float>(first / total);
      tap.last_weight = static_cast<float>(last / total);
      tap.middle_weight = static_cast<float>(middle / total);
    }
  } else {
    // Output centres map to source centres. For example, source 2, target 4 gives step 0.5. Output
    // 0 maps to -0.25, which is clamped to 0 and uses one tap. Output 1 maps to 0.25, weighting
    // source 0 by 0.75 and source 1 by 0.25.
    const double step = static_cast<double>(source) / target;
    for (int j = 0; j < target; ++j) {
      const double at = std::clamp((j + 0.5) * step - 0.5, 0.0, static_cast<double>(source - 1));
      AxisTap& tap = taps[static_cast<size_t>(j)];
      tap.first = static_cast<int>(std::floor(at));
      const double fraction = at - tap.first;
      if (tap.first + 1 < source && fraction > 0) {
        tap.last = tap.first + 1;
        tap.first_weight = static_cast<float>(1 - fraction);
        tap.last_weight = static_cast<float>(fraction);
      } else {
        tap.last = tap.first;
        tap.first_weight = 1;
      }
    }
  }
  return taps;
}

RowResampler::RowResampler(int source_width, int source_height, int target_width, int target_height,
                           double extent_x, double extent_y, int bands, bool alpha)
    : bands_(bands),
      alpha_(alpha),
      columns_(axis_taps(source_width, target_width, extent_x)),
      rows_(axis_taps(source_height, target_height, extent_y)),
      resampled_(static_cast<std::size_t>(target_width) * (bands + alpha)),
      sums_(static_cast<std::size_t>(target_width) * target_height * (bands + alpha), 0.0) {}

// first_row_ only moves forward, so y must never decrease between calls.
bool RowResampler::uses_row(int y) {
  while (first_row_ < rows_.size() && rows_[first_row_].last < y) ++first_row_;
  return first_row_ < rows_.size() && rows_[first_row_].first <= y;
}

template <typename Sample>
void RowResampler::add(int y, const Sample* row, int stride) {
  if (bands_ == 1) {
    alpha_ ? resample_row<Sample, 1, true>(row, stride, columns_, resampled_.data())
           : resample_row<Sample, 1, false>(row, stride, columns_, resampled_.data());
  } else {
    alpha_ ? resample_row<Sample, 3, true>(row, stride, columns_, resampled_.data())
           : resample_row<Sample, 3, false>(row, stride, columns_, resampled_.data());
  }
  const std::size_t out_row_size = resampled_.size();
  // Output rows are in top-to-bottom order, so the loop stops at the first one starting below y.
  // Rows ending above y were already skipped by uses_row.
  for (std::size_t r = first_row_; r < rows_.size() && rows_[r].first <= y; ++r) {
    const double weight = tap_weight(rows_[r], y);
    double* target = sums_.data() + r * out_row_size;
    for (std::size_t k = 0; k < out_row_size; ++k) target[k] += weight * resampled_[k];
  }
}

void RowResampler::add_row(int y, const std::uint8_t* row, int stride) { add(y, row, stride); }
void RowResampler::add_row(int y, const std::uint16_t* row, int stride) { add(y, row, stride); }
void RowResampler::add_row(int y, const float* row, int stride) { add(y, row, stride); }

}  // namespace tovrin::commands
