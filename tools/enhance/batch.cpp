#include "batch.h"

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "formats.h"
#include "interrupt.h"
#include "render.h"
#include "stream.h"
#include "text_columns.h"

namespace enhance {

namespace {

struct FileId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// One file of the batch, and what became of it.
struct Job {
  std::string in;   // an argument, or a path below a directory argument
  std::string out;  // DIR joined with the output's path below it
  std::optional<FileId> id;  // IN's, when it exists
  std::uint64_t weight = 1;  // IN's size: its part of the progress bar
  // Written by the one worker that takes the job, read after all are done.
  std::string failure;
  bool skipped = false, interrupted = false;
  bool unreadable = false;  // IN could not be read as sound
  std::optional<RenderReport> report;
  std::vector<std::string> warnings;
  std::atomic<double> share{0.0};  // of its work done, read by the bar
};

// The batch's files and their outputs, all found before anything is
// rendered.
class Plan {
 public:
  // `type`: --type, whose container's extension the outputs take.
  Plan(const std::string& dir, const std::string& type)
      : dir_(dir), extension_(type.empty() ? "" : ChooseContainer("", type, 0).extension), outDir_(IdOf(dir)) {}

  void Add(const std::string& arg) {
    if (arg == "-") throw Failure("-", "standard input cannot be part of a batch (enhance - OUT renders it)", kExitUsage);
    struct stat st;
    if (stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const FileId id{st.st_dev, st.st_ino};
      if (outDir_ && id == *outDir_)
        throw Failure(arg, "is the output directory; its files would be replaced by their renders", kExitUsage);
      std::vector<FileId> above = {id};
      Walk(arg, "", above);
    } else {
      AddFile(arg, BaseName(arg));  // one that cannot be read fails in its turn
    }
  }

  // Drops a file found twice for one output; refuses two files for one
  // output, and an output that is one of the inputs.
  void Check() {
    std::set<FileId> inputs;
    for (const auto& j : jobs)
      if (j->id) inputs.insert(*j->id);
    std::map<std::string, const Job*> byOut;
    std::vector<std::unique_ptr<Job>> kept;
    for (auto& j : jobs) {
      if (j->failure.empty()) {
        const auto [at, fresh] = byOut.emplace(j->out, j.get());
        if (!fresh) {
          const Job& first = *at->second;
          if (first.id && j->id && *first.id == *j->id) continue;
          throw Failure(j->out, "would be written from both " + first.in + " and " + j->in +
                                    "; render them in separate batches", kExitUsage);
        }
        const auto outId = IdOf(j->out);
        if (outId && inputs.count(*outId))
          throw Failure(j->out, "is one of the inputs; choose another -o", kExitUsage);
      }
      kept.push_back(std::move(j));
    }
    jobs = std::move(kept);
  }

  std::vector<std::unique_ptr<Job>> jobs;
  std::vector<std::string> notes;       // directories left out
  std::vector<std::string> otherFiles;  // left out: not sound files by their names
  std::vector<std::string> notRegular;  // left out: FIFOs, devices, sockets

 private:
  Job& AddFile(const std::string& in, const std::string& below) {
    auto job = std::make_unique<Job>();
    job->in = in;
    job->out = Join(dir_, extension_.empty() ? below : WithExtension(below, extension_));
    struct stat st;
    if (stat(in.c_str(), &st) == 0) {
      job->id = FileId{st.st_dev, st.st_ino};
      job->weight = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(st.st_size));
    }
    jobs.push_back(std::move(job));
    return *jobs.back();
  }

