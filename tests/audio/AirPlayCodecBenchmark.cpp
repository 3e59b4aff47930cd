// Apple Lossless packets of 352 frames on the same signals from three encoders: ours (through the
// AirPlay encoder and the converter, as the sender runs it), libavcodec's ALAC encoder made afresh
// for every packet (its frame size is fixed at 4096, so one encoder cannot make 352-frame packets),
// and plain verbatim packets. Each reports frames per second, bytes per packet and the size beside
// verbatim packets; "ours_beside_libavcodec" runs the two in turn and reports the ratios. Goal:
// ours at least twice libavcodec's speed (speed_vs_libavcodec >= 2), at a size within 3% of its size
// (size_vs_libavcodec <= 1.03).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "AlacSignals.h"
#include "TestFormats.h"
#include "audio/AirPlayEncoder.h"

namespace {

using quellora::testing::AlacSignal;

constexpr std::size_t kFrames = 352;
constexpr std::size_t kBlockBytes = kFrames * 4;
constexpr double kVerbatimBytes = 1412;

struct Blocks {
  std::vector<foundation::Data> blocks;
};

Blocks blocksOf(const std::vector<AlacSignal>& signals) {
  Blocks result;
  for (const AlacSignal& signal : signals) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(signal.samples.data());
    for (std::size_t b = 0; b + 1 <= signal.frames() / kFrames; ++b) {
      result.blocks.emplace_back(bytes + b * kBlockBytes, bytes + (b + 1) * kBlockBytes);
    }
  }
  return result;
}

void report(benchmark::State& state, double bytes, std::size_t packets) {
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFrames), benchmark::Counter::kIsRate);
  state.counters["bytes_per_packet"] = bytes / static_cast<double>(packets);
  state.counters["size_vs_verbatim"] = bytes / (static_cast<double>(packets) * kVerbatimBytes);
}

void ours(benchmark::State& state, const Blocks& input) {
  const auto format = quellora::testing::pcmDescription(44100, 2, quellora::testing::SampleType::Int16, true);
  const auto encoder = quellora::AirPlayEncoder::initWithIdentifierStream(1, &format);
  double bytes = 0;
  std::size_t packets = 0;
  for (auto _ : state) {
    encoder->encode(input.blocks[packets % input.blocks.size()]);
    benchmark::DoNotOptimize(encoder->encodedBytes());
    bytes += static_cast<double>(encoder->encodedLength());
    ++packets;
  }
  report(state, bytes, packets);
}

// libavcodec's ALAC encoder, made afresh for every packet.
class LibavcodecPackets {
 public:
  LibavcodecPackets() : _codec(avcodec_find_encoder(AV_CODEC_ID_ALAC)), _frame(av_frame_alloc()), _packet(av_packet_alloc()) {
    _frame->nb_samples = kFrames;
    _frame->format = AV_SAMPLE_FMT_S16P;
    av_channel_layout_default(&_frame->ch_layout, 2);
    av_frame_get_buffer(_frame, 0);
  }
  ~LibavcodecPackets() {
    av_packet_free(&_packet);
    av_frame_free(&_frame);
  }

  // The packet's size (without the 32-bit length of its short-last-frame path, which a full
  // 352-frame packet does not carry), or -1 when the encoder does not open.
  int encode(const foundation::Data& block) {
    const auto* samples = reinterpret_cast<const std::int16_t*>(block.data());
    auto* left = reinterpret_cast<std::int16_t*>(_frame->data[0]);
    auto* right = reinterpret_cast<std::int16_t*>(_frame->data[1]);
    for (std::size_t i = 0; i < kFrames; ++i) {
      left[i] = samples[2 * i];
      right[i] = samples[2 * i + 1];
    }
    AVCodecContext* context = avcodec_alloc_context3(_codec);
    context->sample_rate = 44100;
    context->sample_fmt = AV_SAMPLE_FMT_S16P;
    av_channel_layout_default(&context->ch_layout, 2);
    int bytes = -1;
    if (avcodec_open2(context, _codec, nullptr) == 0) {
      bytes = 0;
      avcodec_send_frame(context, _frame);
      avcodec_send_frame(context, nullptr);
      while (avcodec_receive_packet(context, _packet) == 0) {
        bytes += _packet->size - 4;
        av_packet_unref(_packet);
      }
    }
    avcodec_free_context(&context);
    return bytes;
  }

 private:
  const AVCodec* _codec;
  AVFrame* _frame;
  AVPacket* _packet;
};

