// The sound files of a render: IN, opened as often as the render needs it,
// and OUT, written whole or not at all.
#ifndef ENHANCE_SOUND_FILE_H
#define ENHANCE_SOUND_FILE_H

#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decoder.h"
#include "ffmpeg_encoder.h"
#include "pending_file.h"
#include "pipe_writer.h"

namespace enhance {

struct SndFileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

// IN: a path, or "-" for standard input. Standard input is copied first into
// a temporary file without a name, so that every format (some of which
// seek) can be read from a pipe, and read again by a measuring pass.
class InputFile {
 public:
  explicit InputFile(const std::string& path);  // throws Failure
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens the sound from its start; throws Failure. The decoder is chosen
  // by the content: libsndfile for what it recognises and reads to the end,
  // FFmpeg's libraries for MPEG audio (whose length libsndfile reads as its
  // estimate of it) and for everything libsndfile does not recognise.
  std::unique_ptr<Decoder> Open() const;
  const std::string& name() const { return name_; }  // for messages
  // A new descriptor of IN's bytes, for reading its tags; -1 if it cannot
  // be had. The caller closes it.
  int Reopen() const;

 private:
  std::string path_, name_;
  int copy_ = -1;  // the copy of standard input
};

// OUT: a regular file is written under a temporary name and renamed into
// place by Commit; standard output ("-") and files that are not regular
// (pipes, devices) are written in order, in a container that needs no
// seeking.
class OutputFile {
 public:
  // Opens OUT for `info`; throws Failure naming OUT.
  OutputFile(const std::string& path, SF_INFO& info);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // libsndfile's handle; null for the containers FFmpeg writes.
  SNDFILE* get() const { return sound_.get(); }
  // Write `count` interleaved frames; throw Failure saying why a write
  // failed.
  void Write(const std::int32_t* frames, sf_count_t count);
  void Write(const float* frames, sf_count_t count);
  // IN's strings and channel map (enhance::SetTags), for OUT whose
  // container FFmpeg's libraries write (the others take them with the rest
  // of IN's tags: Decoder::CopyTagsTo); before the first frame.
  std::vector<std::string> SetTags(const std::vector<std::pair<int, std::string>>& strings,
                                   const std::vector<int>& channelMap, std::vector<std::string>& lostStrings);
  // A lossy encoder's quality (SetQuality below), before the first frame;
  // false if the encoder takes none.
  bool SetQuality(double quality, bool stream);
  // Closes OUT, lets `finish` work on the complete file (a regular one
  // only: for a stream it is not called), and puts OUT in place; throws
  // Failure.
  void Commit(const std::function<void(int fd)>& finish = {});

 private:
  struct Sink;
  // Throws if the last call failed: with the error the system gave, which
  // libsndfile's own report often leaves out.
  void Check(bool failed, int callErrno) const;
  template <typename Sample>
  void WriteFrames(sf_count_t (*write)(SNDFILE*, const Sample*, sf_count_t), const Sample* frames,
                   sf_count_t count);
  std::string path_, name_;
  bool started_ = false;  // frames written
  std::unique_ptr<PendingFile> pending_;
  std::unique_ptr<Sink> sink_;
  int streamFd_ = -1;
  bool ownFd_ = false;
  // A stream whose reader may stall (a pipe, FIFO, socket or terminal) is
  // written through this, so that an interrupt ends a wait for the reader.
  std::unique_ptr<PipeWriter> writer_;
  SndFile sound_;
  std::unique_ptr<FfmpegEncoder> encoder_;  // instead of sound_
};

// After the last read of a file: throws Failure for a read `error`
// (Decoder::Error), and when it ended after `read` frames, before the `exact`
// ones its container states (DecodedInfo::exactFrames; -1: none): a decoder
// that stops short has lost the rest, and a render or figures of what is
// left would pass for the whole file's.
void CheckReadToEnd(const std::string& name, const std::string& error, std::int64_t read, std::int64_t exact);

// Sets a lossy encoder's quality, 0 (smallest) to 1 (best). MP3 on a stream
// is encoded at a constant bit rate: without the header that gives a
// variable rate's length, which a stream cannot go back to write, readers
// misjudge it. Returns false if the encoder takes no quality.
bool SetQuality(SNDFILE* out, double quality, bool stream);

}  // namespace enhance

#endif