  // `dir`'s entries in name order; `above` holds it and the directories
  // that contain it, so that a link back to one of them is not followed.
  void Walk(const std::string& dir, const std::string& below, std::vector<FileId>& above) {
    if (StopRequested()) throw Failure(dir, "interrupted; nothing written", kExitInterrupted);
    DIR* d = opendir(dir.c_str());
    if (!d) {
      const std::string reason = std::strerror(errno);
      Job& job = AddFile(dir, below);
      job.failure = dir + ": cannot read: " + reason;
      job.share = 1.0;
      return;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = Join(dir, name), rel = Join(below, name);
      struct stat st;
      const bool found = stat(path.c_str(), &st) == 0;
      if (found && S_ISDIR(st.st_mode)) {
        const FileId id{st.st_dev, st.st_ino};
        if (outDir_ && id == *outDir_) {
          notes.push_back(path + ": left out, it is the output directory");
        } else if (std::find(above.begin(), above.end(), id) != above.end()) {
          notes.push_back(path + ": left out, a symbolic link to a directory that contains it");
        } else {
          above.push_back(id);
          Walk(path, rel, above);
          above.pop_back();
        }
      } else if (found && !S_ISREG(st.st_mode)) {
        // A FIFO would wait for a writer for ever; a device never ends.
        notRegular.push_back(path);
      } else if (NamesSoundFile(name)) {
        AddFile(path, rel);  // also a link to nowhere: its render says so
      } else {
        otherFiles.push_back(path);
      }
    }
  }

  std::string dir_, extension_;
  std::optional<FileId> outDir_;
};

// The files' renders, on `threads` workers that each take the next file
// (the largest first, so that the last to finish are short), with one
// progress bar for the whole batch.
class Batch {
 public:
  Batch(std::vector<Job*> jobs, const RenderOptions& base, int threads, bool skipExisting, bool quiet)
      : order_(std::move(jobs)), base_(base), threads_(threads), skipExisting_(skipExisting), quiet_(quiet),
        bar_(!quiet && isatty(STDERR_FILENO)) {
    std::stable_sort(order_.begin(), order_.end(), [](const Job* a, const Job* b) { return a->weight > b->weight; });
  }

  void Run() {
    std::vector<std::thread> workers;
    // Counted before any worker starts, from a local: a worker that finds
    // the batch stopped leaves at once and counts itself out, and reading
    // running_ here would then start fewer workers than were counted in,
    // and the wait below would never end.
    const int count = std::min<int>(threads_, static_cast<int>(order_.size()));
    running_ = count;
    for (int t = 0; t < count; ++t) workers.emplace_back([this] { Work(); });
    {
      // Drawn at once, then as files finish and every 200 ms.
      std::unique_lock<std::mutex> hold(lock_);
      while (running_ > 0) {
        if (bar_) DrawBar();
        finishedOne_.wait_for(hold, std::chrono::milliseconds(200));
      }
      if (bar_ && shown_ >= 0) std::fprintf(stderr, "\r%*s\r", kBarColumns, "");
    }
    for (auto& w : workers) w.join();
    // Directories made for outputs that were not written.
    for (auto d = made_.rbegin(); d != made_.rend(); ++d) rmdir(d->c_str());
  }

  // What the file's render was given.
  RenderOptions OptionsOf(const Job& job) const {
    RenderOptions o = base_;
    o.in = job.in;
    o.out = job.out;
    return o;
  }

 private:
  static constexpr int kBarColumns = 72;

  void Work() {
    for (;;) {
      const std::size_t i = next_.fetch_add(1);
      if (i >= order_.size() || StopRequested()) break;
      if (order_[i]->failure.empty()) RenderOne(*order_[i]);
      Finished(*order_[i]);
    }
    std::lock_guard<std::mutex> hold(lock_);
    --running_;
    finishedOne_.notify_one();
  }

  void RenderOne(Job& job) {
    struct stat st;
    if (skipExisting_ && lstat(job.out.c_str(), &st) == 0) {
      job.skipped = true;
      return;
    }
    RenderOptions o = base_;
    o.in = job.in;
    o.out = job.out;
    o.warnings = &job.warnings;
    o.progressed = [&job](double share) { job.share.store(share, std::memory_order_relaxed); };
    try {
      MakeDirectoriesFor(job.out);
      job.report = Render(o);
    } catch (const Failure& f) {
      job.interrupted = f.status == kExitInterrupted;
      job.unreadable = f.unreadable;
      job.failure = f.what();
    } catch (const std::exception& e) {
      job.failure = job.in + ": " + e.what();
    }
  }

  // Creates the directories above `path` that are missing, and remembers
  // them, so that any left empty can be removed at the end.
  void MakeDirectoriesFor(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string dir = path.substr(0, slash);
      if (mkdir(dir.c_str(), 0777) == 0) made_.push_back(dir);
      else if (errno != EEXIST) throw Failure(dir, std::string("cannot create the directory: ") + std::strerror(errno));
    }
  }

