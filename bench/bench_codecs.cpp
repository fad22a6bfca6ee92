// The codec libraries the tool can choose between for a lossless container,
// side by side on one thread: libsndfile (with libFLAC) and FFmpeg's
// libraries, decoding a file to 32-bit integers in 4096-frame reads as the
// tool reads, and encoding those samples as 16-bit, FFmpeg's FLAC at the
// levels that matter. Each encode reports the output's size in bytes.
//
//   MSE_BENCH_SOUND=song.flac build/bench/bench/mse_bench_codecs
//
// MSE_BENCH_SOUND: a 16-bit stereo file of real music (FLAC or WAV), read
// whole into memory first; the outputs go to a temporary folder.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// SndfileEncode writes in steps of this size too, and FfmpegEncode falls back on it when the
// encoder reports no frame size of its own.
constexpr int kBlock = 4096;

// A frame is one sample for each channel, so the samples in use are the first frames * channels
// entries of ints.
struct Sound {
  std::vector<std::int32_t> ints;  // interleaved, left-justified
  int channels = 0, rate = 0;
  std::int64_t frames = 0;
};

// The file MSE_BENCH_SOUND names, or an empty sound.
const Sound& Input() {
  // Loaded on the first call and kept for the whole run. Each benchmark calls Ready before its
  // timed loop, so the load is never timed.
  static const Sound sound = [] {
    Sound s;
    const char* path = std::getenv("MSE_BENCH_SOUND");
    // libsndfile wants the format field zero when it opens a file for reading, hence the braces.
    SF_INFO info{};
    SNDFILE* f = path ? sf_open(path, SFM_READ, &info) : nullptr;
    // An unset variable and an unreadable file both end here with frames at 0, which Ready turns
    // into a skipped benchmark.
    if (!f) return s;
    s.channels = info.channels;
    s.rate = info.samplerate;
    s.frames = info.frames;
    s.ints.resize(static_cast<std::size_t>(info.frames * info.channels));
    // The count really read replaces the header's, so a file that ends early doesn't get a tail of
    // zeros encoded. Integer reads scale to the full 32 bits: a 16-bit sample of 2 arrives as
    // 131072.
    s.frames = sf_readf_int(f, s.ints.data(), info.frames);
    sf_close(f);
    return s;
  }();
  return sound;
}

// A temporary folder for the files written, removed at exit.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string d = std::string(tmp && *tmp ? tmp : "/tmp") + "/mse-bench-codecs.XXXXXX";
    // mkdtemp overwrites the X's in d itself, so it needs the string's writable buffer. On failure
    // path stays empty and the destructor removes nothing.
    if (mkdtemp(d.data())) path = d;
  }
  ~ScratchDir() {
    // With an error code remove_all reports a failed removal instead of throwing, which would end
    // the program from a destructor.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

std::string Scratch(const char* name) {
  static const ScratchDir dir;
  return (dir.path.empty() ? std::filesystem::path(".") : dir.path / name).string();
}

// A missing file gives -1, so the test for > 0 in Encoded treats it like an empty one.
long long SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool Ready(benchmark::State& state) {
  if (Input().frames > 0) return true;
  state.SkipWithError("MSE_BENCH_SOUND names no sound file libsndfile reads");
  return false;
}

// A file MSE_BENCH_SOUND's samples are written to once, in `format`, for
// the decoders to read.
std::string Encoded(const char* name, int format) {
  const std::string path = Scratch(name);
  // The name alone decides whether the file is reused, so a name must always go with the same
  // format. Both decoders pass "in.flac", for instance, and read the same bytes whichever runs
  // first.
  if (SizeOf(path) > 0) return path;
  const Sound& in = Input();
  SF_INFO info{};
  info.channels = in.channels;
  info.samplerate = in.rate;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  sf_writef_int(f, in.ints.data(), in.frames);
  sf_close(f);
  return path;
}

void SndfileDecode(benchmark::State& state, const char* name, int format) {
  if (!Ready(state)) return;
  const std::string path = Encoded(name, format);
  std::vector<std::int32_t> block(static_cast<std::size_t>(kBlock * Input().channels));
  // Opening and closing are inside the timed loop, as in FfmpegDecode, so both sides pay for
  // parsing the header.
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    while (sf_readf_int(f, block.data(), kBlock) > 0) benchmark::DoNotOptimize(block.data());
    sf_close(f);
  }
}

