#pragma once
// The movie store under the movie writer: one video track over its media
// (samples with durations, time scale 600) and the track's edit list (which
// media ranges lie where in the track), kept in one file.
//
// The file at the movie path is always a movie that plays:
// - A working file is a fragmented MOV: its sample description first, then one
//   segment per appended sample, a fragment of one sample whose data is on disk
//   before the fragment header that refers to it. A change of the edit list
//   other than an append adds an edit record (a 'uuid' box players skip). After
//   a crash at any moment the file plays every finished segment, and opening it
//   again gives the track as of its last record plus the samples appended since.
// - Flattening writes a self-contained MOV in track order into another file
//   (time scales 600, the header first when asked), re-encoding where a
//   difference frame would no longer follow the frame it was made from.
// - The first sample appended to a file that is not a working file (a flattened
//   one, an empty one) makes a new working file holding the track so far and
//   renames it over the old one, which is never written to.

#include "media/MovieCodecs.h"

#include <QString>
#include <memory>
#include <vector>

class FragmentWriter;

class MovieStore
{
public:
    static constexpr qint32 TimeScale = 600;

    struct Sample
    {
        qint64 pos = 0; // offset of the sample's bytes in the file
        qint32 size = 0;
        qint32 mediaTime = 0;
        qint32 duration = 0;
        bool key = false;
    };
    // The track is its pieces one after the other, from track time 0.
    struct Piece
    {
        qint32 mediaTime = 0;
        qint32 duration = 0;
        bool operator==(const Piece&) const = default;
    };

    ~MovieStore();

    // A new empty movie at the path, replacing any file there by a new one.
    static qint32 create(const QString& path, std::unique_ptr<MovieStore>& store);
    // The movie in the file at the path.
    static qint32 open(const QString& path, std::unique_ptr<MovieStore>& store);

    const QString& path() const { return m_path; }
    bool hasVideoTrack() const { return m_hasTrack; }
    // Makes the video track; the file gets its description with the first sample.
    qint32 newTrack(QSize size);
    QSize trackSize() const { return m_trackSize; }
    const StreamFormat& format() const { return m_format; }
    bool isWorkingFile() const { return m_writer != nullptr || m_working; }

    qint32 trackDuration() const;
    qint32 mediaDuration() const;
    // Bytes of the samples that the track range refers to.
    qint64 dataSize(qint32 trackTime, qint32 duration) const;
    const std::vector<Sample>& samples() const { return m_samples; }
    const std::vector<Piece>& pieces() const { return m_pieces; }

    // Appends a sample of the track's description to the media; its media time.
    qint32 addMediaSample(const EncodedFrame& frame, const StreamFormat& format, qint32 duration,
                          qint32* mediaTime);
    qint32 insertMedia(qint32 trackTime, qint32 mediaTime, qint32 duration);
    qint32 deleteSegment(qint32 trackTime, qint32 duration);
    // Records the edit list in the file when it changed since the last record.
    qint32 writeHeader();

    // Writes the track as a self-contained MOV to `destination` (replacing it).
    // Broken difference frames are encoded again with `settings`; when those
    // give another description, the whole track is.
    qint32 flattenInto(const QString& destination, bool headerFirst,
                       const EncoderSettings& settings);
    // Makes the working file anew with every sample encoded again with `settings`.
    qint32 reencodeAll(const EncoderSettings& settings);

    qint32 readSample(size_t index, QByteArray* bytes) const;

    // "~" and the file's name, with a further "~" for as long as such a file exists.
    static QString temporaryPathFor(const QString& path);

private:
    MovieStore() = default;
    struct PlanItem
    {
        size_t sample;
        qint32 duration;
        bool reencode;
    };
    class Sink;
    class MovSink;
    class WorkingSink;

    std::vector<PlanItem> plan(bool reencodeEverything) const;
    qint32 writeTrack(Sink& sink, const EncoderSettings* settings, bool reencodeEverything) const;
    // Replaces the file by a working file of the track so far.
    qint32 rebuildWorkingFile(const StreamFormat& format, const EncoderSettings* settings,
                              bool reencodeEverything);
    qint32 readFile();
    void normalisePieces();

    QString m_path;
    int m_fd = -1;
    bool m_working = false; // the file is a fragmented working file we may append to
    qint64 m_end = 0;       // where the next segment goes
    quint32 m_nextSequence = 1;
    std::unique_ptr<FragmentWriter> m_writer;
    bool m_hasTrack = false;
    QSize m_trackSize;
    StreamFormat m_format;
    std::vector<Sample> m_samples;
    std::vector<Piece> m_pieces;
    bool m_editsDirty = false;
};
