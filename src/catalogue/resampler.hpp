#pragma once
// The thumbnail's resampler: an image fitted into a smaller (or larger) size by area averaging,
// fed with the source rows top to bottom, one at a time, so the source is never held whole.
// Along a side that shrinks (or keeps its length) each output pixel is the mean of the source
// area it covers, partial pixels weighted by the part covered; along a side that grows it is
// interpolated between the two nearest source pixels, pixel centres aligned. With alpha kept,
// colour is weighted by it (premultiplied), so transparent pixels lend no colour to their
// neighbours.

#include <cstdint>
#include <vector>

namespace tovrin::commands {

// One output pixel along one side: the source pixels first..last with their weights (the first
// and last may be partly covered; the ones between share one weight).
struct AxisTap {
  int first = 0;
  int last = 0;
  float first_weight = 1;
  float middle_weight = 0;
  float last_weight = 0;
};

// The taps of `target` output pixels over `source` source pixels. `extent` is the length of the
// picture in source pixels: a JPEG decoded at 1/8 has ceil(n / 8) pixels, the last one standing
// for only the n mod 8 columns that remain.
std::vector<AxisTap> axis_taps(int source, int target, double extent);

class RowResampler {
 public:
  // `bands` (1 or 3) colour samples per output pixel; with `alpha`, the source's alpha follows
  // them and is summed as one band more, the colour sums premultiplied by it.
  RowResampler(int source_width, int source_height, int target_width, int target_height, double extent_x,
               double extent_y, int bands, bool alpha = false);

  // Whether any output row uses source row `y`; rows are asked for top to bottom.
  bool uses_row(int y);
  // Adds source row `y` (one that uses_row accepted). `stride` is the number of samples stored
  // per source pixel; only the first `bands` (and the alpha after them, when kept) are used.
  void add_row(int y, const std::uint8_t* row, int stride);
  void add_row(int y, const std::uint16_t* row, int stride);
  void add_row(int y, const float* row, int stride);

  // target_width × target_height × (bands + alpha) sums, in the source's sample scale; with
  // alpha, each colour sum is of colour × alpha, and divided by the alpha sum gives the colour.
  const std::vector<double>& sums() const { return sums_; }

 private:
  template <typename Sample>
  void add(int y, const Sample* row, int stride);

  int bands_;
  bool alpha_;
  std::vector<AxisTap> columns_;
  std::vector<AxisTap> rows_;
  std::vector<float> resampled_;  // one source row resampled along the columns
  std::vector<double> sums_;
  std::size_t first_row_ = 0;  // the first output row that may still use the next source row
};

}  // namespace tovrin::commands
