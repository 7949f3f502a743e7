// Which filter the icon maker scales with: pixman's separable Lanczos-3 (the
// choice) against pixman's box average and its bilinear filter, on the
// scalings an icon maker does (large pictures down to icon sizes, a small one
// up). Prints, per scaling, each filter's time as a ratio against bilinear in
// the same run and two quality figures:
//   detail: PSNR (dB, higher is better) of a band-limited pattern against its
//           exact values at the target's pixel centres (blur loses it);
//   alias:  RMS (in 8-bit levels, lower is better) of a pattern finer than the
//           target can hold, which an ideal filter turns flat grey.
//
//   quillow_icon_scaling_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "service/codec/image_scaler.h"

namespace {

using quillow::service::RgbaImage;
using quillow::service::scale_to_square;
using quillow::service::ScaleFilter;

constexpr double kPi = 3.14159265358979323846;

// A grey image of `side` pixels from f(u, v) in 0..1 at the pixel centres,
// u and v in 0..1 across the image.
RgbaImage render(std::uint32_t side, const std::function<double(double, double)>& f) {
  RgbaImage image{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4, 255)};
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const double value = f((x + 0.5) / side, (y + 0.5) / side);
      const auto level = static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
      std::fill_n(&image.rgba[(std::size_t{y} * side + x) * 4], 3, level);
    }
  }
  return image;
}

// Waves up to 0.4 of the target's Nyquist frequency: all of it should survive.
std::function<double(double, double)> detail_for(std::uint32_t target) {
  const double cycles = 0.4 * target / 2;
  return [cycles](double u, double v) {
    return 0.5 + 0.25 * std::sin(2 * kPi * cycles * u) * std::cos(2 * kPi * cycles * 0.7 * v) +
           0.2 * std::sin(2 * kPi * cycles * 0.5 * (u + v));
  };
}

// Stripes from 1.3 to 1.7 times the target's Nyquist frequency (and below the
// source's): none of it can survive.
std::function<double(double, double)> alias_for(std::uint32_t target) {
  const double cycles = 1.3 * target / 2;
  return [cycles](double u, double v) {
    return 0.5 + 0.5 * std::sin(2 * kPi * (cycles * u + 0.3 * cycles * u * u + 0.2 * cycles * v));
  };
}

double psnr(const RgbaImage& a, const RgbaImage& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
    const double d = double(a.rgba[i]) - double(b.rgba[i]);
    sum += d * d;
  }
  const double mse = sum / (a.rgba.size() / 4);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

double rms_from_grey(const RgbaImage& image) {
  double mean = 0;
  const std::size_t pixels = image.rgba.size() / 4;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) mean += image.rgba[i];
  mean /= pixels;
  double sum = 0;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    sum += (image.rgba[i] - mean) * (image.rgba[i] - mean);
  return std::sqrt(sum / pixels);
}

double median_seconds(int rounds, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const struct {
    std::uint32_t from, to;
  } scalings[] = {{512, 256}, {1024, 256}, {1024, 48}, {2048, 256},
                  {2048, 16}, {256, 48},   {256, 16},  {32, 256}};
  const struct {
    const char* name;
    ScaleFilter filter;
  } filters[] = {{"bilinear", ScaleFilter::Bilinear},
                 {"box", ScaleFilter::Box},
                 {"lanczos3", ScaleFilter::Best}};
  std::printf("%-12s %-9s %10s %8s %10s %10s\n", "scaling", "filter", "ms", "x bilin", "detail dB",
              "alias rms");
  for (const auto& s : scalings) {
    // Enlarging: the detail the source can hold.
    const std::uint32_t smaller = std::min(s.from, s.to);
    const RgbaImage detail_source = render(s.from, detail_for(smaller));
    const RgbaImage detail_exact = render(s.to, detail_for(smaller));
    const RgbaImage alias_source = render(s.from, alias_for(s.to));
    double bilinear_seconds = 0;
    for (const auto& f : filters) {
      const double seconds =
          median_seconds(rounds, [&] { (void)scale_to_square(detail_source, s.to, f.filter); });
      if (f.filter == ScaleFilter::Bilinear) bilinear_seconds = seconds;
      const double detail = psnr(scale_to_square(detail_source, s.to, f.filter), detail_exact);
      // Enlarging cannot alias: the figure is left out.
      const double alias =
          s.from > s.to ? rms_from_grey(scale_to_square(alias_source, s.to, f.filter)) : 0;
      std::printf("%5u->%-5u %-9s %10.2f %8.2f %10.1f %10.1f\n", s.from, s.to, f.name,
                  seconds * 1e3, seconds / bilinear_seconds, detail, alias);
    }
  }
}
