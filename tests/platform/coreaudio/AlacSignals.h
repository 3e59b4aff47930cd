/*
 * Builds a table of named stereo signals that ranges from silence through full-scale extremes and
 * noise to synthesized chords. alacTestSignals is the entry point: its add helper asks a function
 * for one left and right pair per frame and stores the pairs interleaved, while the chords come
 * ready-made from signals::music. Both random engines start from fixed seeds, and computed
 * waveforms pass through clip on their way to 16 bits.
 */
#pragma once
// The signals an Apple Lossless encoder is checked and measured on: each as interleaved 16-bit
// stereo frames, made the same way on every run.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace quellora::testing {

struct AlacSignal {
  std::string name;
  std::vector<std::int16_t> samples;  // left, right, left, ...

  std::size_t frames() const { return samples.size() / 2; }
};

namespace signals {

// Rounds first and limits afterwards, so 60000.0 becomes 32767 instead of wrapping. The long
// literals match the result type of lround, as std::clamp needs a single type.
inline std::int16_t clip(double value) {
  return static_cast<std::int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

// Notes of a few chords with decaying harmonics, panned apart, over a little noise.
inline std::vector<std::int16_t> music(std::size_t frames, double rate = 44100) {
  static const double kChords[][3] = {{220.0, 277.18, 329.63}, {196.0, 246.94, 293.66}, {174.61, 220.0, 261.63},
                                      {164.81, 207.65, 246.94}};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-3, 3);
  std::vector<std::int16_t> samples(frames * 2);
  // A note lasts a quarter of a second, 11025 frames at 44100, and a chord lasts four notes, so
  // the chord changes once a second.
  const std::size_t noteFrames = static_cast<std::size_t>(rate / 4);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto& chord = kChords[(i / (noteFrames * 4)) % 4];
    // Time since the start of the note, which restarts the envelope: a 5 ms rise (t * 200 reaches
    // 1 at 0.005) against a steady decay.
    const double t = static_cast<double>(i % noteFrames) / rate;
    const double envelope = std::exp(-3 * t) * std::min(1.0, t * 200);
    double left = 0, right = 0;
    for (int n = 0; n < 3; ++n) {
      const double pan = 0.25 + 0.25 * n;
      double tone = 0;
      for (int h = 1; h <= 4; ++h) {
        // The phase runs on the absolute frame, not on t, and harmonic h is weakened to 1/h², so
        // the fourth has a sixteenth of the first's amplitude.
        tone += std::sin(2 * std::numbers::pi * chord[n] * h * static_cast<double>(i) / rate) / (h * h);
      }
      left += (1 - pan) * tone;
      right += pan * tone;
    }
    samples[2 * i] = clip(9000 * envelope * left + noise(random));
    samples[2 * i + 1] = clip(9000 * envelope * right + noise(random));
  }
  return samples;
}

}  // namespace signals

// Silence, full-scale squares and alternation, white noise, clipped and near-clipped tones, a
// left-only and an inverted-stereo signal, and three seconds of music-like tones.
inline std::vector<AlacSignal> alacTestSignals() {
  using signals::clip;
  constexpr std::size_t kFrames = 352 * 12;
  std::vector<AlacSignal> table;
  // Calls sample once per frame in ascending order; the white noise depends on this, since each
  // call advances its engine.
  auto add = [&](std::string name, std::size_t frames, auto sample) {
    AlacSignal signal{std::move(name), std::vector<std::int16_t>(frames * 2)};
    for (std::size_t i = 0; i < frames; ++i) {
      const auto [left, right] = sample(i);
      signal.samples[2 * i] = left;
      signal.samples[2 * i + 1] = right;
    }
    table.push_back(std::move(signal));
  };
  auto tone = [](std::size_t i, double hz, double amplitude) {
    return amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 44100);
  };
  add("silence", kFrames, [](std::size_t) { return std::pair<std::int16_t, std::int16_t>{0, 0}; });
  add("full_scale_square", kFrames, [](std::size_t i) {
    // The sides flip every 50 and every 73 frames, so their edges drift against each other.
    const std::int16_t value = (i / 50) % 2 ? std::int16_t{-32768} : std::int16_t{32767};
    return std::pair<std::int16_t, std::int16_t>{value, static_cast<std::int16_t>(i / 73 % 2 ? 32767 : -32768)};
  });
  add("full_scale_alternation", kFrames, [](std::size_t i) {
    // -1 - value swaps the two extremes exactly, where a plain negation of -32768 would not fit in
    // 16 bits.
    const std::int16_t value = i % 2 ? std::int16_t{-32768} : std::int16_t{32767};
    return std::pair<std::int16_t, std::int16_t>{value, static_cast<std::int16_t>(-1 - value)};
  });
  std::mt19937 random(11);
  std::uniform_int_distribution<int> full(-32768, 32767);
  add("white_noise", kFrames, [&](std::size_t) {
    return std::pair<std::int16_t, std::int16_t>{static_cast<std::int16_t>(full(random)),
                                                 static_cast<std::int16_t>(full(random))};
  });
  add("clipped", kFrames, [&](std::size_t i) {
    return std::pair{clip(tone(i, 440, 60000)), clip(tone(i, 660, 45000) + tone(i, 97, 20000))};
  });
  add("near_clipped", kFrames, [&](std::size_t i) {
    // The left amplitudes add up to 22000 + 10767 = 32767, so the sum reaches for full scale but
    // cannot pass it.
    return std::pair{clip(tone(i, 440, 22000) + tone(i, 1320, 10767)), clip(tone(i, 523.25, 32767))};
  });
  add("left_only", kFrames, [&](std::size_t i) {
    return std::pair{clip(tone(i, 330, 12000) + tone(i, 2500, 3000)), std::int16_t{0}};
  });
  add("inverted_stereo", kFrames, [&](std::size_t i) {
    const std::int16_t value = clip(tone(i, 250, 28000) + tone(i, 3100, 4000));
    return std::pair{value, clip(-static_cast<double>(value))};
  });
  // 352 * 376 = 132352 frames, which is 376 whole packets of 352.
  table.push_back(AlacSignal{"music", signals::music(352 * 376)});
  return table;
}

}  // namespace quellora::testing
