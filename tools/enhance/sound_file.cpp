#include "sound_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "failure.h"
#include "ffmpeg_decoder.h"
#include "ffmpeg_encoder.h"
#include "formats.h"
#include "stream.h"

namespace enhance {

namespace {

// libsndfile keeps the reason for a failed open in globals, which
// sf_strerror(nullptr) reads, and draws an Ogg stream's serial number, when
// it writes the stream's first page, from a generator that all files share.
// Renders on different threads therefore open their files, and start
// writing them, one at a time.
std::mutex& LibraryStateLock() {
  static std::mutex lock;
  return lock;
}

// Why libsndfile could not open a file, with the lock held. A header whose
// rate or channel count is impossible gets its generic "SF_INFO struct
// incomplete"; the log of the open, which ends with the figures it read,
// says which.
Failure CannotOpen(const std::string& name) {
  std::string log(16384, '\0');
  sf_command(nullptr, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  auto last = [&log](const char* key) -> long long {
    const auto at = log.rfind(key);
    return at == std::string::npos ? 1 : std::atoll(log.c_str() + at + std::strlen(key));
  };
  const long long rate = last(" Sample rate :"), channels = last(" Channels    :");
  // A header holds the rate as an unsigned 32-bit number, which libsndfile
  // reads into a signed one.
  if (rate <= 0)
    return Unreadable(name, "damaged header: it gives a sample rate of " +
                             std::to_string(static_cast<std::uint32_t>(rate)) + " Hz");
  if (channels <= 0)
    return Unreadable(name, "damaged header: it gives " + std::to_string(static_cast<std::uint32_t>(channels)) +
                             " channels");
  // A container libsndfile does not recognise is handed to FFmpeg's
  // libraries first (InputFile::Open).
  if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
    return Unreadable(name, "unsupported format: neither libsndfile nor FFmpeg's libraries find sound in it");
  return Unreadable(name, std::string("unsupported format: ") + sf_strerror(nullptr));
}

void ThrowIfUnreadable(const std::string& path) {
  if (access(path.c_str(), R_OK) != 0) throw Unreadable(path, std::string("cannot read: ") + std::strerror(errno));
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw Unreadable(path, "cannot read: is a directory");
}

bool WriteAll(int fd, const char* data, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// libsndfile's reason for the last failure, without its "Error : " prefix.
std::string LibraryReason(SNDFILE* f) {
  std::string text = sf_strerror(f);
  if (text.rfind("Error : ", 0) == 0) text.erase(0, 8);
  return text;
}

// Whether IN can only be read once, and is copied first: standard input,
// and files that are not regular (a FIFO, a character device, a socket),
// whose second open would not give the same sound, or would wait for ever.
bool ReadOnlyOnce(const std::string& path) {
  struct stat st;
  return path == "-" || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) &&
                         !S_ISBLK(st.st_mode));
}

// A temporary file without a name, where the file system allows, so that
// not even SIGKILL leaves it behind; else one unlinked at once.
int CreateCopy(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  const std::string tmp = dir && *dir ? dir : "/tmp";
  int fd = open(tmp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string named = tmp + "/enhance-stdin.XXXXXX";
    fd = mkstemp(named.data());
    if (fd < 0) throw Failure(name, std::string("cannot keep a copy: ") + std::strerror(errno));
    unlink(named.c_str());
  }
  return fd;
}

// Copies everything `from` gives, to its end, into a new temporary file,
// and returns that. Waits in short steps, so that an interrupt stops a pipe
// that never ends, or a FIFO that no one writes to.
int CopyOf(int from, const std::string& name) {
  const int copy = CreateCopy(name);
  char buffer[1 << 16];
  int error = 0;
  auto fail = [&](const std::string& text, int status = kExitFailure) {
    close(copy);
    return Failure(name, text, status);
  };
  for (;;) {
    if (StopRequested()) throw fail("interrupted; nothing written", kExitInterrupted);
    pollfd ready{from, POLLIN, 0};
    const int waiting = poll(&ready, 1, 100);
    if (waiting == 0 || (waiting < 0 && errno == EINTR)) continue;
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) throw fail(std::string("cannot read: ") + std::strerror(errno));
    if (n == 0) break;
    if (!WriteAll(copy, buffer, static_cast<std::size_t>(n), error))
      throw fail(std::string("cannot keep a copy: ") + std::strerror(error));
  }
  if (StopRequested()) throw fail("interrupted; nothing written", kExitInterrupted);
  return copy;
}

// Opens OUT that is not a regular file for writing. A FIFO's open(2) would
// wait for a reader, and no signal ends that wait: it is tried without
// waiting, in short steps, until a reader comes or an interrupt.
int OpenStream(const std::string& path, const std::string& name) {
  for (;;) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // the writes may wait
      return fd;
    }
    if (errno != ENXIO && errno != EINTR) throw Failure(name, std::string("cannot write: ") + std::strerror(errno));
    if (StopRequested()) throw Failure(name, "interrupted; nothing written", kExitInterrupted);
    poll(nullptr, 0, 100);
  }
}

