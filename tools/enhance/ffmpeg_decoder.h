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

}  // namespace enhance

#endif