void FfmpegDecode(benchmark::State& state, const char* name, int format) {
  if (!Ready(state)) return;
  const std::string path = Encoded(name, format);
  std::vector<std::int32_t> block;
  for (auto _ : state) {
    // This hides the parameter of the same name, which is needed only by Encoded above.
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
      state.SkipWithError("FFmpeg cannot open the file");
      return;
    }
    avformat_find_stream_info(format, nullptr);
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while (av_read_frame(format, packet) >= 0) {
      avcodec_send_packet(context, packet);
      av_packet_unref(packet);
      // One packet may yield no frame or several, so frames are taken until the decoder returns an
      // error code, normally its request for more input.
      while (avcodec_receive_frame(context, frame) >= 0) {
        // 16-bit samples to the tool's left-justified words.
        const auto* samples = reinterpret_cast<const std::int16_t*>(frame->data[0]);
        // nb_samples counts per channel: 4096 in a stereo frame makes n 8192.
        const std::size_t n = static_cast<std::size_t>(frame->nb_samples) * static_cast<std::size_t>(Input().channels);
        block.resize(std::max(block.size(), n));
        // The shift goes through unsigned because shifting a negative value left was undefined
        // before C++20. A sample of -2 becomes 0xFFFE0000, that is -131072.
        for (std::size_t i = 0; i < n; ++i)
          block[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(samples[i]) << 16);
        benchmark::DoNotOptimize(block.data());
        av_frame_unref(frame);
      }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
  }
}

void SndfileEncode(benchmark::State& state, const char* name, int format) {
  if (!Ready(state)) return;
  const Sound& in = Input();
  const std::string path = Scratch(name);
  for (auto _ : state) {
    SF_INFO info{};
    info.channels = in.channels;
    info.samplerate = in.rate;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // The last write is cut to what remains: 10000 frames go out as 4096, 4096 and 1808.
    for (std::int64_t at = 0; at < in.frames; at += kBlock)
      sf_writef_int(f, in.ints.data() + at * in.channels, std::min<std::int64_t>(kBlock, in.frames - at));
    sf_close(f);
  }
  // Each iteration overwrites the same path, so this is the size of one encode, taken after
  // sf_close has completed the file.
  state.counters["bytes"] = static_cast<double>(SizeOf(path));
}