// A broadcast extension with a coding history of any reasonable length.
typedef SF_BROADCAST_INFO_VAR(16384) BroadcastInfo;

// The length an open file's container states exactly, or -1: for WAV, W64,
// RF64 and AIFF the header's, which is more than info.frames when the file
// was cut short and libsndfile reads only what is left (the sizes that
// streaming writers leave in a WAV header they cannot go back to,
// 0xFFFFFFFF and 0x7FFFF000 up, state nothing); for FLAC and CAF
// info.frames, from STREAMINFO and the packet table. Elsewhere (Ogg, ...)
// info.frames is an estimate.
std::int64_t ExactFrames(SNDFILE* f, const SF_INFO& info) {
  if (info.frames == SF_COUNT_MAX) return -1;
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (major == SF_FORMAT_FLAC || major == SF_FORMAT_CAF) return info.frames > 0 ? info.frames : -1;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_W64 && major != SF_FORMAT_RF64 &&
      major != SF_FORMAT_AIFF)
    return -1;
  std::string log(16384, '\0');
  sf_command(f, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  log.resize(std::strlen(log.c_str()));
  // The number after `key` in the log, or -1.
  auto after = [&log](const char* key) -> long long {
    const auto at = log.find(key);
    return at == std::string::npos ? -1 : std::atoll(log.c_str() + at + std::strlen(key));
  };
  long long announced = -1;
  if (const long long ds64 = after("does not match value from 'ds64' chunk of "); ds64 >= 0) {
    announced = ds64;  // RF64
  } else if (const long long comm = after("Frame count read from 'COMM' chunk ("); comm >= 0) {
    announced = comm;  // AIFF
  } else {
    // WAV and W64: the data chunk's size as the header gives it (in W64 with
    // the chunk's own 24 bytes), in frames of uncompressed samples.
    const long long bytes = after("\ndata : ") - (major == SF_FORMAT_W64 ? 24 : 0),
                    align = after("Block Align   : ");
    if ((major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_W64) && bytes > 0 &&
        bytes < 0x7FFFF000LL && align > 0)
      announced = bytes / align;
  }
  return std::max<std::int64_t>(info.frames, announced);
}

std::string ReadError(SNDFILE* f) { return sf_error(f) != SF_ERR_NO_ERROR ? LibraryReason(f) : ""; }

std::pair<int, int> FrontPair(SNDFILE* f, int channels) {
  if (channels < 2) return {0, 0};
  std::vector<int> map(static_cast<std::size_t>(channels));
  if (sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) != SF_TRUE)
    return {0, 1};
  auto find = [&](int a, int b) {
    const auto at = std::find_if(map.begin(), map.end(), [&](int m) { return m == a || m == b; });
    return at == map.end() ? -1 : static_cast<int>(at - map.begin());
  };
  const int left = find(SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_FRONT_LEFT),
            right = find(SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_FRONT_RIGHT);
  if (left < 0 || right < 0) return {0, 1};
  return {left, right};
}

std::vector<std::pair<int, std::string>> StringsOf(SNDFILE* in) {
  std::vector<std::pair<int, std::string>> strings;
  for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id)
    if (const char* value = sf_get_string(in, id)) strings.emplace_back(id, value);
  return strings;
}

