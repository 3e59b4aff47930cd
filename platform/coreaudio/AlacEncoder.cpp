#include "coreaudio/AlacEncoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace coreaudio {
namespace {

// A stereo pair element; then the end tag.
constexpr std::uint32_t kPairElement = 1;
constexpr std::uint32_t kEndElement = 7;
constexpr unsigned kFrameHeaderBits = 3 + 4 + 12 + 1 + 2 + 1;
constexpr unsigned kLengthBits = 32;

// The mixed channels carry one bit more than the samples: the difference of two 16-bit values.
constexpr unsigned kChannelBits = 17;
constexpr unsigned kMixBits = 2;
constexpr int kMaxMixWeight = 1 << kMixBits;
// Coefficients are fixed point with a channel's own number of fraction bits (its shift); the
// decoder adapts them by one unit of that scale per sample. Finer scales predict closer and adapt
// in smaller steps; measured, they pay up to 12 bits, as far as the prediction sums stay in 32 bits.
constexpr unsigned kMinShift = 9;
constexpr unsigned kMaxShift = 12;
// The announced history multiplier as it stands (a factor of 4 quarters).
constexpr unsigned kHistoryFactor = 4;
constexpr unsigned kHistoryMultiplier = AlacEncoder::kHistoryMultiplier * kHistoryFactor / 4;
constexpr unsigned kMaxPrefix = 9;
constexpr unsigned kRunLengthBits = 16;
constexpr std::uint32_t kMaxRun = 0xffff;

struct BitWriter {
  explicit BitWriter(std::uint8_t* output) : out(output) {}
  // `count` is at most 32 and `value` below 2^count.
  void put(std::uint32_t value, unsigned count) {
    accumulator = (accumulator << count) | value;
    pending += count;
    if (pending >= 32) {
      pending -= 32;
      const auto word = static_cast<std::uint32_t>(accumulator >> pending);
      out[0] = static_cast<std::uint8_t>(word >> 24);
      out[1] = static_cast<std::uint8_t>(word >> 16);
      out[2] = static_cast<std::uint8_t>(word >> 8);
      out[3] = static_cast<std::uint8_t>(word);
      out += 4;
    }
  }
  // Pads with zero bits to a byte boundary.
  std::uint8_t* finish() {
    for (; pending >= 8; pending -= 8) {
      *out++ = static_cast<std::uint8_t>(accumulator >> (pending - 8));
    }
    if (pending > 0) {
      *out++ = static_cast<std::uint8_t>(accumulator << (8 - pending));
      pending = 0;
    }
    return out;
  }
  std::uint8_t* out;
  std::uint64_t accumulator = 0;
  unsigned pending = 0;
};

unsigned floorLog2(std::uint32_t value) { return static_cast<unsigned>(std::bit_width(value | 1)) - 1; }

// Quotients by 2^k - 1 as a multiply: floor(x * r / 2^32) with r = floor(2^32 / m) + 1 is exact for
// every x below 2^32 / m, which holds for the values coded here (below 2^18).
constexpr std::array<std::uint64_t, AlacEncoder::kRiceLimit + 1> kReciprocals = [] {
  std::array<std::uint64_t, AlacEncoder::kRiceLimit + 1> table{};
  for (unsigned k = 1; k <= AlacEncoder::kRiceLimit; ++k) {
    table[k] = (std::uint64_t{1} << 32) / ((std::uint64_t{1} << k) - 1) + 1;
  }
  return table;
}();

// One value of the adaptive Golomb code: a unary quotient by 2^k - 1 and the remainder in k or
// k - 1 bits; quotients of 9 or more escape to the value in `escapeBits` bits.
inline void putValue(BitWriter& sink, std::uint32_t value, unsigned k, unsigned escapeBits) {
  const std::uint32_t divisor = (1u << k) - 1;
  const auto quotient = static_cast<std::uint32_t>((value * kReciprocals[k]) >> 32);
  if (quotient >= kMaxPrefix) {
    sink.put((((1u << kMaxPrefix) - 1) << escapeBits) | value, kMaxPrefix + escapeBits);
    return;
  }
  // A remainder of 0 is sent in k - 1 zero bits, any other r as r + 1 in k bits.
  const std::uint32_t remainder = value - quotient * divisor;
  const std::uint32_t unary = ((1u << quotient) - 1) << 1;
  const std::uint32_t zero = remainder == 0;
  sink.put(((unary << k) | (remainder + 1 - zero)) >> zero, quotient + 1 + k - zero);
}

// Signed to unsigned: 0, -1, 1, -2, ... become 0, 1, 2, 3, ...
inline std::uint32_t fold(std::int32_t value) {
  return (static_cast<std::uint32_t>(value) << 1) ^ static_cast<std::uint32_t>(value >> 31);
}

// The residuals of one channel as the adaptive Golomb coder writes them, runs of zeros included,
// with the state the decoder keeps beside them.
void putResiduals(BitWriter& writer, const std::int32_t* residual, UInt32 frames) {
  BitWriter sink = writer;  // a local copy stays in registers
  std::uint32_t history = AlacEncoder::kInitialHistory;
  std::uint32_t signModifier = 0;
  for (UInt32 i = 0; i < frames;) {
    const unsigned k = std::min(floorLog2((history >> 9) + 3), AlacEncoder::kRiceLimit);
    const std::uint32_t folded = fold(residual[i]);
    putValue(sink, folded - signModifier, k, kChannelBits);
    signModifier = 0;
    history = folded > 0xffff ? 0xffff : history + folded * kHistoryMultiplier - ((history * kHistoryMultiplier) >> 9);
    ++i;
    if (history < 128 && i < frames) {
      std::uint32_t run = 0;
      while (i + run < frames && residual[i + run] == 0 && run < kMaxRun) {
        ++run;
      }
      const unsigned runK = std::min(7 - floorLog2(history) + ((history + 16) >> 6), AlacEncoder::kRiceLimit);
      putValue(sink, run, runK, kRunLengthBits);
      i += run;
      // The value after a run is never zero, so it is sent one less.
      signModifier = 1;
      history = 0;
    }
  }
  writer = sink;
}

inline std::int32_t signExtend(std::int32_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << (32 - kChannelBits)) >> (32 - kChannelBits);
}

