#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace enhance {

namespace {

std::string Escaped(const std::string& text) {
  std::string s;
  for (char c : text) {
    switch (c) {
      case '&':
        s += "&amp;";
        break;
      case '<':
        s += "&lt;";
        break;
      case '>':
        s += "&gt;";
        break;
      case '"':
        s += "&quot;";
        break;
      default:
        s += c;
    }
  }
  return s;
}

}  // namespace

std::string PlotSvg(const Plot& p) {
  // Plot area in pixels; each subtitle moves it down by a line.
  const double left = 70, top = 50 + 16 * static_cast<double>(p.subtitles.size()), width = 760, height = 440;
  const double keyX = left + width + 20, factsX = keyX + p.keyWidth, factsWidth = p.facts.empty() ? 0 : 240;
  // Characters of 12-pixel sans-serif are at most about 7 pixels wide.
  std::size_t longest = 0;
  for (const std::string& line : p.subtitles) longest = std::max(longest, line.size());
  const double canvasWidth = std::max(factsX + factsWidth, 20 + 7.0 * static_cast<double>(longest)),
               canvasHeight = top + height + 60;
  auto x = [&](double f) { return left + width * std::log10(f / p.hzLo) / std::log10(p.hzHi / p.hzLo); };
  auto y = [&](double db) { return top + height * (p.dbHi - db) / (p.dbHi - p.dbLo); };
  // Off-scale points are pinned below the plot.
  const double pinned = p.dbLo - 20;
  auto level = [&](double db) { return std::isfinite(db) ? std::max(db, pinned) : pinned; };

  std::string s;
  char buf[512];
  auto put = [&](const char* fmt, auto... args) {
    std::snprintf(buf, sizeof buf, fmt, args...);
    s += buf;
  };
  put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
      "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
      canvasWidth, canvasHeight, canvasWidth, canvasHeight);
  put("<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
  put("<text x=\"%.0f\" y=\"28\" font-size=\"16\" text-anchor=\"middle\">%s</text>\n", left + width / 2,
      Escaped(p.title).c_str());
  for (std::size_t k = 0; k < p.subtitles.size(); ++k)
    s += "<text x=\"10\" y=\"" + std::to_string(48 + 16 * k) + "\" fill=\"#555\">" + Escaped(p.subtitles[k]) +
         "</text>\n";
  for (std::size_t k = 0; k < p.facts.size(); ++k)
    put("<text x=\"%.0f\" y=\"%.0f\">%s</text>\n", factsX, top + 14 + 18 * static_cast<double>(k),
        Escaped(p.facts[k]).c_str());
  put("<clipPath id=\"plot\"><rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\"/></clipPath>\n", left,
      top, width, height);
  // Grid: decades and their 2 and 5, every 10 dB.
  std::vector<double> ticks;
  for (double f : {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000})
    if (f >= p.hzLo && f <= p.hzHi) ticks.push_back(f);
  s += "<g stroke=\"#ddd\" stroke-width=\"1\">\n";
  for (double f : ticks)
    put("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\"/>\n", x(f), top, x(f), top + height);
  for (double db = p.dbLo; db <= p.dbHi; db += 10)
    put("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\"/>\n", left, y(db), left + width, y(db));
  s += "</g>\n<g text-anchor=\"middle\">\n";
  for (double f : ticks)
    put("<text x=\"%.1f\" y=\"%.0f\">%g%s</text>\n", x(f), top + height + 18, f >= 1000 ? f / 1000 : f,
        f >= 1000 ? "k" : "");
  s += "</g>\n<g text-anchor=\"end\">\n";
  for (double db = p.dbLo; db <= p.dbHi; db += 10)
    put("<text x=\"%.0f\" y=\"%.1f\">%s%.0f</text>\n", left - 8, y(db) + 4,
        db < 0 ? "\xe2\x88\x92" : db > 0 ? "+" : "", std::fabs(db));
  s += "</g>\n";
  put("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">Frequency (Hz)</text>\n", left + width / 2,
      top + height + 42);
  put("<text transform=\"translate(20 %.0f) rotate(-90)\" text-anchor=\"middle\">%s</text>\n",
      top + height / 2, Escaped(p.yLabel).c_str());
  put("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#444\"/>\n", left,
      top, width, height);

  auto dash = [](const PlotLine& l) { return l.dashed ? " stroke-dasharray=\"6 4\"" : ""; };
  s += "<g fill=\"none\" stroke-width=\"2\" clip-path=\"url(#plot)\">\n";
  for (const PlotLine& l : p.lines) {
    put("<polyline stroke=\"%s\"%s points=\"", l.colour.c_str(), dash(l));
    const char* separator = "";
    for (std::size_t i = 0; i < l.hz.size(); ++i) {
      if (std::isnan(l.db[i])) continue;
      put("%s%.1f,%.1f", separator, x(l.hz[i]), y(level(l.db[i])));
      separator = " ";
    }
    s += "\"/>\n";
  }
  s += "</g>\n";

  if (p.key == PlotKey::Legend) {
    for (std::size_t k = 0; k < p.lines.size(); ++k) {
      const PlotLine& l = p.lines[k];
      const double ly = top + 10 + 20 * static_cast<double>(k);
      put("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"%s\" stroke-width=\"2\"%s/>\n",
          keyX, ly, keyX + 30, ly, l.colour.c_str(), dash(l));
      put("<text x=\"%.0f\" y=\"%.0f\">%s</text>\n", keyX + 38, ly + 4, Escaped(l.label).c_str());
    }
    if (!p.note.empty())
      put("<text x=\"%.0f\" y=\"%.0f\" fill=\"#555\">%s</text>\n", keyX,
          top + 10 + 20 * static_cast<double>(p.lines.size()) + 4, Escaped(p.note).c_str());
  } else {
    // Each label beside the last point of its line that is on the scale,
    // pushed apart just enough not to overlap; a line wholly off the scale
    // is named at the bottom.
    struct Label {
      double y;
      std::size_t line;
      bool offScale;
    };
    std::vector<Label> labels;
    for (std::size_t k = 0; k < p.lines.size(); ++k) {
      const PlotLine& l = p.lines[k];
      Label label{top + height, k, true};
      for (std::size_t i = l.db.size(); i-- > 0;)
        if (std::isfinite(l.db[i]) && l.db[i] >= p.dbLo) {
          label = {y(std::min(l.db[i], p.dbHi)), k, false};
          break;
        }
      labels.push_back(label);
    }
    std::stable_sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.y < b.y; });
    const double gap = 15;
    for (std::size_t k = 1; k < labels.size(); ++k)
      labels[k].y = std::max(labels[k].y, labels[k - 1].y + gap);
    // Keep the last label inside the plot's height, moving the others up.
    if (!labels.empty() && labels.back().y > top + height) {
      labels.back().y = top + height;
      for (std::size_t k = labels.size() - 1; k-- > 0;)
        labels[k].y = std::min(labels[k].y, labels[k + 1].y - gap);
    }
    for (const Label& label : labels) {
      const PlotLine& l = p.lines[label.line];
      put("<text x=\"%.0f\" y=\"%.1f\" fill=\"%s\">%s%s</text>\n", left + width + 8, label.y + 4,
          l.colour.c_str(), Escaped(l.label).c_str(), label.offScale ? " (below the scale)" : "");
    }
    if (!p.note.empty())
      put("<text x=\"%.0f\" y=\"%.0f\" fill=\"#555\">%s</text>\n", left + width + 8, top + height + 42,
          Escaped(p.note).c_str());
  }
  s += "</svg>\n";
  return s;
}

}  // namespace enhance
