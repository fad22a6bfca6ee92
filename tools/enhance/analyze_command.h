// `enhance analyze FILE` and `enhance compare IN OUT`.
#ifndef ENHANCE_ANALYZE_COMMAND_H
#define ENHANCE_ANALYZE_COMMAND_H

namespace enhance {

// Each takes the arguments after the subcommand's name (argv[0] is the
// name) and returns the exit status; throws Failure.
int AnalyzeMain(int argc, char** argv);
int CompareMain(int argc, char** argv);

}  // namespace enhance

#endif