inline std::int32_t signOf(std::int32_t value) { return (value > 0) - (value < 0); }

// The decoder's adaptive predictor over one channel, sample by sample: each sample predicted from
// the `Taps` before it relative to the one before those, the coefficients nudged by the sign of
// every residual. `fits` turns false when a prediction sum leaves 32 bits, where decoders round
// differently. The order is a template argument so that the coefficients stay in registers.
template <int Taps>
struct Predictor {
  Predictor(const std::int32_t* channelSamples, const std::int16_t* initial, unsigned coefficientShift,
            std::int32_t* channelResidual)
      : samples(channelSamples), residual(channelResidual), shift(coefficientShift) {
    std::copy_n(initial, Taps, coefficients);
  }

  // The first samples: the first as it is, then first differences up to the taps' reach.
  void start(UInt32 frames) {
    residual[0] = samples[0];
    const UInt32 warmUp = std::min<UInt32>(frames, Taps + 1);
    for (UInt32 j = 1; j < warmUp; ++j) {
      residual[j] = signExtend(samples[j] - samples[j - 1]);
    }
  }

  // Sample j, from Taps + 1 on.
  void step(UInt32 j) {
    const std::int64_t half = std::int64_t{1} << (shift - 1);
    const std::int32_t top = samples[j - Taps - 1];
    const std::int32_t* past = samples + j - 1;
    std::int32_t differences[Taps];
    std::int64_t sum = 0;
#pragma GCC unroll 8
    for (int k = 0; k < Taps; ++k) {
      differences[k] = top - past[-k];
      sum -= std::int64_t{coefficients[k]} * differences[k];
    }
    fits &= sum >= std::numeric_limits<std::int32_t>::min() && sum <= std::numeric_limits<std::int32_t>::max() - half;
    const std::int32_t error = signExtend(samples[j] - (top + static_cast<std::int32_t>((sum + half) >> shift)));
    residual[j] = error;
    // Oldest tap first, each nudged toward the residual while the shares of those before it leave
    // some of the residual: the shares are never negative, so the nudged taps are the oldest few
    // and need no branch to find. (A negative residual's shares round up.)
    const std::int32_t direction = signOf(error);
    const std::int32_t magnitude = error * direction;
    const std::int32_t roundUp = (error >> 31) & ((1 << shift) - 1);
    std::int32_t used = 0;
#pragma GCC unroll 8
    for (int k = Taps - 1; k >= 0; --k) {
      const std::int32_t sign = signOf(differences[k]);
      const std::int32_t nudge = (sign * direction) & -static_cast<std::int32_t>(magnitude > used);
      coefficients[k] = static_cast<std::int16_t>(coefficients[k] - nudge);
      used += (Taps - k) * ((sign * differences[k] + roundUp) >> shift);
    }
  }

