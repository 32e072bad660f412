// Composing a 1280 x 720 picture into a JPEG file through the image-file
// composer, and the motion measure over a 640 x 480 area.

#include "OneLineReporter.h"
#include "app/Families.h"
#include "media/ImageFileComposer.h"
#include "media/MotionUtilities.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXFormatStage.h"

#include <QCoreApplication>
#include <cstring>

namespace {

QImage gradient(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar* row = picture.scanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = uchar(x * 255 / width);
            row[3 * x + 1] = uchar(y * 255 / height);
            row[3 * x + 2] = uchar((x ^ y) & 0xFF);
        }
    }
    return picture;
}

void ComposeJpeg1280x720(benchmark::State& state)
{
    CamDocument document;
    auto* composer =
        qobject_cast<ImageFileComposer*>(document.stage<HXFormatStage>()->curComposer());
    const QImage picture = gradient(1280, 720);
    for (auto _ : state) {
        auto files = composer->composeImage(picture);
        if (!files) {
            state.SkipWithError("the composer wrote nothing");
            break;
        }
        benchmark::DoNotOptimize(files);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ComposeJpeg1280x720)->Unit(benchmark::kMillisecond);

// Two 640 x 480 areas; `changedEvery` > 0 changes every n-th sample of the second.
void MotionMeasure640x480(benchmark::State& state)
{
    const int changedEvery = int(state.range(0));
    const qint32 threshold = qint32(state.range(1));
    PackedBitmap reference(640, 480, 3);
    std::memset(reference.data(), 90, size_t(reference.byteCount()));
    PackedBitmap current = reference;
    current.data();
    if (changedEvery > 0)
        for (qsizetype i = 0; i < current.byteCount(); i += changedEvery)
            current.data()[i] = 200;
    for (auto _ : state)
        benchmark::DoNotOptimize(CountMotionSamples(&reference, &current, 16, threshold));
    state.SetBytesProcessed(state.iterations() * reference.byteCount());
}
// No motion: the whole sparse pre-test runs and stops there.
BENCHMARK(MotionMeasure640x480)->Args({0, 640 * 480 * 3 / 10})->Name("MotionMeasure640x480/still");
// Motion everywhere: the pre-test passes early and the full count runs.
BENCHMARK(MotionMeasure640x480)->Args({1, 640 * 480 * 3 / 10})->Name("MotionMeasure640x480/moving");

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    RegisterFamilies();
    benchmark::Initialize(&argc, argv);
    OneLineReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
