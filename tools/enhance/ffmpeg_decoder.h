// Sound that libsndfile does not read to its end, or not at all, decoded
// with FFmpeg's libraries: MP3, AAC and ALAC in MP4, WavPack, APE, WMA, TTA,
// Musepack, DSD and the rest of what they decode.
#ifndef ENHANCE_FFMPEG_DECODER_H
#define ENHANCE_FFMPEG_DECODER_H

#include <memory>
#include <string>

#include "decoder.h"

namespace enhance {

// Opens the file at `path`, or when `path` is empty the one open at `fd`
// (read from its start, with reads of its own that leave the descriptor's
// offset alone). The container is recognised by its content. Returns null
// when FFmpeg finds no sound in it that it decodes; throws Failure naming
// `name` when it finds one but cannot decode it.
std::unique_ptr<Decoder> OpenWithFfmpeg(const std::string& path, int fd, const std::string& name);

// Keeps FFmpeg's own log off stderr, where its lines would interleave with
// the tool's; what matters reaches the user through the tool's messages.
void SilenceFfmpegLog();

// FFmpeg's words for one of its error codes.
std::string FfmpegErrorText(int code);

}  // namespace enhance

#endif
