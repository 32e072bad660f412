// Frames a second the movie writer appends at 1280 x 720 with its default
// H.264 settings, beside the ffmpeg command-line tool encoding the same raw
// frames with the same settings (CRF, key-frame interval, no B-frames, zero
// latency, one reference, MOV at time scale 600), in the same run.

#include "media/MovieExporter.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

namespace {

// Renders all frames into memory first, so that drawing them counts for neither side. The movie
// writer then encodes them, and the same pictures go to a headerless raw file that the ffmpeg
// process reads. The quality and key-frame interval are asked of the writer and passed on to
// ffmpeg, so a change of the writer's defaults reaches both sides. Any failure ends the run before
// a figure is printed.
constexpr int Width = 1280;
constexpr int Height = 720;
// At 1280 x 720 x 3 bytes a frame takes 2,764,800 bytes, so 90 frames need about 249 MB in memory
// and the same again in the raw file.
constexpr int Frames = 90;

// A scene that moves a little from frame to frame, as a camera's does.
QImage frame(int index)
{
    QImage picture(Width, Height, QImage::Format_RGB888);
    for (int y = 0; y < Height; ++y) {
        uchar* row = picture.scanLine(y);
        for (int x = 0; x < Width; ++x) {
            // The divisor covers the full travel of the gradient, so red does not wrap: the
            // largest case, x = 1279 in frame 89, gives 1635 * 255 / 1640 = 254.
            row[3 * x] = uchar((x + index * 4) * 255 / (Width + Frames * 4));
            row[3 * x + 1] = uchar(y * 255 / Height);
            // Blocks of 16 x 16 pixels whose level rises by one per frame. The cast wraps it at
            // 256: block column 1 in row 0 of frame 5 is 13, and column 32 starts again from the
            // frame index.
            row[3 * x + 2] = uchar(((x / 16) ^ (y / 16)) * 8 + index);
        }
    }
    return picture;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    std::vector<QImage> frames;
    for (int i = 0; i < Frames; ++i)
        frames.push_back(frame(i));

    MovieExporter writer;
    const QString movie = dir.filePath(QStringLiteral("camfile.mov"));
    QElapsedTimer timer;
    timer.start();
    if (!writer.openMovieFileAtPath(movie)) return 1;
    for (const QImage& picture : frames)
        if (!writer.addImageFrame(picture)) return 1;
    // Read before closeMovie(), so the figure covers opening the file and appending, not finishing
    // it.
    const double ours = Frames / (timer.nsecsElapsed() / 1e9);
    writer.closeMovie();

    // The same frames as raw RGB for the command-line tool.
    const QString raw = dir.filePath(QStringLiteral("frames.rgb"));
    QFile rawFile(raw);
    if (!rawFile.open(QIODevice::WriteOnly)) return 1;
    // Written row by row because QImage may pad its scan lines to a multiple of four bytes. The
    // raw format has no place for padding: ffmpeg finds each frame purely by counting Width * 3
    // bytes a row.
    for (const QImage& picture : frames)
        for (int y = 0; y < Height; ++y)
            rawFile.write(reinterpret_cast<const char*>(picture.constScanLine(y)), Width * 3);
    // Closing flushes what is still buffered, so ffmpeg finds the last frame complete.
    rawFile.close();

    const QString crf = QString::number(MovieCodecs::crfFor(writer.codecQuality()), 'f', 2);
    const QString gop = QString::number(writer.codecKeyFrameRate());
    QProcess ffmpeg;
    // Order matters: options ahead of -i describe the input, those after it the output. The raw
    // file has no header, so its pixel format, size and rate must be stated, and -pix_fmt
    // therefore appears twice, as rgb24 for reading and yuv420p for encoding.
    const QStringList arguments{"-v",
                                "error",
                                "-y",
                                "-f",
                                "rawvideo",
                                "-pix_fmt",
                                "rgb24",
                                "-s",
                                QStringLiteral("%1x%2").arg(Width).arg(Height),
                                "-r",
                                "1",
                                "-i",
                                raw,
                                "-c:v",
                                "libx264",
                                "-crf",
                                crf,
                                "-g",
                                gop,
                                "-bf",
                                "0",
                                "-refs",
                                "1",
                                "-tune",
                                "zerolatency",
                                "-pix_fmt",
                                "yuv420p",
                                "-video_track_timescale",
                                "600",
                                "-f",
                                "mov",
                                dir.filePath("cli.mov")};
    timer.restart();
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    // waitForFinished() is also false if ffmpeg could not be started or runs past 10 minutes, so
    // the exit code is looked at just for a finished process.
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
        fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        return 1;
    }
    // This time includes starting the process, reading the raw file and finishing the movie.
    const double cli = Frames / (timer.nsecsElapsed() / 1e9);

    printf("movie writer, %dx%d H.264 crf %s, key frame every %s: %.1f frames/s appended\n", Width,
           Height, qPrintable(crf), qPrintable(gop), ours);
    printf("ffmpeg command line, same frames and settings: %.1f frames/s encoded\n", cli);
    return 0;
}
