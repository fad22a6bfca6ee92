// The figures of one file, or of a file before and after, as a printed
// table, CSV and an SVG plot of the mid and side spectra.
#ifndef ENHANCE_ANALYSIS_REPORT_H
#define ENHANCE_ANALYSIS_REPORT_H

#include <cstdio>
#include <string>
#include <vector>

#include "analysis.h"

namespace enhance {

// One analysis, or two (before, after) with their differences.
void PrintTable(std::FILE* to, const std::vector<Analysis>& files);

// One row per figure: measure, band_hz (empty for the whole band), unit, then
// the value (one file) or in, out and difference (two). A figure that is
// undefined (the correlation of a silent channel, a band one file lacks) is
// empty; an infinite one is inf or -inf.
std::string ReportCsv(const std::vector<Analysis>& files);

std::string SpectraSvg(const std::vector<Analysis>& files);

}  // namespace enhance

#endif
