// `enhance batch`: its command line; the batch itself is batch.cpp's.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "failure.h"
#include "formats.h"
#include "help_format.h"
#include "render_cli.h"

namespace enhance {

namespace {

constexpr const char* kDescription =
    "Renders many sound files with the same settings, several at a time.\n"
    "  enhance batch -o DIR [options] FILE...\n"
    "Each FILE is written to DIR/NAME, NAME being its file name. A FILE that is a directory is searched\n"
    "for sound files (regular files by their extensions, recursively, through symbolic links but not round\n"
    "their loops, names beginning with a dot left out), each written to DIR/PATH, PATH being its path below that\n"
    "directory; DIR itself is left out of the search. Each output is what `enhance FILE DIR/PATH\n"
    "[options]` writes, in the same container and sample format (or --type's), sample for sample. A file\n"
    "that fails is reported and the others are rendered. An output that exists is replaced, unless\n"
    "--skip-existing; the batch is refused before any work when two files would be written to one output\n"
    "or an output would replace one of the files. At the end a table gives each file's peaks, trim,\n"
    "correlation and mono fold-down (in and out) and warnings, and a line how many outputs the default\n"
    "trimmed down to peak at -1 dBFS.";

constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0    every file was rendered (or left alone by --skip-existing)\n"
    "  1    a file could not be read or rendered; the others were\n"
    "  2    the command line is wrong, two files would be written to one output, or an output would\n"
    "       replace an input; nothing is rendered\n"
    "  130  interrupted (SIGINT, SIGTERM); outputs not complete are not written";

}  // namespace

int BatchMain(int argc, char** argv) {
  CLI::App app{kDescription, "enhance batch"};
  app.formatter(HelpFormatter());
  RenderOptions o;
  RenderCli raw;
  std::string dir;
  std::vector<std::string> files;
  bool skipExisting = false;
  int threads = AvailableCores();
  app.add_option("FILE", files, "sound files, and directories to search for them")->required();
  app.add_option("-o,--output-dir", dir, "the directory the outputs are written to, made where missing")
      ->required()
      ->type_name("DIR");
  app.add_option("-j,--jobs", threads, "files rendered at once, 1 to 1024 (default: the cores this process may "
                                       "use)")
      ->check(CLI::Range(1, 1024))
      ->type_name("N");
  app.add_flag("--skip-existing", skipExisting,
               "leave an output that exists alone: outputs appear only complete, so a batch run again after "
               "an interruption goes on where it stopped");
  AddRenderOptions(app, o, raw, true);
  app.footer(kExitStatusHelp);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return UsageError(app, e);
  }
  FinishRenderOptions(raw, o);
  if (!o.type.empty()) ChooseContainer("", o.type, 0);  // refuses an unknown one before any work
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) throw Failure(dir, "is not a directory (-o)", kExitUsage);
  return RunBatch({files, dir, o, threads, skipExisting, raw.quiet});
}

}  // namespace enhance
