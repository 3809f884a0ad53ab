// Opening pictures through Qt as a program does (QImage::load, which picks the plugin by content
// and suffix), the plugin found through QT_PLUGIN_PATH: qt_open_bench FILE... prints for each file
// "FILE MICROSECONDS", the median over 7 rounds of the mean of 50 loads. A benchmark for
// bench/integrations_open.sh, not a test.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <array>
#include <cstdio>

namespace {
constexpr int ROUNDS = 7;
constexpr int LOADS = 50;
}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication application(argc, argv);
  const QStringList files = QCoreApplication::arguments().mid(1);
  for (const QString& file : files) {
    std::array<double, ROUNDS> rounds{};
    for (double& round : rounds) {
      QElapsedTimer timer;
      timer.start();
      for (int load = 0; load < LOADS; ++load) {
        QImage image;
        if (!image.load(file)) {
          std::fprintf(stderr, "%s: does not load\n", qPrintable(file));
          return 1;
        }
      }
      round = static_cast<double>(timer.nsecsElapsed()) / 1000.0 / LOADS;
    }
    std::sort(rounds.begin(), rounds.end());
    std::printf("%s %.1f\n", qPrintable(file), rounds[ROUNDS / 2]);
  }
  return 0;
}