// `level` < 0: the encoder's default; `order` > 0: the most prediction order.
void FfmpegEncode(benchmark::State& state, const char* name, const char* muxer, AVCodecID id, int level,
                  int order) {
  if (!Ready(state)) return;
  const Sound& in = Input();
  const std::string path = Scratch(name);
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    avformat_alloc_output_context2(&format, nullptr, muxer, path.c_str());
    format->flags |= AVFMT_FLAG_BITEXACT;
    avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    const AVCodec* codec = avcodec_find_encoder(id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = in.rate;
    // One tick per sample frame, which lets pts below be the plain frame index.
    context->time_base = AVRational{1, in.rate};
    av_channel_layout_default(&context->ch_layout, in.channels);
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    context->thread_count = 1;
    if (level >= 0) context->compression_level = level;
    AVDictionary* options = nullptr;
    // The order is an option private to the encoder, so it has to go in through the dictionary.
    // avcodec_open2 leaves the entries it didn't use there, to be freed next.
    if (order > 0) av_dict_set_int(&options, "max_prediction_order", order, 0);
    avcodec_open2(context, codec, &options);
    av_dict_free(&options);
    AVStream* stream = avformat_new_stream(format, nullptr);
    stream->time_base = context->time_base;
    // This must follow avcodec_open2, since opening fills in the extradata that the FLAC header is
    // written from.
    avcodec_parameters_from_context(stream->codecpar, context);
    if (avformat_write_header(format, nullptr) < 0) {
      state.SkipWithError("FFmpeg cannot write the header");
      return;
    }
    AVFrame* frame = av_frame_alloc();
    // PCM encoders report 0 here, as they take frames of any length.
    const int size = context->frame_size > 0 ? context->frame_size : kBlock;
    frame->nb_samples = size;
    frame->format = context->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    // Moves every packet that is ready to the muxer. The header call may have changed the stream's
    // time base, hence the rescaling; the write takes over the packet's reference and leaves it
    // blank for reuse.
    auto drain = [&] {
      while (avcodec_receive_packet(context, packet) >= 0) {
        packet->stream_index = 0;
        av_packet_rescale_ts(packet, context->time_base, stream->time_base);
        av_interleaved_write_frame(format, packet);
      }
    };
    for (std::int64_t at = 0; at < in.frames; at += size) {
      const int n = static_cast<int>(std::min<std::int64_t>(size, in.frames - at));
      // The encoder may still hold the last buffer, in which case this gives the frame a new one.
      // The samples pointer must therefore be fetched afterwards.
      av_frame_make_writable(frame);
      frame->nb_samples = n;
      frame->pts = at;
      auto* samples = reinterpret_cast<std::int16_t*>(frame->data[0]);
      // Keeps the upper 16 bits, undoing the left-justification: 131072 becomes 2 again.
      for (int i = 0; i < n * in.channels; ++i)
        samples[i] = static_cast<std::int16_t>(in.ints[static_cast<std::size_t>(at * in.channels + i)] >> 16);
      avcodec_send_frame(context, frame);
      drain();
    }
    // A null frame marks the end of the input, and the encoder then gives up the packets it held
    // back. They must be written before the trailer.
    avcodec_send_frame(context, nullptr);
    drain();
    // The trailer may go back to fill in header fields, so the file has to be open still.
    // avformat_free_context doesn't close it, hence the explicit avio_closep.
    av_write_trailer(format);
    avio_closep(&format->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    avformat_free_context(format);
  }
  state.counters["bytes"] = static_cast<double>(SizeOf(path));
}

}  // namespace

// Only libsndfile understands these values; the FFmpeg encoders are given a muxer name and a codec
// ID instead.
constexpr int kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16,
              kAiff = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
BENCHMARK_CAPTURE(SndfileDecode, flac, "in.flac", kFlac)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FfmpegDecode, flac, "in.flac", kFlac)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SndfileEncode, flac, "sndfile.flac", kFlac)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FfmpegEncode, flac_level5, "ffmpeg5.flac", "flac", AV_CODEC_ID_FLAC, 5, 0)
    ->Unit(benchmark::kMillisecond);
// Differs from the case above only in the prediction order, so the gap between the two shows what
// that option costs and saves.
BENCHMARK_CAPTURE(FfmpegEncode, flac_level5_order12, "ffmpeg5o12.flac", "flac", AV_CODEC_ID_FLAC, 5, 12)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FfmpegEncode, flac_level8, "ffmpeg8.flac", "flac", AV_CODEC_ID_FLAC, 8, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SndfileDecode, wav, "in.wav", kWav)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FfmpegDecode, wav, "in.wav", kWav)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SndfileEncode, wav, "sndfile.wav", kWav)->Unit(benchmark::kMillisecond);
// PCM has neither a level nor a prediction order, so -1 and 0 leave both unset.
BENCHMARK_CAPTURE(FfmpegEncode, wav, "ffmpeg.wav", "wav", AV_CODEC_ID_PCM_S16LE, -1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SndfileDecode, aiff, "in.aiff", kAiff)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FfmpegDecode, aiff, "in.aiff", kAiff)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SndfileEncode, aiff, "sndfile.aiff", kAiff)->Unit(benchmark::kMillisecond);
// AIFF stores its samples big-endian, hence the BE codec where WAV has LE.
BENCHMARK_CAPTURE(FfmpegEncode, aiff, "ffmpeg.aiff", "aiff", AV_CODEC_ID_PCM_S16BE, -1, 0)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
