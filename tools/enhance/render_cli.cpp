#include "render_cli.h"

#include <cmath>
#include <cstdio>

#include "failure.h"
#include "msenhancer.h"

namespace enhance {

void AddRenderOptions(CLI::App& app, RenderOptions& o, RenderCli& raw, bool batch) {
  app.add_option("--format", raw.format, "sample format given to the effect, and OUT's")
      ->check(CLI::IsMember({"16", "24", "float"}));
  app.add_option("--layout", raw.layout, "buffer layout given to the effect")
      ->check(CLI::IsMember({"interleaved", "planar"}));
  app.add_option("--block", o.effect.block, "frames per call (default 480)")
      ->check(CLI::Range(1, MAX_BLOCK_FRAMES));
  raw.presetOpt = app.add_option("--preset", raw.preset, "preset 0 to 4 (default 2)")->check(CLI::Range(0, 4));
  raw.strengthOpt = app.add_option("--strength", raw.strength, "strength in percent, 1 to 1000")
                        ->check(CLI::Range(1, 1000));
  raw.fadeOpt = app.add_option("--fade-ms", raw.fadeMs, "duration of a whole bypass fade, 0 to 60000 ms "
                                                        "(default 200)")
                    ->check(CLI::Range(0, 60000));
  app.add_flag("--bypass", o.effect.bypass, "start bypassed");
  app.add_option("--bypass-at", o.effect.bypassAt, "switch the bypass under a fade at this time in seconds "
                                                   "(repeatable)")
      ->check(CLI::Range(0.0, 1e9));
  app.add_flag("--keep-extra", raw.keepExtra, "channels other than the front pair pass through untouched "
                                             "(always; taken for the command lines that give it)")
      ->group("");
  auto* gain = app.add_option("--gain", o.gainDb, "trim in dB applied to the input before the effect, "
                                                   "-100 to 100 (default 0: none)")
                   ->check(CLI::Range(-100.0, 100.0));
  app.add_option("--headroom", raw.headroom, "measure first, then trim so that the output peaks DB below "
                                             "full scale, 0 to 60 (DB default 1)")
      ->expected(0, 1)
      ->default_str("1")
      ->check(CLI::Range(0.0, 60.0))
      ->excludes(gain);
  app.add_flag("--match-loudness", o.matchLoudness,
               "measure first, then trim so that the output's integrated loudness (EBU R 128) is IN's; "
               "bypassed stretches are IN as it is; with --headroom the quieter trim wins")
      ->excludes(gain);
  app.add_flag("--replaygain", o.replayGain,
               "write fresh ReplayGain 2 track gain and peak tags (R128_TRACK_GAIN in Opus), from the output's "
               "own loudness; without it IN's loudness tags are dropped, since the effect makes them false");
  app.add_flag("--resample", o.resample, "at a rate other than 32000, 44100 or 48000 Hz, run the effect at "
                                         "the nearest of those (libsoxr, very high quality) and convert back");
  raw.qualityOpt = app.add_option("--quality", o.quality, "lossy outputs (Vorbis, Opus, MP3, AAC): 0 "
                                                          "smallest to 1 best (default 0.9)")
                       ->check(CLI::Range(0.0, 1.0));
  app.add_option("--type", o.type, batch ? "every output's container by extension name (wav, flac, oga, mp3, "
                                           "m4a, wv, ...; alac and aac: .m4a of that codec); the outputs take "
                                           "that extension"
                                         : "OUT's container by extension name (wav, flac, oga, mp3, m4a, wv, ...; "
                                           "alac and aac: .m4a of that codec), whatever OUT is called");
  app.add_flag("-q,--quiet", raw.quiet, batch ? "no progress bar, notes, table or summary (warnings and errors "
                                                "remain)"
                                              : "no progress bar, notes or summary (warnings and errors remain)");
}

void FinishRenderOptions(const RenderCli& raw, RenderOptions& o) {
  for (double t : o.effect.bypassAt)
    if (!std::isfinite(t)) throw Failure("--bypass-at", "not a time in seconds", kExitUsage);
  if (!std::isfinite(o.gainDb)) throw Failure("--gain", "not a level in dB", kExitUsage);
  if (raw.format == "16") o.format = LibFormat::S16;
  if (raw.format == "24") o.format = LibFormat::S24;
  if (raw.format == "float") o.format = LibFormat::F32;
  o.effect.planar = raw.layout == "planar";
  if (*raw.presetOpt) o.effect.preset = raw.preset;
  if (*raw.strengthOpt) o.effect.strength = raw.strength;
  if (*raw.fadeOpt) o.effect.fadeMs = raw.fadeMs;
  o.headroomDb = raw.headroom;
  o.qualityGiven = raw.qualityOpt->count() > 0;
  o.notes = !raw.quiet;
}

int UsageError(const CLI::App& app, const CLI::ParseError& e) {
  if (e.get_exit_code() == 0) return app.exit(e);
  std::fprintf(stderr, "enhance: %s\n", e.what());
  return kExitUsage;
}

}  // namespace enhance
