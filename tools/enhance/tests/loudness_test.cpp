// The image meter against libebur128: the pair's and the fold-down's
// integrated loudness, and the correlation from the plain sums.
#include "loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace enhance {
namespace {

// Uniform noise in -1..1, the same on every machine.
struct Noise {
  std::uint32_t state;
  double operator()() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

const double kPi = 3.14159265358979323846;

struct Material {
  std::string name;
  double seconds;
  // Left and right of frame j at `rate`.
  std::function<void(double t, Noise& a, Noise& b, float& l, float& r)> frame;
};

const std::vector<Material>& Materials() {
  static const std::vector<Material> table = {
      {"wide noise", 6.0,
       [](double, Noise& a, Noise& b, float& l, float& r) {
         const double common = a(), side = b();
         l = static_cast<float>(0.1 * common);
         r = static_cast<float>(0.04 * common + 0.06 * side);
       }},
      {"nearly anti-phase bass and treble", 5.0,
       [](double t, Noise&, Noise& b, float& l, float& r) {
         const double s = 0.3 * std::sin(2 * kPi * 55 * t) + 0.1 * std::sin(2 * kPi * 9000 * t);
         l = static_cast<float>(s);
         r = static_cast<float>(-0.8 * s + 0.01 * b());
       }},
      // Loud, then 40 dB down (below the relative gate), then silence
      // (below the absolute one), then loud in the left only.
      {"gated stretches", 9.0,
       [](double t, Noise& a, Noise& b, float& l, float& r) {
         const double gain = t < 3 ? 0.3 : t < 5 ? 0.003 : t < 6 ? 0.0 : 0.2;
         l = static_cast<float>(gain * a());
         r = t < 6 ? static_cast<float>(gain * b()) : 0.0f;
       }},
      {"swept sine, right 1 ms late", 7.0,
       [](double t, Noise&, Noise&, float& l, float& r) {
         auto sweep = [](double u) { return u < 0 ? 0.0 : 0.5 * std::sin(2 * kPi * 20 * 7 / std::log(1000.0) * (std::pow(1000.0, u / 7) - 1)); };
         l = static_cast<float>(sweep(t));
         r = static_cast<float>(sweep(t - 0.001));
       }},
      {"left only", 2.0,
       [](double t, Noise& a, Noise&, float& l, float& r) {
         l = static_cast<float>(0.25 * a() * (1 + std::sin(2 * kPi * 3 * t)));
         r = 0.0f;
       }},
      {"silence", 1.0, [](double, Noise&, Noise&, float& l, float& r) { l = r = 0.0f; }},
  };
  return table;
}

TEST(ImageMeter, AgreesWithLibebur128) {
  for (const int rate : {44100, 48000, 96000})
    for (const Material& m : Materials()) {
      SCOPED_TRACE(m.name + " at " + std::to_string(rate) + " Hz");
      const auto frames = static_cast<std::size_t>(m.seconds * rate);
      std::vector<float> pair(2 * frames + 2, 7.0f);  // two guard samples
      std::vector<double> fold(frames);
      Noise a{1}, b{2};
      double ll = 0, rr = 0, lr = 0;
      for (std::size_t j = 0; j < frames; ++j) {
        m.frame(static_cast<double>(j) / rate, a, b, pair[2 * j], pair[2 * j + 1]);
        const double l = pair[2 * j], r = pair[2 * j + 1];
        fold[j] = 0.5 * (l + r);
        ll += l * l, rr += r * r, lr += l * r;
      }
      LoudnessMeter pairMeter(2, rate, LoudnessScope::Integrated), foldMeter(1, rate, LoudnessScope::Integrated);
      pairMeter.Add(pair.data(), frames);
      foldMeter.Add(fold.data(), frames);
      const double pairLufs = pairMeter.Result().integratedLufs, foldLufs = foldMeter.Result().integratedLufs;

      // In pieces that split the 100 ms steps and the filters' runs. Beside
      // it, the pair with a second one (its right at half and its left at a
      // quarter) in one meter: each measures exactly as alone.
      ImageMeter image(rate), other(rate), both(rate, 2);
      std::vector<float> second(2 * frames), four(4 * frames + 4, 7.0f);  // four guard samples
      for (std::size_t j = 0; j < frames; ++j) {
        second[2 * j] = 0.5f * pair[2 * j + 1], second[2 * j + 1] = 0.25f * pair[2 * j];
        for (int c = 0; c < 2; ++c) four[4 * j + c] = pair[2 * j + c], four[4 * j + 2 + c] = second[2 * j + c];
      }
      const std::size_t pieces[] = {1, 4409, 777, 32768, 3};
      for (std::size_t done = 0, k = 0; done < frames; ++k) {
        const std::size_t n = std::min(pieces[k % 5], frames - done);
        image.Add(pair.data() + 2 * done, n);
        other.Add(second.data() + 2 * done, n);
        both.Add(four.data() + 4 * done, n);
        done += n;
      }
      for (int p = 0; p < 2; ++p) {
        const ImageMeter& alone = p == 0 ? image : other;
        EXPECT_EQ(both.PairLufs(p), alone.PairLufs()) << "pair " << p;
        EXPECT_EQ(both.FoldDownLufs(p), alone.FoldDownLufs()) << "pair " << p;
        const Image i = both.Result(p), j = alone.Result();
        EXPECT_TRUE(i.correlation == j.correlation || (std::isnan(i.correlation) && std::isnan(j.correlation)));
        EXPECT_TRUE(i.foldDownLu == j.foldDownLu || (std::isnan(i.foldDownLu) && std::isnan(j.foldDownLu)));
      }
      if (std::isfinite(pairLufs)) EXPECT_NEAR(image.PairLufs(), pairLufs, 0.01);
      else EXPECT_EQ(image.PairLufs(), pairLufs);
      if (std::isfinite(foldLufs)) EXPECT_NEAR(image.FoldDownLufs(), foldLufs, 0.01);
      else EXPECT_EQ(image.FoldDownLufs(), foldLufs);
      const Image i = image.Result();
      if (ll > 0 && rr > 0) EXPECT_EQ(i.correlation, lr / std::sqrt(ll * rr));
      else EXPECT_TRUE(std::isnan(i.correlation));
      if (std::isfinite(pairLufs) && std::isfinite(foldLufs)) EXPECT_NEAR(i.foldDownLu, foldLufs - pairLufs, 0.02);
      else EXPECT_TRUE(std::isnan(i.foldDownLu));
    }
}

}  // namespace
}  // namespace enhance