  const std::int32_t* samples;
  std::int32_t* residual;
  const unsigned shift;
  std::int16_t coefficients[Taps];
  bool fits = true;
};

struct PredictorRun {
  const std::int32_t* samples;
  const std::int16_t* coefficients;
  unsigned shift;
  std::int32_t* residual;
  bool fits;
};

template <int Taps>
void predictOne(PredictorRun& run, PredictorRun&, UInt32 frames) {
  Predictor<Taps> predictor(run.samples, run.coefficients, run.shift, run.residual);
  predictor.start(frames);
  for (UInt32 j = Taps + 1; j < frames; ++j) {
    predictor.step(j);
  }
  run.fits = predictor.fits;
}

// Both channels in one loop: the two predictors' chains of dependent steps overlap.
template <int FirstTaps, int SecondTaps>
void predictTwo(PredictorRun& firstRun, PredictorRun& secondRun, UInt32 frames) {
  Predictor<FirstTaps> first(firstRun.samples, firstRun.coefficients, firstRun.shift, firstRun.residual);
  Predictor<SecondTaps> second(secondRun.samples, secondRun.coefficients, secondRun.shift, secondRun.residual);
  first.start(frames);
  second.start(frames);
  constexpr UInt32 kTogether = std::max(FirstTaps, SecondTaps) + 1;
  for (UInt32 j = FirstTaps + 1; j < std::min(kTogether, frames); ++j) {
    first.step(j);
  }
  for (UInt32 j = SecondTaps + 1; j < std::min(kTogether, frames); ++j) {
    second.step(j);
  }
  for (UInt32 j = kTogether; j < frames; ++j) {
    first.step(j);
    second.step(j);
  }
  firstRun.fits = first.fits;
  secondRun.fits = second.fits;
}

using PredictorFunction = void (*)(PredictorRun&, PredictorRun&, UInt32);
constexpr unsigned kOrders = AlacEncoder::kSearchOrder;

template <std::size_t... Index>
constexpr std::array<PredictorFunction, sizeof...(Index)> singlePredictors(std::index_sequence<Index...>) {
  return {&predictOne<Index + 1>...};
}
template <std::size_t... Index>
constexpr std::array<PredictorFunction, sizeof...(Index)> pairedPredictors(std::index_sequence<Index...>) {
  return {&predictTwo<Index / kOrders + 1, Index % kOrders + 1>...};
}
// By order less one; pairs by first order less one times kOrders plus second order less one.
constexpr auto kSinglePredictors = singlePredictors(std::make_index_sequence<kOrders>());
constexpr auto kPairedPredictors = pairedPredictors(std::make_index_sequence<kOrders * kOrders>());

}  // namespace

AlacEncoder::AlacEncoder(UInt32 frameLength)
    : _frameLength(std::clamp<UInt32>(frameLength, 1, kMaxFrameLength)),
      _left(_frameLength),
      _right(_frameLength),
      _mixed{std::vector<std::int32_t>(_frameLength), std::vector<std::int32_t>(_frameLength)},
      _residual{std::vector<std::int32_t>(_frameLength), std::vector<std::int32_t>(_frameLength)},
      _analysis(kSearchOrder + _frameLength),
      _window(_frameLength),
      _shortWindow(_frameLength),
      _compressed(compressedCapacity(_frameLength)) {
  fillWindow(_window.data(), _frameLength - 1);
}

