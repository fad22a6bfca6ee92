// Levels against frequency on a logarithmic axis, drawn as SVG: the one style
// of every plot the tool writes.
#ifndef ENHANCE_PLOT_H
#define ENHANCE_PLOT_H

#include <string>
#include <vector>

namespace enhance {

struct PlotLine {
  // One level per frequency. An infinite level, or one far below the scale,
  // is drawn just below the plot, where the clip hides it; a NaN is no
  // level at all (a frequency the line does not reach) and is left out.
  std::vector<double> hz, db;
  std::string colour;
  bool dashed = false;
  std::string label;
};

// How the lines are named: a legend beside the plot, or each label at the
// right end of its line, in its colour, so that no legend has to be read.
enum class PlotKey { Legend, LineEnds };

struct Plot {
  std::string title, yLabel;
  // Lines under the title, from the left edge; the canvas widens to hold
  // the longest, so that file names are never cut.
  std::vector<std::string> subtitles;
  // Figures beside the plot, in a column of their own right of the key.
  std::vector<std::string> facts;
  double hzLo = 20, hzHi = 20000;
  double dbLo = -80, dbHi = 0;  // multiples of 10: the grid is drawn every 10 dB
  std::vector<PlotLine> lines;
  PlotKey key = PlotKey::Legend;
  std::string note;  // one line of explanation beside the plot
  double keyWidth = 230;  // room beside the plot for the legend or the labels
};

// Text is escaped for XML; titles and labels may carry file names.
std::string PlotSvg(const Plot& plot);

}  // namespace enhance

#endif
