/*
 * Decodes one audio stream of a file or open descriptor into interleaved samples of the type the
 * caller asks for. OpenWithFfmpeg builds a chain of objects, each resting on the one before: the
 * byte source, the I/O context, the container and the codec, which it then hands to the decoder
 * object to own. Reading pulls the other way: Take copies out of the current frame and calls Next
 * when that is used up, and Next feeds packets to the codec until a frame comes out. IntOf and
 * RealOf convert the samples on the way. One frame is already decoded during construction, so the
 * format can be described before the first read.
 */
#include "ffmpeg_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "failure.h"
#include "formats.h"

namespace enhance {

namespace {

// The file, read through FFmpeg's I/O callbacks at an offset of its own.
// FFmpeg is never given a name to open: a path is a path, not a protocol
// or a playlist whose entries it would open in turn.
struct Source {
  // Closed by the destructor only when `own` is set; otherwise the descriptor stays the caller's
  // to close.
  int fd = -1;
  bool own = false;
  // Where the next Read starts. Seek just changes this number, so seeking makes no lseek call on
  // the descriptor.
  std::int64_t at = 0;

  ~Source() {
    if (own) close(fd);
  }
  static int Read(void* self, std::uint8_t* to, int size) {
    Source* s = static_cast<Source*>(self);
    ssize_t n;
    // A read interrupted by a signal before it moved any data is tried again, not reported as an
    // error.
    do n = pread(s->fd, to, static_cast<std::size_t>(size), s->at);
    while (n < 0 && errno == EINTR);
    if (n < 0) return AVERROR(errno);
    // FFmpeg's read callbacks signal the end by AVERROR_EOF; pread's plain 0 has to be translated.
    if (n == 0) return AVERROR_EOF;
    s->at += n;
    return static_cast<int>(n);
  }
  // Works out an absolute offset and stores it for the next Read. With `at` 1000, SEEK_CUR and
  // -200 give 800. An offset past the end is accepted, and the next Read then reports the end.
  static std::int64_t Seek(void* self, std::int64_t offset, int whence) {
    Source* s = static_cast<Source*>(self);
    struct stat st;
    const std::int64_t size = fstat(s->fd, &st) == 0 ? st.st_size : -1;
    // AVSEEK_FORCE is a flag that may be combined with any of the modes, so it is masked off
    // before the comparison. AVSEEK_SIZE only asks for the size and leaves `at` alone.
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return size;
      case SEEK_SET: break;
      case SEEK_CUR: offset += s->at; break;
      case SEEK_END:
        if (size < 0) return AVERROR(ESPIPE);
        offset += size;
        break;
      default: return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    return s->at = offset;
  }
};

// Installed as the container's io_open hook: a demuxer that wants to open a further file or
// address gets "not permitted" instead.
int RefuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
// avio_context_free does not free the buffer, so it goes first. It is reached through io->buffer
// because FFmpeg may have replaced the one allocated at opening.
struct IoCloser {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// libsndfile's channel positions for FFmpeg's.
int ChannelMapOf(AVChannel c) {
  static const struct {
    AVChannel ffmpeg;
    int sndfile;
  } kPositions[] = {
      {AV_CHAN_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_LEFT},
      {AV_CHAN_FRONT_RIGHT, SF_CHANNEL_MAP_FRONT_RIGHT},
      {AV_CHAN_FRONT_CENTER, SF_CHANNEL_MAP_FRONT_CENTER},
      {AV_CHAN_LOW_FREQUENCY, SF_CHANNEL_MAP_LFE},
      {AV_CHAN_BACK_LEFT, SF_CHANNEL_MAP_REAR_LEFT},
      {AV_CHAN_BACK_RIGHT, SF_CHANNEL_MAP_REAR_RIGHT},
      {AV_CHAN_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER},
      {AV_CHAN_FRONT_RIGHT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER},
      {AV_CHAN_BACK_CENTER, SF_CHANNEL_MAP_REAR_CENTER},
      {AV_CHAN_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_LEFT},
      {AV_CHAN_SIDE_RIGHT, SF_CHANNEL_MAP_SIDE_RIGHT},
      {AV_CHAN_TOP_CENTER, SF_CHANNEL_MAP_TOP_CENTER},
      {AV_CHAN_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_LEFT},
      {AV_CHAN_TOP_FRONT_CENTER, SF_CHANNEL_MAP_TOP_FRONT_CENTER},
      {AV_CHAN_TOP_FRONT_RIGHT, SF_CHANNEL_MAP_TOP_FRONT_RIGHT},
      {AV_CHAN_TOP_BACK_LEFT, SF_CHANNEL_MAP_TOP_REAR_LEFT},
      {AV_CHAN_TOP_BACK_CENTER, SF_CHANNEL_MAP_TOP_REAR_CENTER},
      {AV_CHAN_TOP_BACK_RIGHT, SF_CHANNEL_MAP_TOP_REAR_RIGHT},
  };
  for (const auto& p : kPositions)
    if (p.ffmpeg == c) return p.sndfile;
  // One position without a counterpart is enough for ChannelMap to give up the whole map.
  return SF_CHANNEL_MAP_INVALID;
}

// One sample of a decoded frame, in the forms the decoder hands on:
// integers left-justified in 32 bits (IntOf), full scale +-1 (RealOf).
//   unsigned 8-bit 0..255        to -2147483648..2130706432 (times 2^24)
//   signed 16-bit -32768..32767  to -2147483648..2147418112 (times 2^16)
//   signed 32-bit                as it is
//   signed 64-bit                its upper 32 bits
//   integers to full scale: the 32-bit word over 2^31; floats to integers:
//   times 2^31, rounded, clamped to -2147483648..2147483647, NaN to 0.
std::int32_t IntOf(std::uint8_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v ^ 0x80) << 24); }
// The shift is done on the unsigned value, so a negative sample loses no meaning: -1 becomes
// 0xFFFFFFFF, then 0xFFFF0000, which is -65536.
std::int32_t IntOf(std::int16_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 16); }
std::int32_t IntOf(std::int32_t v) { return v; }
std::int32_t IntOf(std::int64_t v) { return static_cast<std::int32_t>(v >> 32); }
std::int32_t IntOf(double v) {
  const double scaled = v * 2147483648.0;
  // NaN has to be caught first: it fails both range checks below and would reach lrint, whose
  // result for it is unspecified.
  if (std::isnan(scaled)) return 0;
  // Full scale 1.0 scales to 2147483648, one more than the type holds, and is clamped here; 0.5
  // gives 1073741824 and passes through.
  if (scaled >= 2147483647.0) return 2147483647;
  if (scaled <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(std::lrint(scaled));
}
std::int32_t IntOf(float v) { return IntOf(static_cast<double>(v)); }
template <typename S>
double RealOf(S v) {
  // Integers go by way of their 32-bit word: the 16-bit sample 16384 becomes 1073741824 and then
  // 0.5. A 64-bit sample therefore loses its lower 32 bits here as well.
  if constexpr (std::is_floating_point_v<S>) return static_cast<double>(v);
  else return IntOf(v) * 0x1p-31;
}

// Calls visit(S{}) with the type of a packed sample format's samples.
template <typename Visit>
void WithSampleType(AVSampleFormat packed, Visit visit) {
  // The value passed to `visit` carries nothing but its type. Double is the default case, so a
  // format not listed would be read as double.
  switch (packed) {
    case AV_SAMPLE_FMT_U8: return visit(std::uint8_t{});
    case AV_SAMPLE_FMT_S16: return visit(std::int16_t{});
    case AV_SAMPLE_FMT_S32: return visit(std::int32_t{});
    case AV_SAMPLE_FMT_S64: return visit(std::int64_t{});
    case AV_SAMPLE_FMT_FLT: return visit(float{});
    default: return visit(double{});
  }
}

class FfmpegDecoder : public Decoder {
 public:
  FfmpegDecoder(std::unique_ptr<Source> source, std::unique_ptr<AVIOContext, IoCloser> io,
                std::unique_ptr<AVFormatContext, FormatCloser> format, int stream,
                std::unique_ptr<AVCodecContext, CodecCloser> codec)
      : source_(std::move(source)), io_(std::move(io)), format_(std::move(format)), stream_(stream),
        codec_(std::move(codec)), packet_(av_packet_alloc()), frame_(av_frame_alloc()) {
    // The allocations are checked before Next runs, because it uses both objects.
    if (!packet_ || !frame_) throw std::bad_alloc();
    // Some decoders give their samples' depth only once they decode the
    // first frame, which is kept for the first read.
    peeked_ = Next();
    // Read after Next, since decoding the first frame can still change the context's fields.
    const AVCodecContext* c = codec_.get();
    const AVSampleFormat packed = av_get_packed_sample_fmt(c->sample_fmt);
    const bool floats = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
    // The codec's own depth wins when it lies in 1..32; otherwise the sample format decides. A
    // 24-bit sound held in 32-bit samples gives 24 if the codec states it, and 32 if it does not.
    const int bits = c->bits_per_raw_sample > 0 && c->bits_per_raw_sample <= 32 ? c->bits_per_raw_sample
                     : packed == AV_SAMPLE_FMT_U8                              ? 8
                     : packed == AV_SAMPLE_FMT_S16                             ? 16
                                                                               : 32;
    // The depth is rounded up to the next subtype, so 20 bits are described as PCM_24. Floating
    // samples, single or double, are both described as FLOAT.
    const int subtype = floats ? SF_FORMAT_FLOAT
                        : bits <= 8 ? SF_FORMAT_PCM_S8
                        : bits <= 16 ? SF_FORMAT_PCM_16
                        : bits <= 24 ? SF_FORMAT_PCM_24
                                     : SF_FORMAT_PCM_32;
    // MPEG audio keeps libsndfile's codes, which say it is lossy.
    switch (c->codec_id) {
      case AV_CODEC_ID_MP1: info_.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_I; break;
      case AV_CODEC_ID_MP2: info_.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_II; break;
      case AV_CODEC_ID_MP3: info_.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III; break;
      default: info_.format = subtype;
    }
    // The containers that are written too, so that OUT may take IN's.
    const std::string demuxer = format_->iformat->name;
    // FFmpeg's name for this demuxer is a comma-separated list of related formats, hence the
    // search for a part of it. Another codec in such a file keeps a major type of 0.
    if (demuxer.find("mp4") != std::string::npos && (c->codec_id == AV_CODEC_ID_AAC || c->codec_id == AV_CODEC_ID_ALAC))
      info_.format |= kFormatMp4;
    else if (demuxer == "wv")
      info_.format |= kFormatWavPack;
    info_.rate = c->sample_rate;
    info_.channels = c->ch_layout.nb_channels;
    const AVStream* s = format_->streams[stream_];
    // The stream's duration counts in its own time base, the container's in microseconds; both are
    // rescaled to frames. A duration of 10000 in units of 1/1000 s at 44100 Hz gives 441000.
    // exactFrames stays -1, so this serves as an estimate only.
    if (s->duration > 0 && s->time_base.den > 0)
      info_.frames = av_rescale_q(s->duration, s->time_base, AVRational{1, c->sample_rate});
    else if (format_->duration > 0)
      info_.frames = av_rescale_q(format_->duration, AV_TIME_BASE_Q, AVRational{1, c->sample_rate});
    if (info_.channels == 1) {
      info_.front = {0, 0};
    } else {
      // With channels ordered centre, left, right this gives {1, 2}. Unless both positions are
      // found, the default of the first two channels stands.
      const int left = av_channel_layout_index_from_channel(&c->ch_layout, AV_CHAN_FRONT_LEFT),
                right = av_channel_layout_index_from_channel(&c->ch_layout, AV_CHAN_FRONT_RIGHT);
      if (left >= 0 && right >= 0) info_.front = {left, right};
    }
  }

  std::size_t ReadInts(std::int32_t* frames, std::size_t count) override {
    // The lambda is generic because Take calls it with whichever sample type the frame holds.
    return Take(frames, count, [](auto v) { return IntOf(v); });
  }
  std::size_t ReadFloats(float* frames, std::size_t count) override {
    return Take(frames, count, [](auto v) { return static_cast<float>(RealOf(v)); });
  }
  std::size_t ReadDoubles(double* frames, std::size_t count) override {
    // Floats as the render takes them.
    return Take(frames, count, [](auto v) {
      // Going through float makes these values equal to those of ReadFloats. Integer samples skip
      // that step: a 32-bit word fits a double exactly, but not the 24-bit significand of a float.
      if constexpr (std::is_floating_point_v<decltype(v)>) return static_cast<double>(static_cast<float>(v));
      else return RealOf(v);
    });
  }
  std::string Error() const override { return error_; }

  std::vector<std::pair<int, std::string>> Strings() const override {
    std::vector<std::pair<int, std::string>> strings;
    for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id) {
      const char* key = FfmpegTagKey(id);
      if (!key) continue;
      const AVDictionaryEntry* e = av_dict_get(format_->metadata, key, nullptr, 0);
      // The container's tag wins; the audio stream's own is consulted only where the container has
      // none.
      if (!e) e = av_dict_get(format_->streams[stream_]->metadata, key, nullptr, 0);
      if (e && e->value) strings.emplace_back(id, e->value);
    }
    return strings;
  }

  std::vector<int> ChannelMap() const override {
    std::vector<int> map;
    const AVChannelLayout& layout = codec_->ch_layout;
    // An unspecified order tells how many channels there are but not where they belong, so there
    // is nothing to map.
    if (info_.channels > 2 && layout.order != AV_CHANNEL_ORDER_UNSPEC) {
      for (int c = 0; c < info_.channels; ++c) map.push_back(ChannelMapOf(av_channel_layout_channel_from_index(&layout, c)));
      if (std::count(map.begin(), map.end(), SF_CHANNEL_MAP_INVALID) > 0) map.clear();
    }
    return map;
  }

  std::vector<std::string> CopyTagsTo(SNDFILE* out, std::vector<std::string>& lostStrings) const override {
    return SetTags(out, Strings(), ChannelMap(), lostStrings);
  }

 private:
  // Copies the decoded frames on, decoding more as needed.
  template <typename T, typename Convert>
  std::size_t Take(T* to, std::size_t count, Convert convert) {
    std::size_t done = 0;
    const int channels = info_.channels;
    while (done < count) {
      // The frame decoded by the constructor is delivered first, so looking ahead loses no sound.
      if (peeked_) peeked_ = false;
      else if (used_ == frame_->nb_samples && !Next()) break;
      // Taken from the frame, not the codec context, so each frame is read in the format it
      // actually has.
      const auto format = static_cast<AVSampleFormat>(frame_->format);
      const bool planar = av_sample_fmt_is_planar(format) != 0;
      // Limited by what the caller still wants and what the frame still holds: with 1000 wanted
      // and 500 of 1152 samples used, 652 are copied and the loop goes on to the next frame.
      const std::size_t n = std::min(count - done, static_cast<std::size_t>(frame_->nb_samples - used_)),
                        width = static_cast<std::size_t>(channels);
      T* row = to + done * width;
      WithSampleType(av_get_packed_sample_fmt(format), [&](auto type) {
        using S = decltype(type);
        for (std::size_t c = 0; c < width; ++c) {
          // Sample i of channel c at [i * stride + first].
          const std::uint8_t* from = frame_->extended_data[planar ? c : 0];
          // For interleaved stereo with 10 samples used, channel 1 starts at index 21 and steps by
          // 2; in a planar frame it starts at index 10 of its own plane and steps by 1.
          const std::size_t stride = planar ? 1 : width, first = (planar ? 0 : c) + static_cast<std::size_t>(used_) * stride;
          for (std::size_t i = 0; i < n; ++i) {
            S v;
            // memcpy reads the sample without relying on the byte pointer's alignment or type.
            std::memcpy(&v, from + (first + i * stride) * sizeof v, sizeof v);
            row[i * width + c] = convert(v);
          }
        }
      });
      used_ += static_cast<int>(n);
      done += n;
    }
    return done;
  }

  // The next decoded frame into frame_; false at the end or on an error.
  // A packet the decoder finds damaged is passed over, as FFmpeg's own
  // tools do.
  bool Next() {
    av_frame_unref(frame_.get());
    used_ = 0;
    // Each round first asks the codec for a frame, since one packet may yield several, and reads
    // another packet only when the codec answers that it needs input.
    for (;;) {
      const int got = avcodec_receive_frame(codec_.get(), frame_.get());
      if (got == 0) {
        if (frame_->ch_layout.nb_channels != codec_->ch_layout.nb_channels) {
          error_ = "the number of channels changes within the file";
          return false;
        }
        // Empty frames are skipped, so a true result brings at least one sample.
        if (frame_->nb_samples > 0) return true;
        continue;
      }
      if (got == AVERROR_EOF) return false;
      if (got != AVERROR(EAGAIN) && got != AVERROR_INVALIDDATA) {
        error_ = FfmpegErrorText(got);
        return false;
      }
      if (got == AVERROR_INVALIDDATA) continue;
      if (flushed_) return false;
      const int read = av_read_frame(format_.get(), packet_.get());
      if (read < 0) {
        if (read != AVERROR_EOF) error_ = FfmpegErrorText(read);
        // A null packet tells the codec that no input follows; the frames it still holds then come
        // out before it reports AVERROR_EOF. `flushed_` keeps the loop from reading on after that.
        // A read error also stops the read, with its reason in `error_`.
        avcodec_send_packet(codec_.get(), nullptr);
        flushed_ = true;
        if (read != AVERROR_EOF) return false;
        continue;
      }
      // The demuxer returns packets of every stream, such as cover art or video; those not of the
      // chosen stream are dropped.
      if (packet_->stream_index == stream_) {
        const int sent = avcodec_send_packet(codec_.get(), packet_.get());
        if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
          av_packet_unref(packet_.get());
          error_ = FfmpegErrorText(sent);
          return false;
        }
      }
      av_packet_unref(packet_.get());
    }
  }

  // Declaration order matters: members are destroyed in reverse, so the codec and container go
  // before the I/O context, and that before the Source its callbacks point to. The Source sits on
  // the heap so that its address survives the move into this object.
  std::unique_ptr<Source> source_;
  std::unique_ptr<AVIOContext, IoCloser> io_;
  std::unique_ptr<AVFormatContext, FormatCloser> format_;
  int stream_;
  std::unique_ptr<AVCodecContext, CodecCloser> codec_;
  std::unique_ptr<AVPacket, PacketCloser> packet_;
  std::unique_ptr<AVFrame, FrameCloser> frame_;
  int used_ = 0;  // of frame_'s samples
  bool flushed_ = false, peeked_ = false;
  // Set by Next and never cleared, so a failure during the constructor's look ahead can still be
  // seen here.
  std::string error_;
};

}  // namespace

