// What a render keeps of a file besides its samples, and where it reads and
// writes them: containers by extension, tags, standard input and output,
// the mode and links of a file it replaces.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>
#include <chrono>
#include <csignal>

#include "support.h"

namespace enhance_test {
namespace {

namespace fs = std::filesystem;

class Files : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    in_ = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 9000);
    Write(Path("in.wav"), in_);
    // The reference render, in a container written exactly.
    ASSERT_EQ(Enhance({Str("in.wav"), Str("want.wav"), "-q"}).status, 0);
    want_ = Read(Path("want.wav"));
  }
  Sound in_, want_;
};

// Every extension of the table names its container; a lossy one picks its
// codec's samples from a PCM input. Others are refused, naming those that
// work, and leave no file.
TEST_F(Files, ExtensionChoosesTheContainer) {
  const struct {
    const char* ext;
    int format;  // 0: refused
  } cases[] = {
      {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},    {"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},  {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},  {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
      {"snd", SF_FORMAT_AU | SF_FORMAT_PCM_16},     {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
      {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},    {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},     {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
      {"xyz", 0},                                   {"m1a", 0},
      {"sd2", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ext);
    const std::string out = Str(std::string("out.") + k.ext);
    const Result run = Enhance({Str("in.wav"), out, "-q"});
    if (k.format == 0) {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(out + ": no container is written as '." + k.ext + "'"), std::string::npos) << run.err;
      for (const char* listed : {"aiff", "flac", "mp3", "oga", "opus", "wav"})
        EXPECT_NE(run.err.find(listed), std::string::npos) << listed;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound got = Read(out);
    EXPECT_EQ(got.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), k.format);
    EXPECT_EQ(got.Frames(), in_.Frames());
    if (!got.IsFloat()) {
      EXPECT_EQ(got.ints, want_.ints);
    }
    fs::remove(out);
  }
  // With no extension, IN's container; --type names one whatever OUT is called.
  ASSERT_EQ(Enhance({Str("in.wav"), Str("noext"), "-q"}).status, 0);
  EXPECT_EQ(Read(Path("noext")).format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(Enhance({Str("in.wav"), Str("out.wav"), "-q", "--type", "flac"}).status, 0);
  EXPECT_EQ(Read(Path("out.wav")).format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
}

// Lossy outputs are encoded at a high quality unless told otherwise.
TEST_F(Files, QualitySetsTheLossyEncoders) {
  for (const char* ext : {"oga", "mp3", "opus"}) {
    SCOPED_TRACE(ext);
    const std::string out = Str(std::string("out.") + ext);
    ASSERT_EQ(Enhance({Str("in.wav"), out, "-q"}).status, 0);
    const auto high = fs::file_size(out);
    ASSERT_EQ(Enhance({Str("in.wav"), out, "-q", "--quality", "0.2"}).status, 0);
    const auto low = fs::file_size(out);
    EXPECT_GT(high, low * 3 / 2) << high << " against " << low;
  }
  const Result help = Enhance({"--help"});
  EXPECT_NE(help.out.find("--quality"), std::string::npos);
  EXPECT_NE(help.out.find("default 0.9"), std::string::npos) << help.out;
  const Result lossless = Enhance({Str("in.wav"), Str("out.flac"), "--quality", "0.5"});
  EXPECT_EQ(lossless.status, 0);
  EXPECT_NE(lossless.err.find("--quality: applies to lossy outputs only"), std::string::npos) << lossless.err;
}

struct Tag {
  int id;
  const char* value;
};
const Tag kTags[] = {{SF_STR_TITLE, "Night Drive"},   {SF_STR_ARTIST, "The Examples"}, {SF_STR_ALBUM, "Test Pressings"},
                     {SF_STR_DATE, "2024-05-01"},     {SF_STR_COMMENT, "first take"},  {SF_STR_COPYRIGHT, "CC0"},
                     {SF_STR_TRACKNUMBER, "7"},       {SF_STR_GENRE, "Ambient"},       {SF_STR_SOFTWARE, "a sequencer"},
                     {SF_STR_LICENSE, "public domain"}};

// Every string libsndfile holds for a file, by id.
std::map<int, std::string> Strings(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  std::map<int, std::string> strings;
  EXPECT_NE(f, nullptr);
  if (!f) return strings;
  for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id)
    if (const char* s = sf_get_string(f, id)) strings[id] = s;
  sf_close(f);
  return strings;
}

// Where a WAV file keeps the integrated loudness of its broadcast extension:
// 412 bytes into the chunk's data.
std::size_t LoudnessOffset(const std::string& wav) {
  const auto chunk = wav.find("bext");
  EXPECT_NE(chunk, std::string::npos);
  return chunk + 8 + 412;
}
int LoudnessAt(const std::string& wav) {
  const std::size_t at = LoudnessOffset(wav);
  return static_cast<std::int16_t>(static_cast<unsigned char>(wav[at]) | static_cast<unsigned char>(wav[at + 1]) << 8);
}

// Tags survive a render FLAC to FLAC and WAV to WAV, and a WAV's broadcast
// extension too, less the loudness figures that processing makes false.
TEST_F(Files, TagsRoundTrip) {
  for (const char* ext : {"flac", "wav"}) {
    SCOPED_TRACE(ext);
    const std::string inPath = Str(std::string("tagged.") + ext), outPath = Str(std::string("out.") + ext);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = (ext[0] == 'f' ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(inPath.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    for (const Tag& t : kTags) sf_set_string(f, t.id, t.value);
    SF_BROADCAST_INFO bext{};
    if (ext[0] == 'w') {
      std::strcpy(bext.description, "a broadcast take");
      std::strcpy(bext.originator, "a desk");
      bext.version = 2;
      EXPECT_EQ(sf_command(f, SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    }
    std::vector<short> silence(2 * 4800, 100);
    sf_writef_short(f, silence.data(), 4800);
    sf_close(f);
    if (ext[0] == 'w') {
      // Loudness -23 LUFS (in hundredths), where the version 2 extension
      // keeps it.
      std::string bytes = Slurp(inPath);
      ASSERT_EQ(LoudnessAt(bytes), 0);
      bytes[LoudnessOffset(bytes)] = static_cast<char>(-2300 & 0xff);
      bytes[LoudnessOffset(bytes) + 1] = static_cast<char>((-2300 >> 8) & 0xff);
      std::ofstream(inPath, std::ios::binary) << bytes;
      ASSERT_EQ(LoudnessAt(Slurp(inPath)), -2300);
    }
    const std::map<int, std::string> tags = Strings(inPath);
    ASSERT_GE(tags.size(), 8u) << "the fixture holds the tags";

    const Result run = Enhance({inPath, outPath, "--bypass"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Strings(outPath), tags);
    if (ext[0] == 'w') {
      SF_INFO outInfo{};
      SNDFILE* out = sf_open(outPath.c_str(), SFM_READ, &outInfo);
      ASSERT_NE(out, nullptr);
      SF_BROADCAST_INFO kept{};
      EXPECT_EQ(sf_command(out, SFC_GET_BROADCAST_INFO, &kept, sizeof kept), SF_TRUE);
      sf_close(out);
      EXPECT_STREQ(kept.description, "a broadcast take");
      EXPECT_STREQ(kept.originator, "a desk");
      EXPECT_EQ(LoudnessAt(Slurp(outPath)), 0);
    }
  }
}

// A FLAC the tool writes, at each depth FLAC takes, carries in STREAMINFO
// the rate, channels, depth, length and MD5 of its samples: the bytes that
// libFLAC (through libsndfile) writes for the same samples.
TEST_F(Files, FlacStreamInfoHoldsLengthAndChecksum) {
  for (const int subtype : {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}) {
    SCOPED_TRACE(subtype);
    Write(Path("in.flac"), TestSignal(SF_FORMAT_FLAC | subtype, 2, 9000));
    const Result run = Enhance({Str("in.flac"), Str("out.flac"), "-q", "--gain", "-6"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound got = Read(Path("out.flac"));
    ASSERT_EQ(got.format & SF_FORMAT_SUBMASK, subtype);
    Write(Path("ref.flac"), got);
    // "fLaC", the block's header, the block and frame sizes; then 8 bytes
    // of rate, channels, depth and length, and 16 of MD5.
    EXPECT_EQ(Slurp(Path("out.flac")).substr(18, 24), Slurp(Path("ref.flac")).substr(18, 24));
  }
}

// "-" as OUT streams to standard output, here a pipe, in the containers
// written without seeking; libsndfile reads the stream back.
TEST_F(Files, StandardOutputStreams) {
  const struct {
    const char* type;
    int format;
  } cases[] = {{"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
               {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
               {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
               {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
               {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
               {"raw", 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.type);
    const Result run = EnhancePiped({Str("in.wav"), "-", "--type", k.type, "-q"}, "");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(WithoutWarnings(run.err), "");
    if (k.format == 0) {  // headerless: the samples alone, 16-bit little-endian
      ASSERT_EQ(run.out.size(), want_.ints.size() * 2);
      std::size_t differ = 0;
      for (std::size_t i = 0; i < want_.ints.size(); ++i) {
        const auto lo = static_cast<unsigned char>(run.out[2 * i]), hi = static_cast<unsigned char>(run.out[2 * i + 1]);
        differ += static_cast<std::int16_t>(lo | hi << 8) != want_.ints[i];
      }
      EXPECT_EQ(differ, 0u);
      continue;
    }
    const Sound got = ReadBytes(run.out);
    EXPECT_EQ(got.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), k.format);
    if (k.format == (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III)) {
      EXPECT_GE(got.Frames(), in_.Frames());  // no gapless header on a stream
    } else {
      EXPECT_EQ(got.Frames(), in_.Frames());
    }
    if (!got.IsFloat()) {
      EXPECT_EQ(got.ints, want_.ints);
    }
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav", "want.wav"})) << "no file named -";
}

// "-" as IN reads standard input, here a pipe, in any format (FLAC seeks),
// also for a second, measuring pass.
TEST_F(Files, StandardInputIsRead) {
  ASSERT_EQ(Enhance({Str("in.wav"), Str("in.flac"), "-q", "--bypass"}).status, 0);
  const std::string flac = Slurp(Path("in.flac"));
  const Result run = EnhancePiped({"-", Str("out.wav"), "-q"}, flac);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Read(Path("out.wav")).ints, want_.ints);
  EXPECT_EQ(Read(Path("out.wav")).format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

  const Result both = EnhancePiped({"-", "-", "-q", "--headroom"}, flac);
  ASSERT_EQ(both.status, 0) << both.err;
  const Sound got = ReadBytes(both.out);
  EXPECT_EQ(got.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  EXPECT_NEAR(20 * std::log10(PeakOf(got)), -1.0, 0.05);
}

// Writes `bytes` into the FIFO `path` once a reader has opened it (for 10 s
// at most), then closes it.
std::thread FeedFifo(const fs::path& path, const std::string& bytes) {
  return std::thread([path, bytes] {
    int fd = -1;
    for (int i = 0; i < 1000 && fd < 0; ++i) {
      fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(fd, 0) << "no reader opened " << path;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
}

// A FIFO as IN is read once, as standard input is, also by the options
// that measure first; one that no one writes to, and a FIFO as OUT that no
// one reads, are waited for until an interrupt, which stops the wait.
TEST_F(Files, FifosAreReadOnceAndWaitedForInterruptibly) {
  Write(Path("in.flac"), TestSignal(SF_FORMAT_FLAC | SF_FORMAT_PCM_16));  // long enough to have a loudness
  const std::string flac = Slurp(Path("in.flac"));
  ASSERT_EQ(mkfifo(Str("fifo").c_str(), 0600), 0);
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{}, {"--headroom"}, {"--match-loudness"}, {"--headroom", "--match-loudness"}}) {
    std::string shown;
    for (const auto& o : options) shown += o + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> fromFile = {Str("in.flac"), Str("want.flac"), "-q"}, fromFifo = {Str("fifo"), Str("out.flac"), "-q"};
    fromFile.insert(fromFile.end(), options.begin(), options.end());
    fromFifo.insert(fromFifo.end(), options.begin(), options.end());
    ASSERT_EQ(Enhance(fromFile).status, 0);
    std::thread writer = FeedFifo(Path("fifo"), flac);
    const Result run = Enhance(fromFifo);
    writer.join();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read(Path("out.flac")).ints, Read(Path("want.flac")).ints);
    fs::remove(Path("out.flac"));
    for (int signal : {SIGINT, SIGTERM}) {
      EXPECT_EQ(SignalWhen(fromFifo, After(0.3), signal), 130) << "a FIFO with no writer";
      EXPECT_FALSE(fs::exists(Path("out.flac")));
    }
  }
  EXPECT_EQ(SignalWhen({Str("in.wav"), Str("fifo"), "--type", "flac"}, After(0.3), SIGINT), 130) << "no reader";
  // A reader that opens OUT and stops reading: the render fills the pipe
  // and waits, and an interrupt still ends it.
  Write(Path("long.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000 * 10));
  for (int signal : {SIGINT, SIGTERM}) {
    const int stalled = open(Str("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(stalled, 0);
    EXPECT_EQ(SignalWhen({Str("long.wav"), Str("fifo"), "--type", "flac", "-q"}, After(0.5), signal), 130)
        << "a stalled reader";
    close(stalled);
  }
}

// Replacing OUT keeps its permission bits, and a symbolic link OUT is written
// through to its target, which the link keeps naming.
// A --csv or --svg that names a FIFO (or a device: /dev/null) is written to
// as it is; it is not replaced by a file, which would take it from every
// other program.
TEST_F(Files, ReportsIntoAFifoLeaveItAFifo) {
  ASSERT_EQ(mkfifo(Str("fifo").c_str(), 0600), 0);
  // Opened first, without waiting, so that the tool finds its reader; read
  // as it comes and to the end once the tool has gone, so that a tool that
  // never opens the FIFO fails the test rather than hanging it.
  const int fd = open(Str("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string read;
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        read.append(buffer, static_cast<std::size_t>(n));
      } else if (ended) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  const Result run = Enhance({"response", "--preset", "2", "--csv", Str("fifo")});
  ended = true;
  reader.join();
  close(fd);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_fifo(Path("fifo")));
  EXPECT_EQ(read.rfind("frequency_hz,", 0), 0u) << read.substr(0, 200);
}

TEST_F(Files, ReplacedFileKeepsModeAndLinks) {
  std::ofstream(Path("old.wav")) << "old";
  fs::permissions(Path("old.wav"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(Enhance({Str("in.wav"), Str("old.wav"), "-q"}).status, 0);
  EXPECT_EQ(fs::status(Path("old.wav")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Read(Path("old.wav")).ints, want_.ints);

  fs::create_directory(Path("sub"));
  std::ofstream(Path("sub/target.wav")) << "old";
  fs::create_symlink("sub/target.wav", Path("link.wav"));
  ASSERT_EQ(Enhance({Str("in.wav"), Str("link.wav"), "-q"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(Path("link.wav")));
  EXPECT_EQ(fs::read_symlink(Path("link.wav")), "sub/target.wav");
  EXPECT_EQ(Read(Path("sub/target.wav")).ints, want_.ints);
  std::vector<std::string> inSub;
  for (const auto& e : fs::directory_iterator(Path("sub"))) inSub.push_back(e.path().filename().string());
  EXPECT_EQ(inSub, std::vector<std::string>{"target.wav"}) << "no temporary left beside the target";
}

}  // namespace
}  // namespace enhance_test