  // Failures on stderr as they happen; with --quiet warnings too, since no
  // table will show them.
  void Finished(Job& job) {
    job.share.store(1.0, std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(lock_);
    ++finished_;
    finishedOne_.notify_one();
    if (job.interrupted) return;
    std::vector<std::string> lines;
    if (!job.failure.empty()) lines.push_back("enhance: " + job.failure);
    if (quiet_ && job.report) {
      for (const std::string& w : job.warnings) lines.push_back("enhance: warning: " + w);
      for (const std::string& w : {ClipWarning(OptionsOf(job), *job.report), ImageWarning(OptionsOf(job), *job.report)})
        if (!w.empty()) lines.push_back("enhance: warning: " + w);
    }
    if (lines.empty()) return;
    if (bar_ && shown_ >= 0) std::fprintf(stderr, "\r%*s\r", kBarColumns, "");
    shown_ = -1;
    for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
  }

  // Called with lock_ held.
  void DrawBar() {
    double done = 0.0, total = 0.0;
    for (const Job* j : order_) {
      total += static_cast<double>(j->weight);
      done += static_cast<double>(j->weight) * j->share.load(std::memory_order_relaxed);
    }
    const int percent = static_cast<int>(100.0 * done / total);
    if (percent == shown_ && finished_ == shownFiles_) return;
    shown_ = percent;
    shownFiles_ = finished_;
    const int width = 40, filled = percent * width / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %zu of %zu files", filled, "########################################",
                 width - filled, "", percent, finished_, order_.size());
    std::fflush(stderr);
  }

  std::vector<Job*> order_;
  const RenderOptions& base_;
  int threads_;
  bool skipExisting_, quiet_, bar_;
  std::atomic<std::size_t> next_{0};
  // lock_ guards what follows, and stderr while workers run.
  std::mutex lock_;
  std::condition_variable finishedOne_;
  int running_ = 0;
  std::size_t finished_ = 0;
  int shown_ = -1;  // the percentage on the bar; -1 when none is drawn
  std::size_t shownFiles_ = 0;
  std::vector<std::string> made_;
};

}  // namespace

int AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

std::string Dbfs(double level) {
  if (!(level > 0.0)) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%+.2f", 20.0 * std::log10(level));
  return text;
}

std::string Fixed(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.2f", x);
  return text;
}

// A warning without the file name it starts with, which its row gives.
std::string InRow(const std::string& warning, const Job& job) {
  for (const std::string* name : {&job.out, &job.in})
    if (warning.rfind(*name + ": ", 0) == 0) return warning.substr(name->size() + 2);
  return warning;
}

// Three significant figures, without an exponent.
std::string Figure(double x) {
  char text[32];
  std::snprintf(text, sizeof text, x < 10 ? "%.2f" : x < 100 ? "%.1f" : "%.0f", x);
  return text;
}

std::string Duration(double seconds) {
  char text[48];
  if (seconds < 60) std::snprintf(text, sizeof text, "%.1f s", seconds);
  else if (seconds < 3600) std::snprintf(text, sizeof text, "%d min %02d s", int(seconds) / 60, int(seconds) % 60);
  else std::snprintf(text, sizeof text, "%d h %02d min", int(seconds) / 3600, int(seconds) / 60 % 60);
  return text;
}

// Up to three of `names`, and how many more.
std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  const std::size_t shown = std::min<std::size_t>(names.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
  return text;
}

// The files that could not be read as sound, by their extensions, in every
// mode ("2 .m4a files could not be read: a.m4a, b.m4a"); for one alone its
// failure's line says it all.
void PrintUnreadable(const std::vector<Job*>& jobs) {
  if (std::count_if(jobs.begin(), jobs.end(), [](const Job* j) { return j->unreadable && !j->interrupted; }) < 2)
    return;
  std::map<std::string, std::vector<std::string>> byKind;
  for (const Job* j : jobs)
    if (j->unreadable && !j->interrupted) {
      const std::string base = BaseName(j->in);
      const auto dot = base.find_last_of('.');
      byKind[dot == std::string::npos || dot == 0 ? "" : base.substr(dot)].push_back(j->in);
    }
  for (auto& [ext, names] : byKind) {
    std::sort(names.begin(), names.end());
    const std::string kind = ext.empty() ? "file" + std::string(names.size() == 1 ? "" : "s") + " without an extension"
                                         : ext + " file" + (names.size() == 1 ? "" : "s");
    std::fprintf(stderr, "enhance: %zu %s could not be read: %s\n", names.size(), kind.c_str(),
                 Listed(names).c_str());
  }
}

