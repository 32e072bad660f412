// Composing a 1280 x 720 picture with a text, a date and a graphic object, and
// one sensor check over a 320 x 240 area.

#include "OneLineReporter.h"
#include "overlay/OverlayView.h"

#include <QGuiApplication>

namespace {

// Paints synthetic pictures and runs two benchmarks on canvases built from them: one composes a
// full picture, the other feeds alternating frames to a sensor. Setup stands ahead of each state
// loop and is not timed. Here phase shifts red sideways and leaves green and blue alone, so two
// phases give pictures that differ in red at each pixel.
QImage camera(int w, int h, int phase)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgb((x + phase) & 0xFF, (y * 3) & 0xFF, (x ^ y) & 0xFF);
    }
    return image;
}

void OverlayCompose1280x720(benchmark::State& state)
{
    OverlayView canvas;
    canvas.setBackgroundImage(camera(1280, 720, 0));
    canvas.addObject(OverlayViewObject::create(QPointF(200, 680), OverlayKind::Text, &canvas));
    canvas.addObject(OverlayViewObject::create(QPointF(1100, 40), OverlayKind::Date, &canvas));
    auto graphic = OverlayViewObject::create(QPointF(1150, 620), OverlayKind::Image, &canvas);
    canvas.addObject(graphic);
    graphic->setImage(camera(160, 90, 7));
    graphic->setOpacity(0.7f);
    for (auto _ : state) {
        const QImage composed = canvas.composeOverlayImage();
        // After SkipWithError() the loop must be left by hand, hence the break.
        if (composed.size() != QSize(1280, 720)) {
            state.SkipWithError("the canvas composed no picture");
            break;
        }
    }
}
BENCHMARK(OverlayCompose1280x720)->Unit(benchmark::kMillisecond);

void OverlaySensorCheck320x240(benchmark::State& state)
{
    OverlayView canvas;
    canvas.setBackgroundImage(camera(640, 480, 0));
    auto sensor = OverlayViewObject::create(QPointF(320, 240), OverlayKind::Sensor, &canvas);
    canvas.addObject(sensor);
    sensor->setBounds(QRectF(160, 120, 320, 240));
    // Phases 0 and 40 change red by 40, or by 216 where it wraps: at x = 220 it goes from 220 to
    // 4.
    const QImage frames[2] = {camera(640, 480, 0), camera(640, 480, 40)};
    int i = 0;
    for (auto _ : state) {
        // i is raised first, so the first pass shows frames[1], which differs from the starting
        // background. From then on each check follows a changed picture.
        canvas.setBackgroundImage(frames[++i % 2]);
        canvas.lookForMotion();
    }
}
BENCHMARK(OverlaySensorCheck320x240)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Takes the benchmark library's own flags out of argc and argv, so it must come before the
    // run.
    benchmark::Initialize(&argc, argv);
    OneLineReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