// The channel map of a file of more than two channels; empty for none.
std::vector<int> ChannelMapOf(SNDFILE* in) {
  SF_INFO info{};
  sf_command(in, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
  std::vector<int> map(static_cast<std::size_t>(std::max(info.channels, 1)));
  if (info.channels <= 2 ||
      sf_command(in, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) != SF_TRUE)
    map.clear();
  return map;
}

std::vector<std::string> CopyTags(SNDFILE* in, SNDFILE* out, std::vector<std::string>& lostStrings) {
  std::vector<std::string> notes = SetTags(out, StringsOf(in), ChannelMapOf(in), lostStrings);
  auto bext = std::make_unique<BroadcastInfo>();
  if (sf_command(in, SFC_GET_BROADCAST_INFO, bext.get(), sizeof *bext) == SF_TRUE) {
    const bool loudness = bext->loudness_value || bext->loudness_range || bext->max_true_peak_level ||
                          bext->max_momentary_loudness || bext->max_shortterm_loudness;
    bext->loudness_value = bext->loudness_range = bext->max_true_peak_level = 0;
    bext->max_momentary_loudness = bext->max_shortterm_loudness = 0;
    // libsndfile takes the extension at its exact size.
    bext->coding_history_size = std::min<std::uint32_t>(bext->coding_history_size, sizeof bext->coding_history);
    const int size = static_cast<int>(offsetof(BroadcastInfo, coding_history) + bext->coding_history_size);
    if (sf_command(out, SFC_SET_BROADCAST_INFO, bext.get(), size) != SF_TRUE)
      notes.push_back("OUT's container keeps no broadcast extension (bext)");
    else if (loudness)
      notes.push_back("the loudness figures of the broadcast extension are dropped: the effect changes the loudness");
  }
  return notes;
}


// libsndfile's decoding of a file it recognises.
class SndFileDecoder : public Decoder {
 public:
  SndFileDecoder(SndFile file, const SF_INFO& sf) : file_(std::move(file)) {
    info_.rate = sf.samplerate;
    info_.channels = sf.channels;
    info_.format = sf.format;
    info_.frames = sf.frames;
    info_.exactFrames = ExactFrames(file_.get(), sf);
    info_.front = FrontPair(file_.get(), sf.channels);
  }
  std::size_t ReadInts(std::int32_t* frames, std::size_t count) override {
    return Got(sf_readf_int(file_.get(), frames, static_cast<sf_count_t>(count)), count);
  }
  std::size_t ReadFloats(float* frames, std::size_t count) override {
    return Got(sf_readf_float(file_.get(), frames, static_cast<sf_count_t>(count)), count);
  }
  std::size_t ReadDoubles(double* frames, std::size_t count) override {
    return Got(sf_readf_double(file_.get(), frames, static_cast<sf_count_t>(count)), count);
  }
  std::string Error() const override { return error_; }
  std::vector<std::pair<int, std::string>> Strings() const override { return StringsOf(file_.get()); }
  std::vector<int> ChannelMap() const override { return ChannelMapOf(file_.get()); }
  std::vector<std::string> CopyTagsTo(SNDFILE* out, std::vector<std::string>& lostStrings) const override {
    return CopyTags(file_.get(), out, lostStrings);
  }

 private:
  // The reason for a short read is kept: the next read clears libsndfile's.
  std::size_t Got(sf_count_t n, std::size_t asked) {
    if (n < static_cast<sf_count_t>(asked) && error_.empty()) error_ = ReadError(file_.get());
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  SndFile file_;
  std::string error_;
};

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path), name_(path == "-" ? "standard input" : path) {
  if (!ReadOnlyOnce(path)) return;
  int from = STDIN_FILENO;
  // Opened without waiting: a FIFO's open(2) would wait for a writer, and no
  // signal ends that wait. The copy's reads wait in short steps instead.
  if (path != "-" && (from = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    ThrowIfUnreadable(path);
    throw Unreadable(path, std::string("cannot read: ") + std::strerror(errno));
  }
  try {
    copy_ = CopyOf(from, name_);
  } catch (...) {
    if (from != STDIN_FILENO) close(from);
    throw;
  }
  if (from != STDIN_FILENO) close(from);
}

int InputFile::Reopen() const {
  if (copy_ >= 0) return fcntl(copy_, F_DUPFD_CLOEXEC, 0);
  return open(path_.c_str(), O_RDONLY | O_CLOEXEC);
}

InputFile::~InputFile() {
  if (copy_ >= 0) close(copy_);
}

std::unique_ptr<Decoder> InputFile::Open() const {
  SF_INFO info{};
  SndFile f;
  std::optional<Failure> refused;
  {
    const std::lock_guard<std::mutex> hold(LibraryStateLock());
    if (copy_ >= 0 && lseek(copy_, 0, SEEK_SET) != 0)
      throw Failure(name_, std::string("cannot read: ") + std::strerror(errno));
    // libsndfile is given a descriptor of its own: it closes the one it is
    // given when it cannot open the file, whatever it is told.
    const int own = copy_ < 0 ? -1 : fcntl(copy_, F_DUPFD_CLOEXEC, 0);
    if (copy_ >= 0 && own < 0) throw Failure(name_, std::string("cannot read: ") + std::strerror(errno));
    f.reset(copy_ < 0 ? sf_open(path_.c_str(), SFM_READ, &info) : sf_open_fd(own, SFM_READ, &info, SF_TRUE));
    if (f && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG)
      return std::make_unique<SndFileDecoder>(std::move(f), info);
    if (!f) {
      if (copy_ < 0) ThrowIfUnreadable(path_);
      // A container libsndfile knows but finds damaged is refused with its
      // reason; only one it does not know is handed on.
      refused = CannotOpen(name_);
      if (sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT) throw *refused;
    }
  }
  if (auto decoder = OpenWithFfmpeg(copy_ < 0 ? path_ : "", copy_, name_)) return decoder;
  if (refused) throw *refused;
  return std::make_unique<SndFileDecoder>(std::move(f), info);  // MPEG audio that FFmpeg does not take
}

// libsndfile's virtual I/O over the temporary file's descriptor. It keeps the
// error of the first write that fails: libsndfile's own report of it is
// often a generic one.
struct OutputFile::Sink {
  int fd;
  int error = 0;

  static sf_count_t Length(void* self) {
    struct stat st;
    return fstat(static_cast<Sink*>(self)->fd, &st) == 0 ? st.st_size : -1;
  }
  static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
    return lseek(static_cast<Sink*>(self)->fd, offset, whence);
  }
  static sf_count_t Read(void* data, sf_count_t count, void* self) {
    ssize_t n;
    do n = read(static_cast<Sink*>(self)->fd, data, static_cast<std::size_t>(count));
    while (n < 0 && errno == EINTR);
    return n;
  }
  static sf_count_t Write(const void* data, sf_count_t count, void* self) {
    Sink* s = static_cast<Sink*>(self);
    int error = 0;
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(count)) {
      const ssize_t n = write(s->fd, p + done, static_cast<std::size_t>(count) - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (error && !s->error) s->error = error;
    return static_cast<sf_count_t>(done);
  }
  static sf_count_t Tell(void* self) { return lseek(static_cast<Sink*>(self)->fd, 0, SEEK_CUR); }
};

OutputFile::OutputFile(const std::string& path, SF_INFO& info)
    : path_(path), name_(path == "-" ? "standard output" : path) {
  const bool stream = IsStreamPath(path);
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const bool ffmpeg = WrittenByFfmpeg(info.format, info.channels, info.samplerate);
  if (ffmpeg && stream && !Streams(major))
    throw Failure(name_, "cannot write: " + FormatName(major) + " needs seeking");
  if (stream) {
    streamFd_ = path == "-" ? STDOUT_FILENO : OpenStream(path, name_);  // may wait for a reader
    ownFd_ = path != "-";
    struct stat st;
    if (fstat(streamFd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)))
      writer_ = std::make_unique<PipeWriter>(streamFd_);
  } else {
    pending_ = std::make_unique<PendingFile>(path);
  }
  const int fd = stream ? writer_ ? writer_->fd() : streamFd_ : pending_->fd();
  if (ffmpeg) {
    encoder_ = std::make_unique<FfmpegEncoder>(fd, !stream, info.format, info.channels, info.samplerate, name_);
    return;
  }
  const std::lock_guard<std::mutex> hold(LibraryStateLock());
  if (stream) {
    errno = 0;
    sound_.reset(sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE));
  } else {
    sink_ = std::make_unique<Sink>(Sink{fd});
    SF_VIRTUAL_IO io{Sink::Length, Sink::Seek, Sink::Read, Sink::Write, Sink::Tell};
    sound_.reset(sf_open_virtual(&io, SFM_WRITE, &info, sink_.get()));
  }
  Check(!sound_, errno);
  // Nothing that libsndfile converts itself may wrap around.
  sf_command(sound_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

OutputFile::~OutputFile() {
  encoder_.reset();
  std::unique_lock<std::mutex> hold(LibraryStateLock(), std::defer_lock);
  if (sound_ && !started_) hold.lock();
  sound_.reset();
  if (hold.owns_lock()) hold.unlock();
  writer_.reset();
  if (ownFd_) close(streamFd_);
}

void OutputFile::Check(bool failed, int callErrno) const {
  // A stream is written straight to its descriptor: the error of the
  // failing write(2) is still in errno.
  const int error = sink_ ? sink_->error : writer_ && writer_->error() ? writer_->error() : failed ? callErrno : 0;
  if (error) throw Failure(name_, std::string("cannot write: ") + std::strerror(error));
  if (failed) throw Failure(name_, "cannot write: " + LibraryReason(sound_ ? sound_.get() : nullptr));
}

template <typename Sample>
void OutputFile::WriteFrames(sf_count_t (*write)(SNDFILE*, const Sample*, sf_count_t), const Sample* frames,
                             sf_count_t count) {
  // The first write also writes the headers that libsndfile held back.
  std::unique_lock<std::mutex> hold(LibraryStateLock(), std::defer_lock);
  if (!started_) hold.lock();
  started_ = true;
  errno = 0;
  const bool failed = write(sound_.get(), frames, count) != count || sf_error(sound_.get()) != 0;
  Check(failed, errno);
}

void OutputFile::Write(const std::int32_t* frames, sf_count_t count) {
  if (encoder_) encoder_->Write(frames, static_cast<std::size_t>(count));
  else WriteFrames(sf_writef_int, frames, count);
}

void OutputFile::Write(const float* frames, sf_count_t count) {
  if (encoder_) encoder_->Write(frames, static_cast<std::size_t>(count));
  else WriteFrames(sf_writef_float, frames, count);
}

bool OutputFile::SetQuality(double quality, bool stream) {
  return encoder_ ? encoder_->SetQuality(quality) : enhance::SetQuality(sound_.get(), quality, stream);
}

std::vector<std::string> OutputFile::SetTags(const std::vector<std::pair<int, std::string>>& strings,
                                             const std::vector<int>& channelMap, std::vector<std::string>& lostStrings) {
  if (!encoder_) return enhance::SetTags(sound_.get(), strings, channelMap, lostStrings);
  encoder_->SetStrings(strings, lostStrings);
  // FFmpeg's encoders here take the default order for the channel count.
  if (!channelMap.empty()) return {"OUT's container keeps no channel map"};
  return {};
}

void OutputFile::Commit(const std::function<void(int fd)>& finish) {
  if (encoder_) {
    encoder_->Finish();
  } else {
    // libsndfile writes what it held back (headers, the last pages) on
    // closing, and may not say when that fails.
    std::unique_lock<std::mutex> hold(LibraryStateLock(), std::defer_lock);
    if (!started_) hold.lock();
    errno = 0;
    const int closed = sf_close(sound_.release());
    if (hold.owns_lock()) hold.unlock();
    Check(closed != 0, errno);
  }
  if (writer_) {
    const int handed = writer_->Finish();
    if (handed == EINTR) throw Failure(name_, "interrupted", kExitInterrupted);
    Check(handed != 0, handed);
  }
  if (!pending_) return;
  if (finish) finish(pending_->fd());
  pending_->Commit();
}

void CheckReadToEnd(const std::string& name, const std::string& error, std::int64_t read, std::int64_t exact) {
  if (exact > 0 && read < exact)
    throw Unreadable(name, "read failed: the file ends after " + std::to_string(read) + " of the " +
                            std::to_string(exact) + " frames it announces" +
                            (error.empty() ? "" : " (" + error + ")"));
  if (!error.empty()) throw Unreadable(name, "read failed: " + error);
}

bool SetQuality(SNDFILE* out, double quality, bool stream) {
  SF_INFO info{};
  sf_command(out, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
  if (stream && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    int mode = SF_BITRATE_MODE_CONSTANT;
    sf_command(out, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
  }
  // libsndfile's compression level runs the other way: 0 is the best.
  double level = 1.0 - quality;
  return sf_command(out, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) == SF_TRUE;
}

}  // namespace enhance