void AlacEncoder::fillWindow(double* window, UInt32 count) {
  const double centre = (count - 1) / 2.0;
  for (UInt32 j = 0; j < count; ++j) {
    const double t = (j - centre) / (centre + 1);
    window[j] = 1 - t * t;
  }
}

// A verbatim frame of the full length, or one frame shorter with its length: the same bytes.
std::size_t AlacEncoder::maxFrameBytes() const { return (kFrameHeaderBits + 3 + 32 * std::size_t{_frameLength} + 7) / 8; }

// Every residual escaped, every channel with the longest predictor.
std::size_t AlacEncoder::compressedCapacity(UInt32 frameLength) {
  const std::size_t bits = kFrameHeaderBits + kLengthBits + 16 + 2 * (16 + 16 * kSearchOrder) +
                           2 * std::size_t{frameLength} * (kMaxPrefix + kChannelBits) + 3;
  return (bits + 7) / 8;
}

std::size_t AlacEncoder::encode(const std::int16_t* interleaved, UInt32 frames, std::uint8_t* output) {
  frames = std::clamp<UInt32>(frames, 1, _frameLength);
  for (UInt32 j = 0; j < frames; ++j) {
    _left[j] = interleaved[2 * j];
    _right[j] = interleaved[2 * j + 1];
  }
  const int weight = chooseMixWeight(frames);
  mix(weight, frames);
  Channel channels[2];
  for (int c = 0; c < 2; ++c) {
    planChannel(_mixed[c].data(), frames, channels[c]);
  }
  predictChannels(channels, frames);
  const std::size_t size = writeCompressed(weight, channels, frames, _compressed.data());
  const std::size_t verbatimBits = kFrameHeaderBits + (frames == _frameLength ? 0 : kLengthBits) +
                                   32 * std::size_t{frames} + 3;
  if (size >= (verbatimBits + 7) / 8) {
    return writeVerbatim(interleaved, frames, output);
  }
  std::memcpy(output, _compressed.data(), size);
  return size;
}

// The weight whose mixed channels change least from sample to sample (second differences),
// 0 for left and right as they are, else w/4 of the left in the first channel and left minus
// right in the second.
int AlacEncoder::chooseMixWeight(UInt32 frames) {
  std::int64_t independent = 0, side = 0;
  std::int64_t mixed[kMaxMixWeight + 1] = {};
  for (UInt32 j = 2; j < frames; ++j) {
    const std::int32_t left = _left[j] - 2 * _left[j - 1] + _left[j - 2];
    const std::int32_t right = _right[j] - 2 * _right[j - 1] + _right[j - 2];
    const std::int32_t difference = left - right;
    independent += std::abs(left) + std::abs(right);
    side += std::abs(difference);
    for (int w = 1; w <= kMaxMixWeight; ++w) {
      mixed[w] += std::abs(kMaxMixWeight * right + w * difference);
    }
  }
  int best = 0;
  std::int64_t bestCost = independent * kMaxMixWeight;
  for (int w = 1; w <= kMaxMixWeight; ++w) {
    const std::int64_t cost = mixed[w] + side * kMaxMixWeight;
    if (cost < bestCost) {
      bestCost = cost;
      best = w;
    }
  }
  return best;
}

void AlacEncoder::mix(int weight, UInt32 frames) {
  std::int32_t* first = _mixed[0].data();
  std::int32_t* second = _mixed[1].data();
  if (weight == 0) {
    std::copy_n(_left.data(), frames, first);
    std::copy_n(_right.data(), frames, second);
    return;
  }
  for (UInt32 j = 0; j < frames; ++j) {
    first[j] = (weight * _left[j] + (kMaxMixWeight - weight) * _right[j]) >> kMixBits;
    second[j] = _left[j] - _right[j];
  }
}

