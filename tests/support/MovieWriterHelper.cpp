// Appends frames of distinct colours to a movie and flattens it now and then,
// telling each finished step on its standard output, so that a test can kill
// it at a known moment: "frame N" once N frames are in the file, "flattening N"
// right before a flattening and "flattened N" after it.
//
// movie_writer_helper <movie path> <frames> <flatten every N frames, 0 never>

#include "media/MovieExporter.h"
#include "support/MovieColours.h"

#include <QImage>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int frames = atoi(argv[2]);
    const int flattenEvery = atoi(argv[3]);
    MovieExporter writer;
    writer.setLimitEnabled(false);
    if (!writer.openMovieFileAtPath(path)) return 3;
    // Large enough frames that a kill often lands inside a write.
    QImage picture(640, 480, QImage::Format_RGB888);
    for (int i = 0; i < frames; ++i) {
        picture.fill(MovieColours::colour(i));
        if (!writer.addImageFrame(picture)) return 4;
        printf("frame %d\n", i + 1);
        fflush(stdout);
        if (flattenEvery > 0 && (i + 1) % flattenEvery == 0) {
            printf("flattening %d\n", i + 1);
            fflush(stdout);
            if (!writer.flattenInPlace()) return 5;
            printf("flattened %d\n", i + 1);
            fflush(stdout);
        }
    }
    writer.closeMovie();
    printf("done\n");
    return 0;
}
