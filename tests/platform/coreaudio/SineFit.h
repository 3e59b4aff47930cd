#pragma once
// Compares a signal with the ideal sine of a known frequency, independently of how the signal
// was made: least-squares amplitude and phase, and the RMS of what the fit leaves.

#include <cmath>
#include <numbers>
#include <vector>

namespace quellora::testing {

struct SineFit {
  double amplitude;
  double residual;
};

inline SineFit fitSine(const std::vector<double>& signal, double frequency, double rate) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(n) / rate;
    const double s = std::sin(phase), c = std::cos(phase);
    ss += s * s, sc += s * c, cc += c * c, ys += signal[n] * s, yc += signal[n] * c;
  }
  const double determinant = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / determinant;
  const double b = (yc * ss - ys * sc) / determinant;
  double error = 0;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(n) / rate;
    const double e = signal[n] - (a * std::sin(phase) + b * std::cos(phase));
    error += e * e;
  }
  return {std::hypot(a, b), std::sqrt(error / static_cast<double>(signal.size()))};
}

}  // namespace quellora::testing
