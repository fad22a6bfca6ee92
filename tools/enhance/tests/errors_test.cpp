// Every failure is one line naming the file or option and the reason, a
// non-zero exit, and no file left behind.
#include <algorithm>
#include <chrono>
#include <fstream>

#include "support.h"

namespace enhance_test {
namespace {

namespace fs = std::filesystem;

class Errors : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    Write(Path("in.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 4800));
    Write(Path("short.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 2400));
    for (const auto& [name, rate] : {std::pair{"cd.wav", 44100}, std::pair{"fast.wav", 96000}}) {
      Sound other = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 4800);
      other.rate = rate;
      Write(Path(name), other);
    }
    Sound slow = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 64);
    slow.rate = 16;
    Write(Path("slow.wav"), slow);
    Sound silent = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000);
    std::fill(silent.ints.begin(), silent.ints.end(), 0);
    Write(Path("silent.wav"), silent);
    std::ofstream(Path("notsound.wav")) << "this is not a sound file\n";
    // Headers whose rate no sound has: 0 and 4 GHz in a WAV's format chunk,
    // 0 in a FLAC's stream information.
    for (const auto& [name, rate] : {std::pair{"rate0.wav", 0u}, std::pair{"rate4g.wav", 4000000000u}}) {
      Write(Path(name), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 4800));
      std::string bytes = Slurp(Path(name));
      for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<char>(rate >> (8 * i));
      std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    Write(Path("rate0.flac"), TestSignal(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 4800));
    std::string flac = Slurp(Path("rate0.flac"));
    flac[18] = flac[19] = 0;
    flac[20] = static_cast<char>(flac[20] & 0x0f);
    std::ofstream(Path("rate0.flac"), std::ios::binary) << flac;
    fs::create_directory(Path("sub"));
    fs::create_hard_link(Path("in.wav"), Path("link.wav"));
    std::ofstream(Path("keep.wav")) << "precious";
    Write(Path("float.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 4800));
    fs::create_symlink("nowhere.wav", Path("dangling.wav"));
    fs::create_symlink("in.wav", Path("in-link.wav"));
  }
  // "@name" stands for a file in the test's directory.
  std::vector<std::string> Expand(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    for (const auto& a : args) out.push_back(a.rfind('@', 0) == 0 ? Str(a.substr(1)) : a);
    return out;
  }
};

struct Case {
  std::vector<std::string> args;
  int status;
  std::vector<std::string> says;  // each in the one line, with "@" expanded
};

const Case kCases[] = {
    // Input.
    {{"@missing.wav", "@out.wav"}, 1, {"@missing.wav: cannot read: No such file or directory"}},
    {{"@notsound.wav", "@out.wav"}, 1, {"@notsound.wav: unsupported format"}},
    {{"@sub", "@out.wav"}, 1, {"@sub: cannot read: is a directory"}},
    {{"@rate0.wav", "@out.wav"}, 1, {"@rate0.wav: damaged header: it gives a sample rate of 0 Hz"}},
    {{"@rate4g.wav", "@out.wav"}, 1, {"@rate4g.wav: damaged header: it gives a sample rate of 4000000000 Hz"}},
    {{"@rate0.flac", "@out.wav"}, 1, {"@rate0.flac: damaged header: it gives a sample rate of 0 Hz"}},
    // Output.
    {{"@in.wav", "@in.wav"}, 2, {"@in.wav: is the input file"}},
    {{"@in.wav", "@sub/../in.wav"}, 2, {"@sub/../in.wav: is the input file"}},
    {{"@in.wav", "@link.wav"}, 2, {"@link.wav: is the input file"}},
    {{"@in.wav", "@nodir/out.wav"}, 1, {"@nodir/out.wav: cannot write: No such file or directory"}},
    {{"@in.wav", "@sub"}, 1, {"@sub: is a directory"}},
    {{"@in.wav", "@out.flac", "--format", "float"}, 1, {"@out.flac: unsupported format", "FLAC", "float"}},
    {{"@notsound.wav", "@keep.wav"}, 1, {"@notsound.wav: unsupported format"}},
    {{"@in.wav", "@in-link.wav"}, 2, {"@in-link.wav: is the input file"}},
    {{"@in.wav", "@dangling.wav"}, 1, {"@dangling.wav: is a symbolic link to a file that does not exist"}},
    {{"@float.wav", "@out.voc", "--format", "24"}, 1, {"@out.voc: unsupported format", "--format 16 writes one it can"}},
    {{"@cd.wav", "@out.opus", "--headroom"}, 1,
     {"@out.opus: unsupported format: Opus takes 8000, 12000, 16000, 24000, 48000 Hz, not 44100 Hz", ".oga"}},
    {{"@fast.wav", "@out.mp3"}, 1, {"@out.mp3: unsupported format: MPEG Layer III takes ", "48000 Hz, not 96000 Hz"}},
    {{"@in.wav", "@out.xyz"}, 1, {"@out.xyz: no container is written as '.xyz'", "flac", "wav"}},
    {{"@in.wav", "-"}, 1, {"standard output: WAV", "needs seeking", "flac", "--type"}},
    {{"@in.wav", "/dev/full", "--type", "oga"}, 1, {"/dev/full: cannot write: No space left on device"}},
    {{"@in.wav", "/dev/full", "--type", "flac"}, 1, {"/dev/full: cannot write: No space left on device"}},
    // Options.
    {{"@in.wav"}, 2, {"usage: enhance IN OUT"}},
    {{"@in.wav", "@out.wav", "--block", "0"}, 2, {"--block", "1 to 1024"}},
    {{"@in.wav", "@out.wav", "--block", "1025"}, 2, {"--block", "1 to 1024"}},
    {{"@in.wav", "@out.wav", "--block", "many"}, 2, {"--block"}},
    {{"@in.wav", "@out.wav", "--preset", "5"}, 2, {"--preset", "0 to 4"}},
    {{"@in.wav", "@out.wav", "--preset", "-1"}, 2, {"--preset", "0 to 4"}},
    {{"@in.wav", "@out.wav", "--strength", "0"}, 2, {"--strength", "1 to 1000"}},
    {{"@in.wav", "@out.wav", "--fade-ms", "-1"}, 2, {"--fade-ms", "0 to 60000"}},
    {{"@in.wav", "@out.wav", "--format", "20"}, 2, {"--format"}},
    {{"@in.wav", "@out.wav", "--layout", "diagonal"}, 2, {"--layout"}},
    {{"@in.wav", "@out.wav", "--bypass-at", "-1"}, 2, {"--bypass-at"}},
    {{"@in.wav", "@out.wav", "--bypass-at", "nan"}, 2, {"--bypass-at"}},
    {{"@in.wav", "@out.wav", "--bypass-at"}, 2, {"--bypass-at"}},
    {{"@in.wav", "@out.wav", "--frobnicate"}, 2, {"--frobnicate"}},
    {{"@in.wav", "@out.wav", "--type", "xyz"}, 2, {"--type: no container is written as 'xyz'"}},
    {{"@in.wav", "@out.wav", "--gain", "-200"}, 2, {"--gain"}},
    {{"@in.wav", "@out.wav", "--gain", "nan"}, 2, {"--gain"}},
    {{"@in.wav", "@out.wav", "--gain", "-3", "--headroom", "1"}, 2, {"--headroom", "--gain"}},
    {{"@in.wav", "@out.wav", "--headroom", "-1"}, 2, {"--headroom"}},
    {{"@in.wav", "@out.wav", "--quality", "1.5"}, 2, {"--quality"}},
    {{"@in.wav", "@out.wav", "--match-loudness", "--gain", "-3"}, 2, {"--gain", "--match-loudness"}},
    // Loudness to match.
    {{"@in.wav", "@out.wav", "--match-loudness"}, 1, {"@in.wav: has no integrated loudness to match", "shorter than 0.4 s"}},
    {{"@silent.wav", "@out.wav", "--match-loudness", "--headroom"}, 1, {"@silent.wav: has no integrated loudness", "silent"}},
    {{"@slow.wav", "@out.wav", "--match-loudness"}, 1, {"@slow.wav: 16 Hz; loudness is measured from 8000 Hz up"}},
    // Batches.
    {{"batch", "-o", "@outdir", "-"}, 2, {"-: standard input cannot be part of a batch"}},
    {{"batch", "-o", "@keep.wav", "@in.wav"}, 2, {"@keep.wav: is not a directory"}},
    {{"batch", "@in.wav"}, 2, {"--output-dir is required"}},
    {{"batch", "-o", "@outdir"}, 2, {"FILE is required"}},
    {{"batch", "-o", "@outdir", "@in.wav", "--type", "xyz"}, 2, {"--type: no container is written as 'xyz'"}},
    {{"batch", "-o", "@outdir", "@in.wav", "-j", "0"}, 2, {"--jobs"}},
    {{"batch", "-o", "@outdir", "@in.wav", "--gain", "-1", "--headroom"}, 2, {"--gain", "--headroom"}},
    {{"batch", "-o", "@outdir", "@sub"}, 1, {"no sound files among the files and directories given"}},
    {{"batch", "-q", "-o", "@sub", "@in.wav", "--match-loudness"}, 1, {"@in.wav: has no integrated loudness"}},
    {{"batch", "-q", "-o", "@sub", "@missing.wav"}, 1, {"@missing.wav: cannot read: No such file"}},
    {{"response", "--preset", "7"}, 2, {"--preset"}},
    {{"response", "--svg", "@nodir/r.svg"}, 1, {"@nodir/r.svg: cannot write"}},
    // Analysis.
    {{"analyze"}, 2, {"FILE is required"}},
    {{"analyze", "@missing.wav"}, 1, {"@missing.wav: cannot read: No such file or directory"}},
    {{"analyze", "@notsound.wav"}, 1, {"@notsound.wav: unsupported format"}},
    {{"analyze", "@sub"}, 1, {"@sub: cannot read: is a directory"}},
    {{"analyze", "@rate4g.wav"}, 1, {"@rate4g.wav: damaged header: it gives a sample rate of 4000000000 Hz"}},
    {{"analyze", "@slow.wav"}, 1, {"@slow.wav: 16 Hz; loudness is measured from 8000 Hz up"}},
    {{"analyze", "@in.wav", "--svg", "@nodir/a.svg"}, 1, {"@nodir/a.svg: cannot write"}},
    {{"analyze", "@in.wav", "--csv", "@link.wav"}, 2, {"@link.wav: is the input file"}},
    {{"compare", "@in.wav"}, 2, {"OUT is required"}},
    {{"compare", "@in.wav", "@missing.wav"}, 1, {"@missing.wav: cannot read"}},
    {{"compare", "@in.wav", "@short.wav"}, 1, {"@short.wav: lasts 0.050 s and ", "in.wav 0.100 s; compare takes a recording and its render"}},
    {{"compare", "@in.wav", "@keep.wav", "--svg", "@keep.wav"}, 1, {"@keep.wav: unsupported format"}},
    {{"compare", "@in.wav", "@link.wav", "--svg", "@in.wav"}, 2, {"@in.wav: is the input file"}},
    {{"response", "--rate", "7999"}, 2, {"--rate"}},
};

TEST_F(Errors, EachFailureIsOneLineAnExitStatusAndNoFile) {
  const std::vector<std::string> before = Listing();
  for (const Case& k : kCases) {
    const std::vector<std::string> args = Expand(k.args);
    std::string shown;
    for (const auto& a : k.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Result run = Enhance(args);
    EXPECT_EQ(run.status, k.status) << run.err;
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.rfind("enhance: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    for (const auto& want : Expand(k.says)) EXPECT_NE(run.err.find(want), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Listing(), before) << "a file was left behind or removed";
    EXPECT_TRUE(fs::is_empty(Path("sub")));
  }
  std::ifstream keep(Path("keep.wav"));
  std::string kept((std::istreambuf_iterator<char>(keep)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "precious");
}

// A file that ends before the length its header announces is refused by
// the render and the analysis, in every container, rather than rendered
// into a shorter OUT that looks whole. A WAV header written by a program
// that could not go back to fill in the sizes (ffmpeg to a pipe leaves
// 0xFFFFFFFF) announces nothing and is read to its end. One frame short is
// short. A FLAC the tool wrote itself announces its length too.
TEST_F(Errors, TruncatedInputIsRefused) {
  for (const char* name : {"long.flac", "rendered.flac", "long.wav", "long.rf64", "long.w64", "long.aiff",
                           "streamed.wav", "frameshort.wav"}) {
    SCOPED_TRACE(name);
    const std::string ext = std::string(name).substr(std::string(name).find('.') + 1);
    const int major = ext == "flac" ? SF_FORMAT_FLAC : ext == "rf64" ? SF_FORMAT_RF64 : ext == "w64" ? SF_FORMAT_W64
                    : ext == "aiff" ? SF_FORMAT_AIFF : SF_FORMAT_WAV;
    if (name[0] == 'r') {
      Write(Path("rendered.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 96000));
      ASSERT_EQ(Enhance({Str("rendered.wav"), Str(name), "-q", "--gain", "-6"}).status, 0);
      fs::remove(Path("rendered.wav"));
    } else {
      Write(Path(name), TestSignal(major | SF_FORMAT_PCM_16, 2, 96000));
    }
    const bool streamed = name[0] == 's', frameShort = name[0] == 'f';
    if (frameShort) {
      fs::resize_file(Path(name), fs::file_size(Path(name)) - 4);  // a frame of 16-bit stereo
    } else if (streamed) {
      std::string bytes = Slurp(Path(name));
      for (const char* chunk : {"RIFF", "data"}) bytes.replace(bytes.find(chunk) + 4, 4, "\xff\xff\xff\xff");
      std::ofstream(Path(name), std::ios::binary) << bytes;
    } else {
      fs::resize_file(Path(name), fs::file_size(Path(name)) / 2);
    }
    const std::vector<std::string> before = Listing();
    for (const std::vector<std::string>& args : {std::vector<std::string>{Str(name), Str("out.wav"), "-q"},
                                                 std::vector<std::string>{"analyze", Str(name)}}) {
      const Result run = Enhance(args);
      if (streamed) {
        EXPECT_EQ(run.status, 0) << run.err;
        continue;
      }
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_NE(run.err.find(Str(name) + ": read failed: the file ends after " + (frameShort ? "95999" : "")),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find(" of the 96000 frames it announces"), std::string::npos) << run.err;
      EXPECT_EQ(Listing(), before);
    }
    if (streamed) {
      EXPECT_EQ(Read(Path("out.wav")).Frames(), 96000);
    }
  }
}

// Every path below the test's directory, sorted; directories end in '/'.
std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    paths.push_back(e.path().lexically_relative(dir).string() + (e.is_directory() ? "/" : ""));
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Interrupted (SIGINT, SIGTERM) or killed (SIGKILL) at any point, a render
// of any kind leaves nothing behind but outputs that are complete: no
// temporary file beside OUT, none of its copy of standard input, and OUT
// only when it is whole (and never after an interruption it obeyed).
TEST_F(Errors, InterruptedAtAnyPointLeavesNothing) {
  const std::int64_t frames = 48000 * 8;
  Write(Path("long.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, frames));
  Write(Path("long.flac"), TestSignal(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, frames));
  Sound fast = TestSignal(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 2 * frames);
  fast.rate = 96000;
  Write(Path("fast.flac"), fast);
  fs::create_directories(Path("lib"));
  fs::create_directories(Path("tmp"));
  fs::create_directories(Path("batch"));
  for (const char* name : {"lib/1.wav", "lib/2.wav", "lib/3.wav"}) fs::copy_file(Path("long.wav"), Path(name));
  struct Kind {
    const char* name;
    std::vector<std::string> args;  // "@": a path in the test's directory
    std::string input;              // standard input, from this file
    std::vector<std::string> outputs;  // files that may appear, and only whole
    std::int64_t frames;               // the sound outputs' length
  } kinds[] = {
      {"plain", {"@long.wav", "@out.wav"}, "", {"out.wav"}, frames},
      {"--headroom", {"@long.flac", "@out.flac", "--headroom"}, "", {"out.flac"}, frames},
      {"--match-loudness", {"@long.wav", "@out.flac", "--match-loudness"}, "", {"out.flac"}, frames},
      {"--resample --headroom", {"@fast.flac", "@out.flac", "--resample", "--headroom"}, "", {"out.flac"},
       2 * frames},
      {"standard input", {"-", "@out.wav", "--headroom"}, "long.flac", {"out.wav"}, frames},
      {"batch", {"batch", "-o", "@batch", "@lib", "-j", "2", "--match-loudness"}, "",
       {"batch/1.wav", "batch/2.wav", "batch/3.wav"}, frames},
      {"analyze", {"analyze", "@long.wav", "--csv", "@a.csv", "--svg", "@a.svg"}, "", {"a.csv", "a.svg"}, 0},
  };
  const int signals[] = {SIGINT, SIGTERM, SIGKILL};
  const std::vector<std::string> before = Tree(dir_);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> args;
    for (const auto& a : k.args) args.push_back(a.rfind('@', 0) == 0 ? Str(a.substr(1)) : a);
    // Its length uninterrupted, then signals spread over it and past it.
    const auto started = std::chrono::steady_clock::now();
    const Result whole = k.input.empty() ? Enhance(args) : EnhancePiped(args, Slurp(Path(k.input)));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const Spawned how{k.input.empty() ? "" : Str(k.input), Str("tmp")};
    const double length = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (int point = 0; point <= 12; ++point) {
      const int signal = signals[point % 3];
      SCOPED_TRACE("signal " + std::to_string(signal) + " at " + std::to_string(point) + "/10 of the run");
      for (const std::string& o : k.outputs) fs::remove(Path(o));
      const int status = SignalWhen(args, After(length * point / 10), signal, how);
      // 128 + SIGTERM: it came while the process started, before the
      // handler was set, when nothing is written yet.
      EXPECT_TRUE(status == 0 || status == 130 || status == 128 + SIGTERM || status == 128 + SIGKILL) << status;
      std::vector<std::string> want = before;
      for (const std::string& o : k.outputs) {
        EXPECT_TRUE(status != 0 || fs::exists(Path(o))) << o;
        if (!fs::exists(Path(o))) continue;
        want.push_back(o);
        if (k.frames == 0) continue;
        EXPECT_EQ(Read(Path(o)).Frames(), k.frames) << o;
        if (k.args[0] != "batch") {
          EXPECT_NE(status, 130) << o << " written after the interruption was obeyed";
        }
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(Tree(dir_), want);
    }
    for (const std::string& o : k.outputs) fs::remove(Path(o));
  }
}

}  // namespace
}  // namespace enhance_test