// The predictor for one channel: a linear prediction of the first differences fitted to the frame
// (the decoder's predictor of order p is one of order p + 1 whose taps sum to one, which is order p
// on the differences), its order chosen by estimated size against no prediction at all.
void AlacEncoder::planChannel(const std::int32_t* samples, UInt32 frames, Channel& channel) {
  channel = Channel{};
  channel.samples = samples;
  const unsigned maxOrder = std::min<unsigned>(kSearchOrder, frames / 4);
  if (maxOrder == 0) {
    return;
  }

  // Welch-windowed differences, after room for the lags; and the windowed samples' energy.
  double* differences = _analysis.data() + kSearchOrder;
  const UInt32 count = frames - 1;
  if (frames != _frameLength) {
    fillWindow(_shortWindow.data(), count);
  }
  const double* window = frames == _frameLength ? _window.data() : _shortWindow.data();
  double sampleEnergy[2] = {};
  std::int32_t largest = std::abs(samples[0]);
  for (UInt32 j = 0; j < count; ++j) {
    differences[j] = window[j] * (samples[j + 1] - samples[j]);
    const double sample = window[j] * samples[j + 1];
    sampleEnergy[j & 1] += sample * sample;
    largest = std::max(largest, std::abs(samples[j + 1]));
  }
  // Pairs of partial sums a lag, so that the additions need not wait for each other.
  using Pair = double __attribute__((vector_size(16)));
  double correlation[kSearchOrder + 1];
  for (unsigned lag = 0; lag <= maxOrder; ++lag) {
    const double* lagged = differences - lag;
    Pair first = {0, 0}, second = {0, 0};
    UInt32 j = 0;
    for (; j + 4 <= count; j += 4) {
      Pair a, b, c, d;
      std::memcpy(&a, differences + j, sizeof a);
      std::memcpy(&b, lagged + j, sizeof b);
      std::memcpy(&c, differences + j + 2, sizeof c);
      std::memcpy(&d, lagged + j + 2, sizeof d);
      first += a * b;
      second += c * d;
    }
    double sum = (first[0] + first[1]) + (second[0] + second[1]);
    for (; j < count; ++j) {
      sum += differences[j] * lagged[j];
    }
    correlation[lag] = sum;
  }

  // Levinson-Durbin: the predictor of every order up to maxOrder and what it leaves.
  double lpc[kSearchOrder + 1][kSearchOrder + 1] = {};
  double error[kSearchOrder + 1] = {};
  error[0] = correlation[0];
  unsigned orders = 0;
  for (unsigned p = 1; p <= maxOrder && error[p - 1] > 0; ++p) {
    double accumulated = correlation[p];
    for (unsigned i = 1; i < p; ++i) {
      accumulated -= lpc[p - 1][i] * correlation[p - i];
    }
    const double reflection = accumulated / error[p - 1];
    lpc[p][p] = reflection;
    for (unsigned i = 1; i < p; ++i) {
      lpc[p][i] = lpc[p - 1][i] - reflection * lpc[p - 1][p - i];
    }
    error[p] = std::max(error[p - 1] * (1 - reflection * reflection), 0.0);
    orders = p;
  }

  // Estimated bits: half a bit per sample for each doubling of the residual energy, 16 a tap. With
  // nothing to fit (constant differences) the first difference alone, order 1 with a unit tap.
  const double floor = 1e-3;
  unsigned order = 1;
  double bestEstimate = std::numeric_limits<double>::infinity();
  for (unsigned p = 1; p <= std::max(orders, 1u); ++p) {
    const double estimate = 0.5 * count * std::log2(std::max(error[std::min(p, orders)], floor)) + 16.0 * p;
    if (estimate < bestEstimate) {
      bestEstimate = estimate;
      order = p;
    }
  }
  if (0.5 * count * std::log2(std::max(sampleEnergy[0] + sampleEnergy[1], floor)) <= bestEstimate) {
    return;
  }

  // Taps on the samples: (1 - z^-1)(1 - sum b_i z^-i), of which the decoder takes all but the last;
  // at the finest scale whose prediction sums cannot leave 32 bits, however far the taps adapt.
  double taps[kSearchOrder];
  double tapSum = 0;
  for (unsigned k = 0; k < order; ++k) {
    taps[k] = k == 0 ? 1 + lpc[order][1] : lpc[order][k + 1] - lpc[order][k];
    tapSum += std::abs(taps[k]);
  }
  const double reach = 2.0 * largest;  // no difference of two samples is larger
  unsigned shift = kMaxShift;
  while (shift > kMinShift && ((tapSum + 1) * (1 << shift) + double(order) * frames) * reach >= 0x1p31) {
    --shift;
  }
  channel.order = order;
  channel.shift = shift;
  for (unsigned k = 0; k < order; ++k) {
    channel.coefficients[k] =
        static_cast<std::int16_t>(std::clamp(std::lround(taps[k] * (1 << shift)), -32768L, 32767L));
  }
}

