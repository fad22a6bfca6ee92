// What `enhance analyze` and `enhance compare` share: the files measured,
// the table printed and the CSV and SVG written.
#ifndef ENHANCE_MEASURE_FILES_H
#define ENHANCE_MEASURE_FILES_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace enhance {

// Measures each file (one, or a recording and its render, which must be of
// one length), prints the table and writes the CSV and SVG where named;
// returns the exit status, throws Failure.
int MeasureFiles(const std::vector<std::string>& paths, const std::string& csv, const std::string& svg);

// --csv FILE and --svg FILE.
void AddMeasureOutputs(CLI::App& app, std::string& csv, std::string& svg);

}  // namespace enhance

#endif
