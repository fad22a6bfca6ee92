/*
 * Encodes interleaved integer or float frames as FLAC, AAC or ALAC in MP4, or WavPack, and writes
 * the result to a descriptor. The constructor only records settings; the first Write, or Finish if
 * there was none, calls Open, which sets up container and encoder and writes the header. Strings
 * and quality must therefore be set before the first Write. Take gathers samples into one reusable
 * frame, Encode sends it when full and passes the resulting packets to the container, whose bytes
 * leave through WritePacket. Finish has to be called to complete the file, as destruction only
 * frees memory.
 */
#include "ffmpeg_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "failure.h"
#include "ffmpeg_decoder.h"
#include "formats.h"

namespace enhance {

// Holds the settings and owns the FFmpeg objects, but not the descriptor, which is never closed
// here. A null `container` means that Open has not run yet.
struct FfmpegEncoder::State {
  int fd;
  bool seekable;
  int format, channels, rate;
  std::string name;
  double quality = -1.0;  // none given
  // Kept because FFmpeg may pass on a less telling code, or none; Check and Finish report this one
  // first.
  int ioError = 0;        // of the first write that failed
  AVFormatContext* container = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  AVDictionary* strings = nullptr;  // for the container's tags
  int filled = 0;  // frames in `frame`
  // Counts the frames sent so far; the codec's time base is 1/rate, so no conversion is needed.
  std::int64_t pts = 0;