std::string FfmpegErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void SilenceFfmpegLog() {
  // The log level is global to the process, so setting it once is enough, whichever thread comes
  // first.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

// A null result means that FFmpeg does not recognise the content or finds no audio stream in it,
// while sound that is found but cannot be decoded throws. On every way out the smart pointers
// release what was built so far.
std::unique_ptr<Decoder> OpenWithFfmpeg(const std::string& path, int fd, const std::string& name) {
  SilenceFfmpegLog();
  auto source = std::make_unique<Source>();
  if (path.empty()) {
    source->fd = fd;
  } else {
    source->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source->fd < 0) throw Unreadable(name, std::string("cannot read: ") + std::strerror(errno));
    source->own = true;
  }
  constexpr int kBufferBytes = 1 << 16;
  // Allocated with av_malloc because FFmpeg may free or replace the buffer itself.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  if (!buffer) throw std::bad_alloc();
  std::unique_ptr<AVIOContext, IoCloser> io(
      avio_alloc_context(buffer, kBufferBytes, 0, source.get(), Source::Read, nullptr, Source::Seek));
  // Until the context exists nothing owns the buffer, so it is freed by hand.
  if (!io) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw std::bad_alloc();
  raw->pb = io.get();
  // Marks `pb` as the caller's, so closing the container leaves the I/O context for IoCloser to
  // free.
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->io_open = RefuseToOpen;
  // By the content alone: no name is given for FFmpeg to guess from.
  if (avformat_open_input(&raw, "", nullptr, nullptr) < 0) return nullptr;  // frees raw
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
  // Reads ahead, and decodes if need be, to fill in stream parameters that the header does not
  // give.
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return nullptr;
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0) {
    // Sound in a codec no decoder here reads is still sound.
    if (stream == AVERROR_DECODER_NOT_FOUND)
      throw Unreadable(name, "unsupported format: no decoder for its sound here");
    return nullptr;
  }
  std::unique_ptr<AVCodecContext, CodecCloser> context(avcodec_alloc_context3(codec));
  if (!context) throw std::bad_alloc();
  int failed = avcodec_parameters_to_context(context.get(), format->streams[stream]->codecpar);
  if (failed >= 0) failed = avcodec_open2(context.get(), codec, nullptr);
  if (failed < 0)
    throw Unreadable(name, std::string("unsupported format: cannot decode its ") + avcodec_get_name(codec->id) +
                            " sound (" + FfmpegErrorText(failed) + ")");
  // The constructor divides time by the rate and lays out rows by the channel count, so both must
  // be positive before it runs.
  if (context->sample_rate <= 0 || context->ch_layout.nb_channels <= 0)
    throw Unreadable(name, "damaged header: it gives no sample rate or no channels");
  return std::make_unique<FfmpegDecoder>(std::move(source), std::move(io), std::move(format), stream,
                                         std::move(context));
}

}  // namespace enhance