// The residuals of both channels' predictors, side by side where both predict. A channel whose
// prediction would leave 32 bits goes without.
void AlacEncoder::predictChannels(Channel (&channels)[2], UInt32 frames) {
  PredictorRun runs[2];
  for (int c = 0; c < 2; ++c) {
    runs[c] = PredictorRun{channels[c].samples, channels[c].coefficients, channels[c].shift, _residual[c].data(),
                           true};
  }
  const unsigned first = channels[0].order;
  const unsigned second = channels[1].order;
  if (first > 0 && second > 0) {
    kPairedPredictors[(first - 1) * kOrders + (second - 1)](runs[0], runs[1], frames);
  } else if (first > 0) {
    kSinglePredictors[first - 1](runs[0], runs[1], frames);
  } else if (second > 0) {
    kSinglePredictors[second - 1](runs[1], runs[0], frames);
  }
  for (int c = 0; c < 2; ++c) {
    Channel& channel = channels[c];
    if (channel.order == 0 || !runs[c].fits) {
      channel.order = 0;
      channel.residual = channel.samples;
    } else {
      channel.residual = _residual[c].data();
    }
  }
}

std::size_t AlacEncoder::writeVerbatim(const std::int16_t* interleaved, UInt32 frames, std::uint8_t* output) const {
  BitWriter writer(output);
  const bool partial = frames != _frameLength;
  writer.put(kPairElement, 3);
  writer.put(0, 4 + 12);
  writer.put(partial ? 1 : 0, 1);
  writer.put(0, 2);
  writer.put(1, 1);
  if (partial) {
    writer.put(frames, kLengthBits);
  }
  for (UInt32 j = 0; j < frames; ++j) {
    writer.put((std::uint32_t{static_cast<std::uint16_t>(interleaved[2 * j])} << 16) |
                   static_cast<std::uint16_t>(interleaved[2 * j + 1]),
               32);
  }
  writer.put(kEndElement, 3);
  return static_cast<std::size_t>(writer.finish() - output);
}

std::size_t AlacEncoder::writeCompressed(int weight, const Channel (&channels)[2], UInt32 frames,
                                         std::uint8_t* output) const {
  BitWriter writer(output);
  const bool partial = frames != _frameLength;
  writer.put(kPairElement, 3);
  writer.put(0, 4 + 12);
  writer.put(partial ? 1 : 0, 1);
  writer.put(0, 2);
  writer.put(0, 1);
  if (partial) {
    writer.put(frames, kLengthBits);
  }
  writer.put(kMixBits, 8);
  writer.put(static_cast<std::uint32_t>(weight), 8);
  for (const Channel& channel : channels) {
    writer.put(0, 4);  // prediction mode: the adaptive predictor alone
    writer.put(channel.shift, 4);
    writer.put(kHistoryFactor, 3);
    writer.put(channel.order, 5);
    for (unsigned k = 0; k < channel.order; ++k) {
      writer.put(static_cast<std::uint16_t>(channel.coefficients[k]), 16);
    }
  }
  for (const Channel& channel : channels) {
    putResiduals(writer, channel.residual, frames);
  }
  writer.put(kEndElement, 3);
  return static_cast<std::size_t>(writer.finish() - output);
}

}  // namespace coreaudio