void libavcodecAfresh(benchmark::State& state, const Blocks& input) {
  LibavcodecPackets encoder;
  double bytes = 0;
  std::size_t packets = 0;
  for (auto _ : state) {
    const int size = encoder.encode(input.blocks[packets % input.blocks.size()]);
    if (size < 0) {
      state.SkipWithError("libavcodec's ALAC encoder does not open");
      break;
    }
    bytes += size;
    ++packets;
  }
  report(state, bytes, packets);
}

// Ours and libavcodec's on each packet in turn, so that both see the same load on a busy machine:
// the goal's two ratios. An iteration is one packet from each.
void sideBySide(benchmark::State& state, const Blocks& input) {
  const auto format = quellora::testing::pcmDescription(44100, 2, quellora::testing::SampleType::Int16, true);
  const auto ours = quellora::AirPlayEncoder::initWithIdentifierStream(1, &format);
  LibavcodecPackets theirs;
  using Clock = std::chrono::steady_clock;
  Clock::duration ourTime{}, theirTime{};
  double ourBytes = 0, theirBytes = 0;
  std::size_t packets = 0;
  for (auto _ : state) {
    const foundation::Data& block = input.blocks[packets % input.blocks.size()];
    const auto start = Clock::now();
    ours->encode(block);
    const auto middle = Clock::now();
    const int size = theirs.encode(block);
    const auto end = Clock::now();
    if (size < 0) {
      state.SkipWithError("libavcodec's ALAC encoder does not open");
      break;
    }
    ourTime += middle - start;
    theirTime += end - middle;
    ourBytes += static_cast<double>(ours->encodedLength());
    theirBytes += size;
    ++packets;
  }
  state.counters["speed_vs_libavcodec"] =
      std::chrono::duration<double>(theirTime).count() / std::chrono::duration<double>(ourTime).count();
  state.counters["size_vs_libavcodec"] = ourBytes / theirBytes;
}

// The header, the samples as they are and the end tag, as a sender without compression makes them.
void verbatim(benchmark::State& state, const Blocks& input) {
  std::uint8_t out[1412];
  std::size_t packets = 0;
  for (auto _ : state) {
    const auto* samples = reinterpret_cast<const std::int16_t*>(input.blocks[packets % input.blocks.size()].data());
    std::uint64_t accumulator = 0x200002;  // pair element, verbatim; 23 bits
    unsigned pending = 23;
    std::uint8_t* at = out;
    for (std::size_t i = 0; i < kFrames; ++i) {
      accumulator = (accumulator << 32) | (std::uint32_t{static_cast<std::uint16_t>(samples[2 * i])} << 16) |
                    static_cast<std::uint16_t>(samples[2 * i + 1]);
      pending += 32;
      while (pending >= 8) {
        pending -= 8;
        *at++ = static_cast<std::uint8_t>(accumulator >> pending);
      }
    }
    accumulator = (accumulator << 3) | 7;
    pending += 3;
    while (pending >= 8) {
      pending -= 8;
      *at++ = static_cast<std::uint8_t>(accumulator >> pending);
    }
    *at++ = static_cast<std::uint8_t>(accumulator << (8 - pending));
    benchmark::DoNotOptimize(out);
    ++packets;
  }
  report(state, static_cast<double>(packets) * kVerbatimBytes, packets);
}

int registerAll() {
  static std::vector<std::pair<std::string, Blocks>> sets;
  const auto signals = quellora::testing::alacTestSignals();
  sets.emplace_back("all", blocksOf(signals));
  for (const AlacSignal& signal : signals) {
    sets.emplace_back(signal.name, blocksOf({signal}));
  }
  for (const auto& [name, blocks] : sets) {
    const Blocks* input = &blocks;
    benchmark::RegisterBenchmark(("AlacPackets/ours/" + name).c_str(), [input](benchmark::State& s) { ours(s, *input); });
    benchmark::RegisterBenchmark(("AlacPackets/libavcodec_afresh/" + name).c_str(),
                                 [input](benchmark::State& s) { libavcodecAfresh(s, *input); });
    benchmark::RegisterBenchmark(("AlacPackets/verbatim/" + name).c_str(),
                                 [input](benchmark::State& s) { verbatim(s, *input); });
    benchmark::RegisterBenchmark(("AlacPackets/ours_beside_libavcodec/" + name).c_str(),
                                 [input](benchmark::State& s) { sideBySide(s, *input); });
  }
  return 0;
}
const int kRegistered = registerAll();

}  // namespace
