// Batches through the built executable: what each output holds, where it
// goes, what becomes of files that fail, and of an interrupted batch.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support.h"

namespace enhance_test {
namespace {

namespace fs = std::filesystem;

const int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

class Batch : public TempDir {
 protected:
  // A small library: several containers and sample formats, a rate of no
  // design of its own, a lossy file, a subdirectory, and files that are not
  // sound by their names or are hidden.
  void SetUp() override {
    TempDir::SetUp();
    fs::create_directories(Path("lib/album/disc 2"));
    Write(Path("lib/a.wav"), TestSignal(kWav16));
    Write(Path("lib/album/b.flac"), TestSignal(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 30000));
    Write(Path("lib/album/c.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 40000));
    Write(Path("lib/album/disc 2/d.aiff"), TestSignal(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 25000));
    Sound fast = TestSignal(kWav16, 2, 50000);
    fast.rate = 96000;
    Write(Path("lib/album/disc 2/e.wav"), fast);
    Write(Path("lib/album/f.oga"), TestSignal(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 30000));
    std::ofstream(Path("lib/album/cover.jpg")) << "not sound";
    std::ofstream(Path("lib/.hidden.wav")) << "not sound either";
  }

  // The sound files of the library, below lib/.
  static std::vector<std::string> Library() {
    return {"a.wav", "album/b.flac", "album/c.wav", "album/disc 2/d.aiff", "album/disc 2/e.wav", "album/f.oga"};
  }

  // Every path below `dir`, sorted; directories end in '/'.
  std::vector<std::string> Tree(const std::string& dir) const {
    std::vector<std::string> paths;
    if (!fs::exists(Path(dir))) return paths;
    for (const auto& e : fs::recursive_directory_iterator(Path(dir)))
      paths.push_back(e.path().lexically_relative(Path(dir)).string() + (e.is_directory() ? "/" : ""));
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // The directories and files that the outputs `files` make below a
  // directory.
  static std::vector<std::string> TreeOf(const std::vector<std::string>& files) {
    std::vector<std::string> paths;
    for (const std::string& f : files) {
      paths.push_back(f);
      for (auto slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1))
        paths.push_back(f.substr(0, slash + 1));
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
  }

  Result Run(std::vector<std::string> args) {
    args.insert(args.begin(), "batch");
    return Enhance(args);
  }
};

// Whether libsndfile writes a container the same, byte for byte, from the
// same samples: float WAV and AIFF carry the time of writing (in their PEAK
// chunk), an Ogg stream a random serial number.
bool Reproducible(const Sound& s) {
  const int major = s.format & SF_FORMAT_TYPEMASK;
  return major != SF_FORMAT_OGG && !(s.IsFloat() && (major == SF_FORMAT_WAV || major == SF_FORMAT_AIFF));
}

// Every output, whatever the settings, holds what a single render of its
// file writes: the same format and samples, and the same bytes where the
// container does not stamp them. The table names every file.
TEST_F(Batch, EachOutputIsWhatASingleRenderWrites) {
  const std::vector<std::vector<std::string>> settings = {
      {"-j", "1"},
      {"-j", "3", "--match-loudness", "--headroom", "--resample"},
      {"-j", "8", "--preset", "3", "--strength", "150", "--format", "float", "--layout", "planar", "--type", "wav"},
      {"-j", "2", "--gain", "-6", "--block", "100", "--bypass-at", "0.2", "--type", "flac", "--format", "24"},
      {"-j", "4", "--type", "flac"},  // float and Vorbis files too: 24-bit FLAC
  };
  for (const auto& s : settings) {
    SCOPED_TRACE(s.back());
    fs::remove_all(Path("batch"));
    fs::remove_all(Path("single"));
    std::vector<std::string> args = {"-o", Str("batch"), Str("lib")};
    args.insert(args.end(), s.begin(), s.end());
    const Result run = Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto type = std::find(s.begin(), s.end(), "--type");
    std::vector<std::string> outputs;
    for (const std::string& f : Library()) {
      const std::string out = type == s.end() ? f : f.substr(0, f.rfind('.')) + "." + type[1];
      outputs.push_back(out);
      EXPECT_NE(run.out.find(Str("lib/" + f)), std::string::npos) << run.out;
      fs::create_directories(Path("single/" + out).parent_path());
      std::vector<std::string> one = {Str("lib/" + f), Str("single/" + out), "-q"};
      one.insert(one.end(), s.begin() + 2, s.end());  // all but -j
      const Result single = Enhance(one);
      ASSERT_EQ(single.status, 0) << single.err;
      const Sound want = Read(Path("single/" + out)), got = Read(Path("batch/" + out));
      EXPECT_EQ(got.format, want.format) << out;
      EXPECT_EQ(got.channels, want.channels) << out;
      EXPECT_EQ(got.ints, want.ints) << out;
      EXPECT_TRUE(std::equal(got.floats.begin(), got.floats.end(), want.floats.begin(), want.floats.end(),
                             [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }))
          << out;
      if (Reproducible(want)) {
        EXPECT_EQ(Slurp(Path("batch/" + out)), Slurp(Path("single/" + out))) << out;
      }
    }
    EXPECT_EQ(Tree("batch"), TreeOf(outputs));
  }
}

// Files that cannot be rendered are reported, in the table and on stderr,
// while the others are; the exit status says so, and nothing of the failed
// ones is left. What is left out or could not be read is named by kind in
// every mode, --quiet too.
TEST_F(Batch, FailingFilesAreReportedAndTheOthersRendered) {
  std::ofstream(Path("lib/broken.wav")) << "this is not a sound file\n";
  Write(Path("lib/album/cut.flac"), TestSignal(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 96000));
  fs::resize_file(Path("lib/album/cut.flac"), fs::file_size(Path("lib/album/cut.flac")) / 2);
  // Rendered as any other: a mono file and one of six channels.
  Write(Path("lib/album/mono.wav"), TestSignal(kWav16, 1));
  Write(Path("lib/album/six.wav"), TestSignal(kWav16, 6));
  std::vector<std::string> rendered = Library();
  rendered.insert(rendered.end(), {"album/mono.wav", "album/six.wav"});
  // Found by a search, a FIFO is left out: reading it would wait for ever.
  ASSERT_EQ(mkfifo(Path("lib/album/pipe.wav").c_str(), 0600), 0);
  const std::string kinds[] = {
      "enhance: 1 not sound file left out (by its name): " + Str("lib/album/cover.jpg") + "\n",
      "enhance: 1 file left out, not regular (FIFOs, devices, sockets; given by name, one is read): " +
          Str("lib/album/pipe.wav") + "\n",
      "enhance: 1 .flac file could not be read: " + Str("lib/album/cut.flac") + "\n",
      "enhance: 2 .wav files could not be read: " + Str("lib/broken.wav") + ", " + Str("missing.wav") + "\n"};
  for (const char* jobs : {"1", "4", "quiet"}) {
    SCOPED_TRACE(jobs);
    fs::remove_all(Path("out"));
    const bool quiet = jobs[0] == 'q';
    std::vector<std::string> args = {"-o", Str("out"), Str("lib"), Str("missing.wav"), "-j", quiet ? "2" : jobs};
    if (quiet) args.push_back("-q");
    const Result run = Run(args);
    EXPECT_EQ(run.status, 1) << run.err;
    for (const std::string& k : kinds) EXPECT_NE(run.err.find(k), std::string::npos) << k << run.err;
    if (quiet) continue;
    const std::string failures[] = {Str("lib/broken.wav") + ": unsupported format",
                                    Str("lib/album/cut.flac") + ": read failed",
                                    Str("missing.wav") + ": cannot read: No such file or directory"};
    for (const std::string& f : failures) {
      EXPECT_NE(run.err.find("enhance: " + f), std::string::npos) << f << "\n" << run.err;
      EXPECT_NE(run.out.find("failed: " + f), std::string::npos) << f << "\n" << run.out;
    }
    EXPECT_NE(run.err.find("11 files in "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": 8 rendered, 3 failed"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("; mono: no width"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("; 6 channels: the effect on 1 and 2 (left and right), the others copied"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Tree("out"), TreeOf(rendered));
  }
}

// An interrupted batch stops every render, removes the directories made for
// outputs that were not written, leaves only outputs that are complete and
// counts them all: also one whose render was interrupted after its output
// was in place (giving the --gain that avoids the limiter's ceiling takes
// one more pass over IN). Its table gives a row for each file: the figures
// of those finished.
TEST_F(Batch, InterruptedBatchLeavesNothingPartial) {
  // Long enough, in blocks of one frame, to be caught in the middle.
  fs::create_directories(Path("long/x/y"));
  for (const char* name : {"long/1.wav", "long/x/2.wav", "long/x/y/3.wav"})
    Write(Path(name), TestSignal(kWav16, 2, 48000 * 10));
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    fs::remove_all(Path("out"));
    auto outputs = [&] {
      std::size_t n = 0;
      for (const std::string& p : Tree("out")) n += p.back() != '/' && p.find("/.") == std::string::npos && p[0] != '.';
      return n;
    };
    std::string err, out;
    const Spawned how{"", "", &err, &out};
    EXPECT_EQ(SignalWhen({"batch", "-o", Str("out"), Str("long"), "-j", "2", "--block", "1"},
                         [&] { return outputs() > 0; }, signal, how),
              130);
    for (const std::string& p : Tree("out")) {
      EXPECT_TRUE(p.find("/.") == std::string::npos && p[0] != '.') << "a temporary file is left: " << p;
      if (p.back() == '/') {
        EXPECT_FALSE(fs::is_empty(Path("out/" + p))) << "an empty directory is left: " << p;
      } else {
        EXPECT_EQ(Read(Path("out/" + p)).Frames(), 48000 * 10) << p;
      }
    }
    EXPECT_NE(err.find("interrupted; " + std::to_string(outputs()) + " of 3 files rendered"), std::string::npos)
        << err;
    EXPECT_EQ(out.rfind("file ", 0), 0u) << out;
    std::size_t rows = 0, finished = 0;
    for (std::size_t at = out.find('\n'); at != std::string::npos && at + 1 < out.size(); at = out.find('\n', at + 1)) {
      const std::string row = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
      ++rows;
      finished += row.find(" ok") != std::string::npos || row.find("at the limiter's ceiling") != std::string::npos;
    }
    EXPECT_EQ(rows, 3u) << out;
    EXPECT_EQ(finished, outputs()) << out;
  }
}

// Where outputs go when the files given overlap, reach the output
// directory or lead back up, or already have outputs.
TEST_F(Batch, OutputsAndTheirPlaces) {
  fs::create_directories(Path("other"));
  Write(Path("other/a.wav"), TestSignal(kWav16, 2, 30000));
  fs::create_directory_symlink("..", Path("lib/album/up"));
  // An earlier batch's outputs, inside the library.
  fs::create_directories(Path("lib/old/album"));
  Write(Path("lib/old/a.wav"), TestSignal(kWav16, 2, 30000));
  std::vector<std::string> withOld = Library();
  withOld.push_back("old/a.wav");
  const std::string upNote = "@lib/album/up: left out, a symbolic link to a directory that contains it";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "@": a path in the test's directory
    int status;
    std::vector<std::string> says;  // on stderr
    std::string dir;                // where the outputs are
    std::vector<std::string> tree;  // what is below it afterwards
  } cases[] = {
      {"a link back up", {"-o", "@out", "@lib"}, 0, {upNote}, "out", TreeOf(withOld)},
      {"the output directory inside", {"-o", "@lib/old", "@lib"}, 0, {"@lib/old: left out, it is the output directory", upNote},
       "lib/old", TreeOf(Library())},
      {"the output directory given", {"-o", "@lib", "@lib"}, 2, {"@lib: is the output directory"}, "other", {"a.wav"}},
      {"two files for one output", {"-o", "@out", "@lib/a.wav", "@other"}, 2,
       {"@out/a.wav: would be written from both @lib/a.wav and @other/a.wav"}, "out", {}},
      {"an output is an input", {"-o", "@lib/album", "@lib/a.wav", "@lib/album/b.flac"}, 2,
       {"@lib/album/b.flac: is one of the inputs"}, "lib/album",
       TreeOf({"b.flac", "c.wav", "cover.jpg", "disc 2/d.aiff", "disc 2/e.wav", "f.oga", "up/"})},
      {"a file given twice", {"-o", "@out", "@lib/a.wav", "@other/../lib/a.wav", "@lib/a.wav"}, 0, {}, "out", {"a.wav"}},
      {"another container", {"-o", "@out", "@lib/album/disc 2", "--type", "flac"}, 0, {}, "out", {"d.flac", "e.flac"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(Path("out"));
    auto expand = [&](std::string a) {
      for (auto at = a.find('@'); at != std::string::npos; at = a.find('@', at)) a.replace(at, 1, Str(""));
      return a;
    };
    std::vector<std::string> args;
    for (const auto& a : k.args) args.push_back(expand(a));
    const Result run = Run(args);
    EXPECT_EQ(run.status, k.status) << run.err;
    for (const auto& want : k.says) EXPECT_NE(run.err.find(expand(want)), std::string::npos) << run.err;
    EXPECT_EQ(Tree(k.dir), k.tree);
    if (k.status == 2) {
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(fs::exists(Path("out")));
    }
  }
}

// An output that exists is replaced, or with --skip-existing left alone
// while the others are written: a batch run again after an interruption
// goes on where it stopped.
TEST_F(Batch, ExistingOutputsAreReplacedOrLeftAlone) {
  fs::create_directories(Path("out/album"));
  std::ofstream(Path("out/a.wav")) << "precious";
  const Result skip = Run({"-o", Str("out"), Str("lib"), "--skip-existing"});
  ASSERT_EQ(skip.status, 0) << skip.err;
  EXPECT_EQ(Slurp(Path("out/a.wav")), "precious");
  EXPECT_NE(skip.out.find("left alone: " + Str("out/a.wav") + " exists"), std::string::npos) << skip.out;
  EXPECT_NE(skip.err.find(": 5 rendered, 1 left alone"), std::string::npos) << skip.err;
  EXPECT_EQ(Tree("out"), TreeOf(Library()));
  const Result again = Run({"-o", Str("out"), Str("lib"), "-q"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Read(Path("out/a.wav")).Frames(), TestSignal(kWav16).Frames());
}

// One progress bar for the whole batch on a terminal, none with --quiet;
// with --quiet no table either, and warnings go to stderr.
TEST_F(Batch, OneProgressBarAndTheTable) {
  const std::string bar = TerminalStderr({"batch", "-o", Str("out"), Str("lib"), "-j", "2"});
  EXPECT_NE(bar.find("\r["), std::string::npos) << bar;
  EXPECT_NE(bar.find(" of 6 files"), std::string::npos) << bar;
  EXPECT_NE(bar.find("6 files in "), std::string::npos) << bar;
  const Result quiet = Run({"-o", Str("out"), Str("lib"), "-q"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  // The test signal drives the effect beyond full scale, and one file has
  // a rate of no design of its own.
  EXPECT_NE(quiet.err.find("enhance: warning: " + Str("out/a.wav") + ": "), std::string::npos) << quiet.err;
  EXPECT_NE(quiet.err.find("enhance: warning: " + Str("lib/album/disc 2/e.wav") + ": the effect is designed for"),
            std::string::npos)
      << quiet.err;
  const Result table = Run({"-o", Str("out"), Str("lib")});
  EXPECT_EQ(table.out.rfind("file", 0), 0u) << table.out;
  EXPECT_NE(table.out.find("at the limiter's ceiling; --gain "), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("the effect is designed for 32000, 44100 and 48000 Hz"), std::string::npos) << table.out;
}

// With --headroom the table gives each file's own peak, the trim beside it,
// and the output's peak, which the two make.
TEST_F(Batch, TableGivesTheFilesOwnPeakAndTheTrim) {
  const Result run = Run({"-o", Str("out"), Str("lib/a.wav"), "--headroom", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto header = run.out.substr(0, run.out.find('\n'));
  EXPECT_LT(header.find("peak in"), header.find("trim dB")) << header;
  EXPECT_LT(header.find("trim dB"), header.find("peak out")) << header;
  const auto row = run.out.find(Str("lib/a.wav"));
  ASSERT_NE(row, std::string::npos) << run.out;
  std::istringstream figures(run.out.substr(row + Str("lib/a.wav").size()));
  double peakIn = 0, trim = 0, peakOut = 0;
  figures >> peakIn >> trim >> peakOut;
  EXPECT_NEAR(peakIn, 20 * std::log10(PeakOf(TestSignal(kWav16))), 0.005) << run.out;
  EXPECT_NEAR(peakOut, 20 * std::log10(PeakOf(Read(Path("out/a.wav")))), 0.005) << run.out;
  EXPECT_LT(trim, -1.0) << run.out;
}

// The table's columns line up on a terminal whatever the names hold: wide
// and accented characters take their columns, a tab or a newline is
// written out and stays in its row.
TEST_F(Batch, TableColumnsHoldAnyName) {
  const std::vector<std::string> names = {"plain.wav", "\xc3\xa4\xc3\xb6.wav", "\xe6\x97\xa5\xe6\x9c\xac.wav",
                                          "tab\there.wav", "new\nline.wav"};
  fs::create_directories(Path("names"));
  for (const std::string& n : names) Write(Path("names/" + n), TestSignal(kWav16, 2, 4800));
  const Result run = Run({"-o", Str("out"), Str("names"), "-j", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Columns of UTF-8 text: two for the CJK ideographs here, one for each
  // other character.
  auto columns = [](const std::string& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if ((c & 0xC0) == 0x80) continue;
      n += c == 0xE6 ? 2 : 1;
    }
    return n;
  };
  std::vector<std::string> lines;
  std::istringstream text(run.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), names.size() + 1) << run.out;
  EXPECT_EQ(run.out.find('\t'), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("/tab\\there.wav"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("/new\\nline.wav"), std::string::npos) << run.out;
  // "peak in" ends where each row's first figure ends.
  const std::size_t end = columns(lines[0].substr(0, lines[0].find("peak in") + 7));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const std::size_t figure = l.find_first_of("0123456789", l.find(".wav") + 4);
    ASSERT_NE(figure, std::string::npos) << l;
    EXPECT_EQ(columns(l.substr(0, l.find(' ', figure))), end) << l;
  }
}

}  // namespace
}  // namespace enhance_test
