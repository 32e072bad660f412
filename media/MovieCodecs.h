#pragma once
// The codec layer under the movie writer: the table of encoders a MOV track
// can hold, one encoder context per compression sequence (a key frame, then
// difference frames that refer to the previous frame only, one packet a
// frame), and the decoder that flattening and the checks read frames back with.

#include "media/ImageUtilities.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <memory>
#include <vector>

namespace MovieError {
constexpr qint32 NoErr = 0;
constexpr qint32 IOError = -36;          // a read or write of the movie file failed
constexpr qint32 FileNotFound = -43;     // no such file or folder
constexpr qint32 ParamErr = -50;         // a picture or size the movie cannot take
constexpr qint32 MemFull = -108;         // a buffer could not be had
constexpr qint32 NotAMovie = -2048;      // the file holds no movie we can read
constexpr qint32 CodecErr = -8960;       // the codec failed on a frame
constexpr qint32 NoCodec = -8961;        // the codec is not installed
constexpr qint32 BadDescription = -8969; // samples of another format than the track's
} // namespace MovieError

// One row of the codec table.
struct MovieCodecInfo
{
    quint32 type;        // the four-character code of the MOV sample description
    quint32 codecID;     // our stable number for the encoder; never 0
    const char* encoder; // the FFmpeg encoder's name
    QString name;        // shown in the settings summary and the dialog
    enum Quality
    {
        Crf,      // quality → constant rate factor
        QScale,   // quality → fixed quantiser
        Lossless, // quality ignored
    } quality;
    bool evenSize; // 4:2:0 chroma: width and height must be even
};

namespace MovieCodecs {
constexpr quint32 H264 = 0x61766331; // 'avc1'
// The encoders of the table that this FFmpeg has, in table order; H.264 first.
const std::vector<MovieCodecInfo>& available();
// The row for a type and codec: an unknown type or codec id gives the default row.
const MovieCodecInfo& lookup(quint32 type, quint32 codecID);
// The row of a type exactly, or none.
const MovieCodecInfo* findType(quint32 type);
const MovieCodecInfo& defaultCodec();
// The constant rate factor H.264 gets for a quality of 0 to 1024.
double crfFor(qint32 quality);
// Quiet libav's log; errors reach the user as codes.
void initialise();
} // namespace MovieCodecs

// What one compression sequence is made with.
struct EncoderSettings
{
    quint32 codecType = MovieCodecs::H264;
    quint32 codecID = 0;
    qint32 quality = 512;     // 0 to 1024
    qint32 keyFrameRate = 15; // 0: no forced key frames
    bool operator==(const EncoderSettings&) const = default;
};

// A track's sample description: what every sample of one track shares.
struct StreamFormat
{
    int codecId = 0;      // AVCodecID
    quint32 codecTag = 0; // the MOV four-character code
    int width = 0;
    int height = 0;
    QByteArray extradata; // in its container form (avcC for H.264)
    bool isValid() const { return codecId != 0 && width > 0 && height > 0; }
    // Samples of one can follow samples of the other in a track: the same codec,
    // size and parameter sets, however the container wrote them down.
    bool operator==(const StreamFormat& other) const;
};

struct EncodedFrame
{
    QByteArray data; // in its container form (length-prefixed NAL units for H.264)
    bool key = false;
};

// One running compression sequence: one encoder context over frames of one size.
class SequenceEncoder
{
public:
    ~SequenceEncoder();
    // A sequence for frames of `size` (made even where the codec needs it); none
    // with *error set when the codec cannot be opened.
    static std::unique_ptr<SequenceEncoder> open(const EncoderSettings& settings, QSize size,
                                                 qint32* error);
    // Encodes one frame, scaled to the sequence's size; exactly one packet comes out.
    qint32 encode(const PixelBuffer32& frame, EncodedFrame& out);
    qint32 encode(const QImage& picture, EncodedFrame& out);
    const StreamFormat& format() const;
    const EncoderSettings& settings() const;
    QSize size() const;
    // The frame size a track of `size` has for this codec.
    static QSize frameSize(const MovieCodecInfo& codec, QSize size);

private:
    SequenceEncoder();
    qint32 encodePlane(const uint8_t* data, int stride, int width, int height, int pixelFormat,
                       EncodedFrame& out);
    struct Private;
    std::unique_ptr<Private> d;
};

// Decodes the samples of one track, in order from a key frame.
class MovieFrameDecoder
{
public:
    ~MovieFrameDecoder();
    static std::unique_ptr<MovieFrameDecoder> open(const StreamFormat& format, qint32* error);
    // Decodes one sample; the picture as RGB888 of the track's size.
    qint32 decode(const QByteArray& sample, bool key, QImage* picture);

private:
    MovieFrameDecoder();
    struct Private;
    std::unique_ptr<Private> d;
};

namespace MovieCodecs {
// H.264 in MOV holds avcC and length-prefixed NAL units; libx264 gives start codes.
QByteArray avcConfigurationFromAnnexB(const QByteArray& annexB);
QByteArray lengthPrefixedFromAnnexB(const QByteArray& annexB);
} // namespace MovieCodecs
