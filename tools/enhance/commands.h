// enhance's subcommands as one table: each row gives the word that picks it,
// its synopsis and its main. The usage lines of --help (and through them the
// manual page) and the dispatch in main() are made from it; a new subcommand
// is a `<name>_command.cpp` and one row in commands.cpp.
#ifndef ENHANCE_COMMANDS_H
#define ENHANCE_COMMANDS_H

#include <string>

namespace enhance {

// Each main takes the arguments from the subcommand's name on (argv[0] is
// the name, or the program's for the render) and returns the exit status;
// throws Failure.
using CommandMain = int (*)(int argc, char** argv);

struct Subcommand {
  const char* name;      // the first argument; empty for the render, which takes files
  const char* synopsis;  // what follows "enhance " in the usage line
  CommandMain main;
};

// The render comes first: it is what runs when no other name matches.
extern const Subcommand kSubcommands[];
extern const int kSubcommandCount;

// One "  enhance SYNOPSIS" line per row, for --help.
std::string UsageLines();

int RenderMain(int argc, char** argv);
int ResponseMain(int argc, char** argv);
int TestSignalMain(int argc, char** argv);
int BatchMain(int argc, char** argv);
int AnalyzeMain(int argc, char** argv);
int CompareMain(int argc, char** argv);
int LiveMain(int argc, char** argv);

}  // namespace enhance

#endif