// The table on stdout: one row a file, in the order of the inputs' names.
void PrintTable(const std::vector<const Job*>& jobs, const Batch& batch, const RenderOptions& base) {
  const bool loudness = base.matchLoudness, both = base.matchLoudness && base.headroomDb;
  // IN's own peak, the trim beside it, then the output's peak.
  std::vector<std::vector<std::string>> rows = {{"file", "peak in", "trim dB", "peak out"}};
  if (loudness) rows[0].insert(rows[0].end(), {"LUFS in", "LUFS out"});
  // OUT's correlation and its mono fold-down change (LU), IN's beside.
  const std::size_t image = rows[0].size();
  rows[0].insert(rows[0].end(), {"correlation", "mono LU"});
  rows[0].push_back("result");
  for (const Job* j : jobs) {
    std::vector<std::string> row = {j->in, "", "", ""};
    if (loudness) row.insert(row.end(), {"", ""});
    row.insert(row.end(), {"", ""});
    std::string result;
    if (j->interrupted) {
      result = "interrupted, not written";
    } else if (!j->failure.empty()) {
      result = "failed: " + j->failure;
    } else if (j->skipped) {
      result = "left alone: " + j->out + " exists";
    } else if (j->report) {
      const RenderReport& r = *j->report;
      row[1] = r.stats.nonFinite > 0 ? PeakInText(r.stats) : Dbfs(r.stats.peakIn);
      if (r.gainDb != 0.0 || base.headroomDb || loudness) {
        row[2] = Fixed(r.gainDb);
        if (both) row[2] += r.trimFrom == TrimFrom::Headroom ? " headroom" : " loudness";
      }
      row[3] = Dbfs(r.stats.peakOut);
      if (loudness) {
        row[4] = Fixed(r.inLufs);
        row[5] = Fixed(r.outLufs);
      }
      char figure[64];
      if (!std::isnan(r.outImage.correlation)) {
        std::snprintf(figure, sizeof figure, "%.2f -> %.2f", r.inImage.correlation, r.outImage.correlation);
        row[image] = figure;
      }
      if (!std::isnan(r.outImage.foldDownLu)) {
        std::snprintf(figure, sizeof figure, "%+.1f -> %+.1f", r.inImage.foldDownLu, r.outImage.foldDownLu);
        row[image + 1] = figure;
      }
      std::vector<std::string> warnings = j->warnings;
      if (!r.trimNote.empty()) warnings.push_back(r.trimNote);
      if (base.monoSafe && r.monoSafeStrength > 0 && r.monoSafeStrength != r.askedStrength)
        warnings.push_back("strength " + std::to_string(r.monoSafeStrength) + " % (--mono-safe, for " +
                           std::to_string(r.askedStrength) + " %)");
      for (const std::string& w : {ClipWarning(batch.OptionsOf(*j), r), ImageWarning(batch.OptionsOf(*j), r)})
        if (!w.empty()) warnings.push_back(w);
      for (const std::string& w : warnings) result += (result.empty() ? "" : "; ") + InRow(w, *j);
      const std::string channels = ChannelsText(r);
      if (result.empty()) result = channels.empty() ? "ok" : "ok (" + channels + ")";
      else if (!channels.empty()) result += "; " + channels;
    } else {
      result = "not rendered";
    }
    row.push_back(result);
    for (std::string& cell : row) cell = Escaped(cell);
    rows.push_back(row);
  }
  // Padded by the columns the cells take on a terminal, not their bytes.
  std::vector<std::size_t> width(rows[0].size(), 0);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], DisplayWidth(row[c]));
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      const bool number = c > 0 && c + 1 < row.size();
      const std::string pad(width[c] - DisplayWidth(row[c]), ' ');
      if (c + 1 == row.size()) line += row[c];
      else line += (number ? pad + row[c] : row[c] + pad) + "  ";
    }
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int RunBatch(BatchRequest r) {
  RenderOptions& o = r.render;
  const std::string& dir = r.dir;
  const int threads = r.threads;
  o.notes = false;
  o.progress = false;

  StopOnSignals();
  Plan plan(dir, o.type);
  for (const std::string& f : r.files) plan.Add(f);
  plan.Check();
  if (!r.quiet)
    for (const std::string& note : plan.notes) std::fprintf(stderr, "enhance: %s\n", note.c_str());
  // What is left out is named even with --quiet: a sound file among them
  // would otherwise go missing from the outputs unseen.
  if (!plan.otherFiles.empty())
    std::fprintf(stderr, "enhance: %zu not sound file%s left out (by %s): %s\n", plan.otherFiles.size(),
                 plan.otherFiles.size() == 1 ? "" : "s", plan.otherFiles.size() == 1 ? "its name" : "their names",
                 Listed(plan.otherFiles).c_str());
  if (!plan.notRegular.empty())
    std::fprintf(stderr, "enhance: %zu file%s left out, not regular (FIFOs, devices, sockets; given by name, one "
                         "is read): %s\n",
                 plan.notRegular.size(), plan.notRegular.size() == 1 ? "" : "s", Listed(plan.notRegular).c_str());
  std::vector<Job*> jobs;
  for (auto& j : plan.jobs) jobs.push_back(j.get());
  if (jobs.empty()) throw Failure("batch", "no sound files among the files and directories given");

  const auto started = std::chrono::steady_clock::now();
  Batch batch(jobs, o, threads, r.skipExisting, r.quiet);
  batch.Run();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::size_t rendered = 0, failed = 0, skipped = 0, trimmed = 0;
  double audioSeconds = 0.0;
  for (const Job* j : jobs) {
    if (j->report) {
      ++rendered;
      trimmed += j->report->trimFrom == TrimFrom::PeakSafe;
      audioSeconds += j->report->rate > 0 ? static_cast<double>(j->report->stats.frames) / j->report->rate : 0.0;
    }
    failed += !j->failure.empty() && !j->interrupted;
    skipped += j->skipped;
  }
  std::vector<const Job*> byName(jobs.begin(), jobs.end());
  std::stable_sort(byName.begin(), byName.end(), [](const Job* a, const Job* b) { return a->in < b->in; });
  if (StopRequested()) {
    // What was finished is in place: its figures are as good as ever.
    if (!r.quiet) PrintTable(byName, batch, o);
    std::fprintf(stderr, "enhance: interrupted; %zu of %zu files rendered, the others not written\n", rendered,
                 jobs.size());
    return kExitInterrupted;
  }
  if (!r.quiet) {
    PrintTable(byName, batch, o);
    std::fprintf(stderr, "enhance: %zu file%s in %s on %d thread%s: %zu rendered", jobs.size(),
                 jobs.size() == 1 ? "" : "s", Duration(wall).c_str(), std::min<int>(threads, int(jobs.size())),
                 std::min<int>(threads, int(jobs.size())) == 1 ? "" : "s", rendered);
    if (skipped) std::fprintf(stderr, ", %zu left alone", skipped);
    if (failed) std::fprintf(stderr, ", %zu failed", failed);
    if (wall > 0 && audioSeconds > 0)
      std::fprintf(stderr, "; %s h of audio: %s files and %s audio hours a minute, %sx real time",
                   Figure(audioSeconds / 3600).c_str(), Figure(rendered * 60 / wall).c_str(),
                   Figure(audioSeconds / 3600 * 60 / wall).c_str(), Figure(audioSeconds / wall).c_str());
    std::fprintf(stderr, "\n");
    if (trimmed)
      std::fprintf(stderr, "enhance: %zu of the %zu outputs trimmed down to peak at %.0f dBFS (--gain 0 renders the "
                           "effect untrimmed)\n",
                   trimmed, rendered, kPeakSafeDb);
  }
  PrintUnreadable(jobs);
  return failed > 0 ? kExitFailure : kExitOk;
}

}  // namespace enhance
