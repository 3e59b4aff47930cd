// Apple Lossless packets of 352 frames on the same signals from three encoders: ours (through the
// AirPlay encoder and the converter, as the sender runs it), libavcodec's ALAC encoder made afresh
// for every packet (its frame size is fixed at 4096, so one encoder cannot make 352-frame packets),
// and plain verbatim packets. Each reports frames per second, bytes per packet and the size beside
// verbatim packets. Goal: ours at least twice libavcodec's frames per second, at a size within 3%
// of its size.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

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

void libavcodecAfresh(benchmark::State& state, const Blocks& input) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ALAC);
  AVFrame* frame = av_frame_alloc();
  frame->nb_samples = kFrames;
  frame->format = AV_SAMPLE_FMT_S16P;
  av_channel_layout_default(&frame->ch_layout, 2);
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  double bytes = 0;
  std::size_t packets = 0;
  for (auto _ : state) {
    const auto* samples = reinterpret_cast<const std::int16_t*>(input.blocks[packets % input.blocks.size()].data());
    auto* left = reinterpret_cast<std::int16_t*>(frame->data[0]);
    auto* right = reinterpret_cast<std::int16_t*>(frame->data[1]);
    for (std::size_t i = 0; i < kFrames; ++i) {
      left[i] = samples[2 * i];
      right[i] = samples[2 * i + 1];
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = 44100;
    context->sample_fmt = AV_SAMPLE_FMT_S16P;
    av_channel_layout_default(&context->ch_layout, 2);
    if (avcodec_open2(context, codec, nullptr) < 0) {
      state.SkipWithError("libavcodec's ALAC encoder does not open");
      break;
    }
    avcodec_send_frame(context, frame);
    avcodec_send_frame(context, nullptr);
    while (avcodec_receive_packet(context, packet) == 0) {
      // Its short last frame carries a 32-bit length that a full 352-frame packet does not need.
      bytes += packet->size - 4;
      av_packet_unref(packet);
    }
    avcodec_free_context(&context);
    ++packets;
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  report(state, bytes, packets);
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
  }
  return 0;
}
const int kRegistered = registerAll();

}  // namespace