  // Frames still held are dropped and no trailer is written. Freeing the container frees its
  // stream too but not the custom I/O context, which is released after it.
  ~State() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_dict_free(&strings);
    avcodec_free_context(&codec);
    avformat_free_context(container);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  static int WritePacket(void* self, std::uint8_t* data, int size) {
    State* s = static_cast<State*>(self);
    int done = 0;
    // write may accept only part of the data, so the loop continues from where it stopped until
    // all `size` bytes are out.
    while (done < size) {
      const ssize_t n = write(s->fd, data + done, static_cast<std::size_t>(size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that returns 0 sets no errno; it is treated as EIO, so the loop cannot spin
        // without progress.
        if (!s->ioError) s->ioError = n < 0 ? errno : EIO;
        return AVERROR(s->ioError);
      }
      done += static_cast<int>(n);
    }
    return size;
  }
  static std::int64_t Seek(void* self, std::int64_t offset, int whence) {
    State* s = static_cast<State*>(self);
    // The size is reported as unknown. Other requests move the descriptor's real offset, which is
    // where WritePacket writes next.
    if (whence == AVSEEK_SIZE) return -1;
    const off_t at = lseek(s->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }

  // Throws for a failed call: with the system's error where a write failed.
  void Check(int result, const char* what) const {
    if (result >= 0) return;
    if (ioError) throw Failure(name, std::string("cannot write: ") + std::strerror(ioError));
    throw Failure(name, std::string("cannot write: ") + what + ": " + FfmpegErrorText(result));
  }

  // Runs once, in a fixed order: the tags and the opened encoder's parameters must be in the
  // container before its header is written, and the frame's buffer is sized from the opened
  // encoder.
  void Open() {
    const int major = format & SF_FORMAT_TYPEMASK, subtype = format & SF_FORMAT_SUBMASK;
    // "ipod" is FFmpeg's name for its muxer of the M4A flavour of MP4.
    const char* muxer = major == kFormatMp4 ? "ipod" : major == kFormatWavPack ? "wv" : "flac";
    Check(avformat_alloc_output_context2(&container, nullptr, muxer, nullptr), "the container");
    constexpr int kBufferBytes = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    // Without seeking the FLAC muxer leaves STREAMINFO's length and MD5
    // unset, as a stream has them.
    if (!buffer ||
        !(io = avio_alloc_context(buffer, kBufferBytes, 1, this, nullptr, WritePacket, seekable ? Seek : nullptr))) {
      av_free(buffer);
      throw std::bad_alloc();
    }
    container->pb = io;
    container->flags |= AVFMT_FLAG_CUSTOM_IO;
    av_dict_copy(&container->metadata, strings, 0);
    // FLAC as libsndfile writes it, without a tag naming FFmpeg's libraries.
    if (major == SF_FORMAT_FLAC) container->flags |= AVFMT_FLAG_BITEXACT;
    // AAC is recognised by its subtype, so whatever else goes into MP4 becomes ALAC.
    const AVCodecID id = subtype == kCodecAac     ? AV_CODEC_ID_AAC
                         : major == kFormatMp4     ? AV_CODEC_ID_ALAC
                         : major == kFormatWavPack ? AV_CODEC_ID_WAVPACK
                                                   : AV_CODEC_ID_FLAC;
    const AVCodec* encoder = avcodec_find_encoder(id);
    if (!encoder) throw Failure(name, std::string("unsupported format: no ") + avcodec_get_name(id) + " encoder here");
    if (!(codec = avcodec_alloc_context3(encoder))) throw std::bad_alloc();
    codec->sample_rate = rate;
    codec->time_base = AVRational{1, rate};
    // Only the channel count is known here, so FFmpeg's usual layout for it is used: 2 gives left
    // and right.
    av_channel_layout_default(&codec->ch_layout, channels);
    // FLAC's encoder takes its samples interleaved, the others planar.
    const bool flac = id == AV_CODEC_ID_FLAC;
    switch (subtype) {
      case SF_FORMAT_PCM_U8: codec->sample_fmt = AV_SAMPLE_FMT_U8P; break;
      case SF_FORMAT_ALAC_16:
      case SF_FORMAT_PCM_16: codec->sample_fmt = flac ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P; break;
      case SF_FORMAT_ALAC_24:
      case SF_FORMAT_PCM_24:
        codec->sample_fmt = flac ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S32P;
        // The samples sit in the upper 24 bits of 32-bit words; this tells the encoder that the
        // low 8 bits carry nothing.
        codec->bits_per_raw_sample = 24;
        break;
      case SF_FORMAT_PCM_32: codec->sample_fmt = AV_SAMPLE_FMT_S32P; break;
      default: codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    }
    if (id == AV_CODEC_ID_AAC) {
      // 32 to 160 kbit/s a channel: 0.9, the default, gives 147.
      const double q = quality < 0.0 ? 0.9 : quality;
      // Stereo at 0.9 gives 2 * (32000 + 115200) = 294400 bit/s.
      codec->bit_rate = static_cast<std::int64_t>(channels * (32000.0 + 128000.0 * q));
    }
    // Such containers keep the codec's setup data in their header, not in the packets. The flag
    // must be set before the encoder opens, since the data is produced then.
    if (container->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // FLAC at the encoder's default level, 5, with the prediction order of
    // its level 8 (12, not 8): on music 2-6 % smaller than libFLAC's level
    // 5 in 0.74 of its time, where plain level 5 is a little larger
    // (docs/developing.md).
    AVDictionary* options = nullptr;
    if (flac) av_dict_set(&options, "max_prediction_order", "12", 0);
    const int opened = avcodec_open2(codec, encoder, &options);
    // Freed before Check, which may throw.
    av_dict_free(&options);
    Check(opened, "the encoder");
    if (!(stream = avformat_new_stream(container, nullptr))) throw std::bad_alloc();
    // Only a proposal: writing the header may change the stream's time base, which is why Encode
    // rescales each packet.
    stream->time_base = codec->time_base;
    Check(avcodec_parameters_from_context(stream->codecpar, codec), "the encoder");
    Check(avformat_write_header(container, nullptr), "the header");
    if (!(frame = av_frame_alloc()) || !(packet = av_packet_alloc())) throw std::bad_alloc();
    const bool any = encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    // An encoder with a fixed frame size must get exactly that many samples in each frame but the
    // last. Where any size will do, 4096 is used.
    frame->nb_samples = codec->frame_size > 0 && !any ? codec->frame_size : 4096;
    frame->format = codec->sample_fmt;
    Check(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout), "the encoder");
    // Allocates by the sample count, format and layout set just above, so it has to come after
    // them.
    Check(av_frame_get_buffer(frame, 0), "the encoder");
  }

  // Hands the frames held (or, with none, the end) to the encoder and
  // writes the packets it gives back.
  void Encode(bool end) {
    if (filled > 0) {
      const int size = frame->nb_samples;
      // A last, short frame is sent with its true length: 100 samples in a frame of 1024 go out as
      // 100. The full size is put back before Check can throw, as Take uses it as the frame's
      // capacity.
      frame->nb_samples = filled;
      frame->pts = pts;
      pts += filled;
      const int sent = avcodec_send_frame(codec, frame);
      frame->nb_samples = size;
      filled = 0;
      Check(sent, "the encoder");
    }
    // A null frame marks the end, after which the encoder gives out the packets it has held back.
    if (end) Check(avcodec_send_frame(codec, nullptr), "the encoder");
    for (;;) {
      const int got = avcodec_receive_packet(codec, packet);
      // EAGAIN means that the encoder wants more input, EOF that it is drained; neither is an
      // error.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      Check(got, "the encoder");
      packet->stream_index = stream->index;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      // Takes over the packet's data and leaves `packet` blank for the next round.
      Check(av_interleaved_write_frame(container, packet), "the container");
    }
  }

  // Frames into the planar frame, `store(plane, at, sample)` writing each.
  template <typename Sample, typename Store>
  void Take(const Sample* frames, std::size_t count, Store store) {
    if (!container) Open();
    const bool planar = av_sample_fmt_is_planar(codec->sample_fmt);
    const auto width = static_cast<std::size_t>(channels);
    while (count > 0) {
      // The encoder may still refer to the buffer of the last frame sent; this gives the frame a
      // fresh one in that case. It is needed only at the start of a frame, since nothing is sent
      // while one is filling.
      if (filled == 0) Check(av_frame_make_writable(frame), "the encoder");
      const int n = static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(frame->nb_samples - filled)));
      if (planar) {
        for (int c = 0; c < channels; ++c)
          for (int i = 0; i < n; ++i)
            store(frame->extended_data[c], filled + i,
                  frames[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(c)]);
      } else {
        const int samples = n * channels;
        // With 10 stereo frames already held, the new samples start at index 20.
        for (int k = 0; k < samples; ++k) store(frame->extended_data[0], filled * channels + k, frames[k]);
      }
      frames += static_cast<std::size_t>(n) * width;
      count -= static_cast<std::size_t>(n);
      filled += n;
      // Sending a full frame at once leaves room for at least one sample on each pass of the loop.
      if (filled == frame->nb_samples) Encode(false);
    }
  }
};

FfmpegEncoder::FfmpegEncoder(int fd, bool seekable, int format, int channels, int rate, const std::string& name)
    : s_(std::make_unique<State>()) {
  SilenceFfmpegLog();
  s_->fd = fd;
  s_->seekable = seekable;
  s_->format = format;
  s_->channels = channels;
  s_->rate = rate;
  s_->name = name;
}

// Defined here, where State is a complete type, as its unique_ptr needs in order to delete it.
FfmpegEncoder::~FfmpegEncoder() = default;

void FfmpegEncoder::SetStrings(const std::vector<std::pair<int, std::string>>& strings,
                               std::vector<std::string>& lostStrings) {
  for (const auto& [id, value] : strings) {
    // An empty value is skipped without being reported as lost; an id that has no FFmpeg key is
    // reported by its name.
    if (value.empty()) continue;
    if (const char* key = FfmpegTagKey(id)) av_dict_set(&s_->strings, key, value.c_str(), 0);
    else lostStrings.push_back(StringName(id));
  }
}

// The result tells whether the setting has any effect: only AAC uses it. A negative value leaves
// the default in force.
bool FfmpegEncoder::SetQuality(double quality) {
  s_->quality = quality;
  return (s_->format & SF_FORMAT_SUBMASK) == kCodecAac;
}

// Left-justified 32-bit words to the encoder's samples:
//   unsigned 8-bit: the top 8 bits, plus 128 (-2147483648..2147483647 to 0..255)
//   signed 16-bit: the top 16 bits
//   signed 32-bit (also 24-bit samples, whose low 8 bits are 0): as they are
void FfmpegEncoder::Write(const std::int32_t* frames, std::size_t count) {
  switch (s_->format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
      return s_->Take(frames, count, [](std::uint8_t* plane, int at, std::int32_t v) {
        plane[at] = static_cast<std::uint8_t>((v >> 24) + 128);
      });
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_PCM_16:
      return s_->Take(frames, count, [](std::uint8_t* plane, int at, std::int32_t v) {
        // The low 16 bits are cut off, not rounded: 65535 becomes 0 and 65536 becomes 1.
        reinterpret_cast<std::int16_t*>(plane)[at] = static_cast<std::int16_t>(v >> 16);
      });
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
      return s_->Take(frames, count,
                      [](std::uint8_t* plane, int at, std::int32_t v) { reinterpret_cast<std::int32_t*>(plane)[at] = v; });
    default:
      throw std::logic_error("integer frames for a float encoder");
  }
}

void FfmpegEncoder::Write(const float* frames, std::size_t count) {
  // Float frames are for AAC and for float WavPack; their values are passed on without clamping.
  if ((s_->format & SF_FORMAT_SUBMASK) != kCodecAac && (s_->format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT)
    throw std::logic_error("float frames for an integer encoder");
  s_->Take(frames, count, [](std::uint8_t* plane, int at, float v) { reinterpret_cast<float*>(plane)[at] = v; });
}

void FfmpegEncoder::Finish() {
  if (!s_->container) s_->Open();  // a file of no frames
  s_->Encode(true);
  // Must follow the draining of the encoder, as the trailer completes the container with what it
  // knows of all packets.
  s_->Check(av_write_trailer(s_->container), "the container's end");
  avio_flush(s_->io);
  // avio_flush returns nothing, so a failure while writing the last buffered bytes shows only in
  // `ioError`.
  if (s_->ioError) throw Failure(s_->name, std::string("cannot write: ") + std::strerror(s_->ioError));
}

}  // namespace enhance
