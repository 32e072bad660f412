/*
 * Wraps libavcodec and libswscale so that pictures become MOV samples and samples become pictures
 * again. The encoder table is built once from what FFmpeg offers; opening an encoder turns a row
 * of it and the settings into a codec context and a StreamFormat. Each encode call scales one
 * picture into a reused frame, expects one packet back and, for H.264, swaps start codes for
 * length prefixes. A decoder is opened from that StreamFormat and keeps state between samples,
 * since difference frames build on the ones before them.
 */
#include "media/MovieCodecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QtEndian>
#include <mutex>
#include <optional>

namespace {

// Packs four characters with the first in the highest byte, so "avc1" gives 0x61766331. The array
// of five counts the closing null, so a literal of another length does not compile. The uchar
// casts stop a negative char from spreading its sign bits.
constexpr quint32 fourcc(const char (&t)[5])
{
    return (quint32(uchar(t[0])) << 24) | (quint32(uchar(t[1])) << 16) |
           (quint32(uchar(t[2])) << 8) | quint32(uchar(t[3]));
}

// Keeps the rows whose encoder this FFmpeg can find. The order matters, because defaultCodec takes
// the first row that is left.
std::vector<MovieCodecInfo> buildTable()
{
    using Q = MovieCodecInfo;
    const std::vector<MovieCodecInfo> all{
        {MovieCodecs::H264, 1, "libx264", QStringLiteral("H.264"), Q::Crf, true},
        {fourcc("mp4v"), 2, "mpeg4", QStringLiteral("MPEG-4 Video"), Q::QScale, true},
        {fourcc("jpeg"), 3, "mjpeg", QStringLiteral("Photo - JPEG"), Q::QScale, true},
        {fourcc("png "), 4, "png", QStringLiteral("PNG"), Q::Lossless, false},
        {fourcc("rle "), 5, "qtrle", QStringLiteral("Animation"), Q::Lossless, false},
    };
    std::vector<MovieCodecInfo> table;
    for (const auto& row : all)
        if (avcodec_find_encoder_by_name(row.encoder)) table.push_back(row);
    return table;
}

// The mjpeg test has to come first: that row also has evenSize set and would otherwise get the
// limited-range format. The lossless codecs stay in RGB, so no colour is lost to chroma
// subsampling.
AVPixelFormat pixelFormatFor(const MovieCodecInfo& codec)
{
    if (qstrcmp(codec.encoder, "mjpeg") == 0) return AV_PIX_FMT_YUVJ420P;
    if (codec.evenSize) return AV_PIX_FMT_YUV420P;
    return AV_PIX_FMT_RGB24;
}

qint32 codeFor(int averror)
{
    if (averror == AVERROR(ENOMEM)) return MovieError::MemFull;
    return MovieError::CodecErr;
}

// The NAL units between start codes.
std::vector<QByteArray> nalUnits(const QByteArray& annexB)
{
    std::vector<QByteArray> units;
    const auto* p = reinterpret_cast<const uchar*>(annexB.constData());
    const qsizetype n = annexB.size();
    qsizetype i = 0;
    // Returns the length of the start code at a position, or 0. For 00 00 00 01 the three-byte
    // test fails on the third zero and the four-byte test matches, so the extra zero is skipped
    // with the code.
    auto startCodeAt = [&](qsizetype at) -> int {
        if (at + 3 <= n && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1) return 3;
        if (at + 4 <= n && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 0 && p[at + 3] == 1)
            return 4;
        return 0;
    };
    // Stays -1 until the first start code, so bytes in front of it belong to no unit and are
    // dropped.
    qsizetype begin = -1;
    while (i < n) {
        const int sc = startCodeAt(i);
        if (sc) {
            // Two start codes in a row give an empty unit here, which is why the callers skip
            // empty ones.
            if (begin >= 0) units.push_back(annexB.mid(begin, i - begin));
            i += sc;
            begin = i;
        } else {
            ++i;
        }
    }
    if (begin >= 0 && begin < n) units.push_back(annexB.mid(begin));
    // Trailing zero bytes belong to the next start code, not to the unit.
    for (auto& unit : units)
        while (!unit.isEmpty() && unit.back() == '\0')
            unit.chop(1);
    return units;
}

} // namespace

namespace MovieCodecs {

// The table is built on first use and not changed afterwards, so pointers and references to its
// rows stay valid for the rest of the run.
const std::vector<MovieCodecInfo>& available()
{
    static const std::vector<MovieCodecInfo> table = buildTable();
    return table;
}

const MovieCodecInfo* findType(quint32 type)
{
    for (const auto& row : available())
        if (row.type == type) return &row;
    return nullptr;
}

const MovieCodecInfo& defaultCodec()
{
    // Debian's libavcodec has libx264; the table is never empty in practice.
    static const MovieCodecInfo none{
        H264, 1, "libx264", QStringLiteral("H.264"), MovieCodecInfo::Crf, true};
    return available().empty() ? none : available().front();
}

// A known type wins and the codec id is then ignored; the id is tried only for an unknown type. An
// id of 0 means none was chosen and matches no row.
const MovieCodecInfo& lookup(quint32 type, quint32 codecID)
{
    if (const MovieCodecInfo* row = findType(type)) return *row;
    for (const auto& row : available())
        if (codecID != 0 && row.codecID == codecID) return row;
    return defaultCodec();
}

// A straight line from worst to best: quality 0 gives 51, 512 gives 25.5 and 1024 gives 0. Values
// outside the range are clamped first.
double crfFor(qint32 quality)
{
    return 51.0 * (1024 - qBound(0, quality, 1024)) / 1024.0;
}

// The log level is global to libav, so this also quiets its use elsewhere in the process.
void initialise()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// Builds the avcC record from the first SPS and the first PPS found; further ones are ignored. An
// empty result means that one of them was missing or too short.
QByteArray avcConfigurationFromAnnexB(const QByteArray& annexB)
{
    QByteArray sps, pps;
    for (const QByteArray& unit : nalUnits(annexB)) {
        if (unit.isEmpty()) continue;
        // The low five bits of the first byte hold the unit type: 0x67 gives 7, an SPS, and 0x68
        // gives 8, a PPS.
        const int type = uchar(unit[0]) & 0x1F;
        if (type == 7 && sps.isEmpty()) sps = unit;
        if (type == 8 && pps.isEmpty()) pps = unit;
    }
    // Bytes 1 to 3 of the SPS are copied below, so it needs at least four bytes.
    if (sps.size() < 4 || pps.isEmpty()) return QByteArray();
    QByteArray avcc;
    avcc.append(char(1));
    avcc.append(sps.mid(1, 3)); // profile, compatibility, level
    avcc.append(char(0xFF));    // 4-byte lengths
    avcc.append(char(0xE1));    // one SPS
    // Lengths are two bytes with the high one first: 300 is written as 01 2C.
    avcc.append(char(sps.size() >> 8)).append(char(sps.size() & 0xFF)).append(sps);
    avcc.append(char(1));
    avcc.append(char(pps.size() >> 8)).append(char(pps.size() & 0xFF)).append(pps);
    return avcc;
}

// Replaces each start code by the unit's length in four bytes, the size that avcC announces. For
// example, 00 00 01 65 88 becomes 00 00 00 02 65 88.
QByteArray lengthPrefixedFromAnnexB(const QByteArray& annexB)
{
    QByteArray out;
    // A three-byte start code grows by one byte, so the spare 16 bytes cover a usual frame without
    // a second allocation.
    out.reserve(annexB.size() + 16);
    for (const QByteArray& unit : nalUnits(annexB)) {
        if (unit.isEmpty()) continue;
        char length[4];
        qToBigEndian(quint32(unit.size()), length);
        out.append(length, 4).append(unit);
    }
    return out;
}

} // namespace MovieCodecs

namespace {

// The SPS and PPS units of an avcC record, or none when it cannot be read.
std::optional<std::vector<QByteArray>> parameterSets(const QByteArray& avcc)
{
    const auto* p = reinterpret_cast<const uchar*>(avcc.constData());
    const qsizetype n = avcc.size();
    // Seven bytes are the least a record can have: five fixed ones and the two counts. The first
    // byte is the version and must be 1.
    if (n < 7 || p[0] != 1) return std::nullopt;
    std::vector<QByteArray> sets;
    qsizetype at = 5;
    for (int list = 0; list < 2; ++list) {
        if (at >= n) return std::nullopt;
        // The first list holds SPS units and shares its count byte with three reserved bits, so
        // 0xE1 means one; the PPS count uses the whole byte.
        const int count = list == 0 ? (p[at] & 0x1F) : p[at];
        ++at;
        for (int i = 0; i < count; ++i) {
            if (at + 2 > n) return std::nullopt;
            const int length = (p[at] << 8) | p[at + 1];
            at += 2;
            // Checked before the copy because mid() would quietly return a shorter piece, and a
            // cut-off record would pass as whole.
            if (at + length > n) return std::nullopt;
            sets.push_back(avcc.mid(at, length));
            at += length;
        }
    }
    return sets;
}

} // namespace

// For H.264 the parameter sets are compared and not the raw records, so differing reserved bits or
// trailing bytes do not make two formats unequal. If either record cannot be read, the bytes
// decide. The codec tag takes no part.
bool StreamFormat::operator==(const StreamFormat& other) const
{
    if (codecId != other.codecId || width != other.width || height != other.height) return false;
    if (codecId == AV_CODEC_ID_H264) {
        const auto mine = parameterSets(extradata), theirs = parameterSets(other.extradata);
        if (mine && theirs) return *mine == *theirs;
    }
    return extradata == other.extradata;
}

// The sequence encoder ----------------------------------------------------------

struct SequenceEncoder::Private
{
    EncoderSettings settings;
    // Points at a row of the static table or at the fallback row; not owned.
    const MovieCodecInfo* codec = nullptr;
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    // The input the scaler was built for; encodePlane rebuilds it when any of the three changes.
    int scalerWidth = 0, scalerHeight = 0, scalerFormat = -1;
    StreamFormat format;
    // Frames handed to the encoder so far, used as the next presentation time.
    qint64 frames = 0;

    // These calls all accept null, so an encoder that failed halfway through open is cleaned up
    // here as well.
    ~Private()
    {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

SequenceEncoder::SequenceEncoder() : d(std::make_unique<Private>()) {}
SequenceEncoder::~SequenceEncoder() = default;

// Clearing the lowest bit rounds odd sides down: 641 by 481 becomes 640 by 480. A side of 1 would
// become 0, hence the minimum of 2.
QSize SequenceEncoder::frameSize(const MovieCodecInfo& codec, QSize size)
{
    int w = qMax(size.width(), 1), h = qMax(size.height(), 1);
    if (codec.evenSize) {
        w = qMax(2, w & ~1);
        h = qMax(2, h & ~1);
    }
    return QSize(w, h);
}

// Once the encoder object exists, an early return needs no cleanup of its own: the unique_ptr
// destroys Private, which frees whatever was allocated. *error is written on each path, so it must
// not be null.
std::unique_ptr<SequenceEncoder> SequenceEncoder::open(const EncoderSettings& settings, QSize size,
                                                       qint32* error)
{
    MovieCodecs::initialise();
    *error = MovieError::NoErr;
    std::unique_ptr<SequenceEncoder> encoder(new SequenceEncoder);
    Private& p = *encoder->d;
    p.settings = settings;
    p.codec = &MovieCodecs::lookup(settings.codecType, settings.codecID);
    const AVCodec* codec = avcodec_find_encoder_by_name(p.codec->encoder);
    if (!codec) {
        *error = MovieError::NoCodec;
        return nullptr;
    }
    if (size.width() <= 0 || size.height() <= 0) {
        *error = MovieError::ParamErr;
        return nullptr;
    }
    const QSize frame = frameSize(*p.codec, size);
    p.context = avcodec_alloc_context3(codec);
    p.frame = av_frame_alloc();
    p.packet = av_packet_alloc();
    if (!p.context || !p.frame || !p.packet) {
        *error = MovieError::MemFull;
        return nullptr;
    }
    AVCodecContext* c = p.context;
    c->width = frame.width();
    c->height = frame.height();
    c->pix_fmt = pixelFormatFor(*p.codec);
    // The movie's scale of 600 units a second. Frame times rise by one unit a frame whatever the
    // real rate; the length a frame is shown for is given to the movie separately.
    c->time_base = AVRational{1, 600};
    c->framerate = AVRational{0, 1};
    // A key frame, then difference frames each referring to the frame before it.
    c->gop_size = settings.keyFrameRate > 0 ? settings.keyFrameRate : (1 << 30);
    // B-frames would delay and reorder packets, while encodePlane expects the packet of a frame at
    // once.
    c->max_b_frames = 0;
    // Puts the parameter sets into extradata instead of in front of key frames. The sample
    // description below is built from them.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int quality = qBound(0, settings.quality, 1024);
    AVDictionary* options = nullptr;
    switch (p.codec->quality) {
    case MovieCodecInfo::Crf: {
        // One reference frame: a difference frame may look back at the previous frame only.
        c->refs = 1;
        const double crf = MovieCodecs::crfFor(quality);
        av_dict_set(&options, "crf", QByteArray::number(crf, 'f', 2).constData(), 0);
        // Turns off lookahead and frame buffering in libx264, so that one frame in gives one
        // packet out.
        av_dict_set(&options, "tune", "zerolatency", 0);
        break;
    }
    case MovieCodecInfo::QScale: {
        // Maps quality to a quantiser where lower is better: 1024 gives 1, 512 gives 16 and 0
        // gives 31. Adding 512 rounds the division to the nearest step.
        const int qscale = qBound(1, 31 - (quality * 30 + 512) / 1024, 31);
        c->flags |= AV_CODEC_FLAG_QSCALE;
        // libavcodec expects a fixed quantiser in lambda units, hence the factor.
        c->global_quality = qscale * FF_QP2LAMBDA;
        break;
    }
    case MovieCodecInfo::Lossless:
        break;
    }
    if (qstrcmp(p.codec->encoder, "mjpeg") == 0) c->color_range = AVCOL_RANGE_JPEG;
    const int opened = avcodec_open2(c, codec, &options);
    // Opening leaves the options it did not use in the dictionary, so it is freed whether or not
    // the call succeeded.
    av_dict_free(&options);
    if (opened < 0) {
        *error = MovieError::NoCodec;
        return nullptr;
    }
    p.frame->format = c->pix_fmt;
    p.frame->width = c->width;
    p.frame->height = c->height;
    // The format and size must be set before this call, which works out the plane sizes from them.
    if (av_frame_get_buffer(p.frame, 0) < 0) {
        *error = MovieError::MemFull;
        return nullptr;
    }

    // Filled in only now because the encoder writes its extradata while it is being opened.
    StreamFormat& f = p.format;
    f.codecId = int(codec->id);
    // The MOV code from our table, which need not be the tag FFmpeg would choose.
    f.codecTag = p.codec->type;
    f.width = c->width;
    f.height = c->height;
    const QByteArray extradata(reinterpret_cast<const char*>(c->extradata), c->extradata_size);
    f.extradata = codec->id == AV_CODEC_ID_H264 ? MovieCodecs::avcConfigurationFromAnnexB(extradata)
                                                : extradata;
    return encoder;
}

const StreamFormat& SequenceEncoder::format() const
{
    return d->format;
}

const EncoderSettings& SequenceEncoder::settings() const
{
    return d->settings;
}

QSize SequenceEncoder::size() const
{
    return QSize(d->format.width, d->format.height);
}

// Each pixel is four bytes, an unused one and then red, green and blue, so the buffer is read in
// place without conversion.
qint32 SequenceEncoder::encode(const PixelBuffer32& buffer, EncodedFrame& out)
{
    if (buffer.width() <= 0 || buffer.height() <= 0) return MovieError::ParamErr;
    return encodePlane(buffer.baseAddress(), buffer.rowBytes(), buffer.width(), buffer.height(),
                       AV_PIX_FMT_0RGB, out);
}

// The converted image has to live until encodePlane returns, as only a pointer to its bits is
// passed. Its padded row length goes along as the stride.
qint32 SequenceEncoder::encode(const QImage& picture, EncodedFrame& out)
{
    if (picture.isNull()) return MovieError::ParamErr;
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    return encodePlane(rgb.constBits(), int(rgb.bytesPerLine()), rgb.width(), rgb.height(),
                       AV_PIX_FMT_RGB24, out);
}

// The path shared by both encode calls. A failure after the frame was sent leaves the encoder
// ahead of the movie, so the caller should start a new sequence before going on.
qint32 SequenceEncoder::encodePlane(const uint8_t* data, int stride, int width, int height,
                                    int pixelFormat, EncodedFrame& out)
{
    Private& p = *d;
    AVCodecContext* c = p.context;
    if (!p.scaler || p.scalerWidth != width || p.scalerHeight != height ||
        p.scalerFormat != pixelFormat) {
        // The old scaler is freed first; if the new one cannot be made the pointer is null, and
        // the next call tries again.
        sws_freeContext(p.scaler);
        p.scaler = sws_getContext(width, height, AVPixelFormat(pixelFormat), c->width, c->height,
                                  c->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!p.scaler) return MovieError::MemFull;
        p.scalerWidth = width;
        p.scalerHeight = height;
        p.scalerFormat = pixelFormat;
    }
    // The encoder may still hold a reference to the last frame's pixels; this gives us a fresh
    // buffer then, so they are not overwritten.
    if (av_frame_make_writable(p.frame) < 0) return MovieError::MemFull;
    const uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    sws_scale(p.scaler, planes, strides, 0, height, p.frame->data, p.frame->linesize);
    p.frame->pts = p.frames++;
    // Leaves the choice of key or difference frame to the encoder, which follows gop_size.
    p.frame->pict_type = AV_PICTURE_TYPE_NONE;

    int ret = avcodec_send_frame(c, p.frame);
    if (ret < 0) return codeFor(ret);
    ret = avcodec_receive_packet(c, p.packet);
    if (ret < 0) return MovieError::CodecErr; // no packet for this frame: never with our settings
    // A deep copy, so the bytes outlast the packet that is released below.
    const QByteArray bytes(reinterpret_cast<const char*>(p.packet->data), p.packet->size);
    out.key = (p.packet->flags & AV_PKT_FLAG_KEY) != 0;
    out.data =
        c->codec_id == AV_CODEC_ID_H264 ? MovieCodecs::lengthPrefixedFromAnnexB(bytes) : bytes;
    av_packet_unref(p.packet);
    if (out.data.isEmpty()) return MovieError::CodecErr;
    return MovieError::NoErr;
}

// The decoder -------------------------------------------------------------------

struct MovieFrameDecoder::Private
{
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    StreamFormat format;

    ~Private()
    {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

MovieFrameDecoder::MovieFrameDecoder() : d(std::make_unique<Private>()) {}
MovieFrameDecoder::~MovieFrameDecoder() = default;

// Follows the same pattern as the encoder's open: Private frees whatever exists when a step fails.
// The format normally comes from a track's sample description.
std::unique_ptr<MovieFrameDecoder> MovieFrameDecoder::open(const StreamFormat& format,
                                                           qint32* error)
{
    MovieCodecs::initialise();
    *error = MovieError::NoErr;
    std::unique_ptr<MovieFrameDecoder> decoder(new MovieFrameDecoder);
    Private& p = *decoder->d;
    p.format = format;
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(format.codecId));
    if (!codec) {
        *error = MovieError::NoCodec;
        return nullptr;
    }
    p.context = avcodec_alloc_context3(codec);
    p.frame = av_frame_alloc();
    p.packet = av_packet_alloc();
    if (!p.context || !p.frame || !p.packet) {
        *error = MovieError::MemFull;
        return nullptr;
    }
    p.context->width = format.width;
    p.context->height = format.height;
    p.context->codec_tag = format.codecTag;
    p.context->thread_count = 1; // a frame out for every sample in
    if (!format.extradata.isEmpty()) {
        // The context frees this buffer itself, so it must come from libav's allocator. The zeroed
        // padding is required because bitstream readers may read past the end.
        p.context->extradata = static_cast<uint8_t*>(
            av_mallocz(size_t(format.extradata.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!p.context->extradata) {
            *error = MovieError::MemFull;
            return nullptr;
        }
        memcpy(p.context->extradata, format.extradata.constData(), size_t(format.extradata.size()));
        p.context->extradata_size = int(format.extradata.size());
    }
    if (avcodec_open2(p.context, codec, nullptr) < 0) {
        *error = MovieError::NoCodec;
        return nullptr;
    }
    return decoder;
}

// Samples must arrive in track order from a key frame on. A sample that yields no frame at once
// counts as a codec failure.
qint32 MovieFrameDecoder::decode(const QByteArray& sample, bool key, QImage* picture)
{
    Private& p = *d;
    if (av_new_packet(p.packet, int(sample.size())) < 0) return MovieError::MemFull;
    memcpy(p.packet->data, sample.constData(), size_t(sample.size()));
    if (key) p.packet->flags |= AV_PKT_FLAG_KEY;
    int ret = avcodec_send_packet(p.context, p.packet);
    // The decoder has taken its own reference by now, so the packet is released before the result
    // is looked at and no path leaks it.
    av_packet_unref(p.packet);
    if (ret < 0) return MovieError::CodecErr;
    ret = avcodec_receive_frame(p.context, p.frame);
    if (ret < 0) return MovieError::CodecErr;
    // libav can return a damaged frame with its gaps filled in; such a picture is refused instead
    // of being passed on as good.
    if (p.frame->decode_error_flags != 0 || (p.frame->flags & AV_FRAME_FLAG_CORRUPT)) {
        av_frame_unref(p.frame);
        return MovieError::CodecErr;
    }
    const int w = p.frame->width, h = p.frame->height;
    QImage out(w, h, QImage::Format_RGB888);
    // Returns the same scaler while size and format stay the same, and otherwise frees it and
    // makes another. The size is the decoded frame's own, not the one in the format.
    p.scaler = sws_getCachedContext(p.scaler, w, h, AVPixelFormat(p.frame->format), w, h,
                                    AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!p.scaler || out.isNull()) {
        av_frame_unref(p.frame);
        return MovieError::MemFull;
    }
    uint8_t* planes[4] = {out.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(out.bytesPerLine()), 0, 0, 0};
    sws_scale(p.scaler, p.frame->data, p.frame->linesize, 0, h, planes, strides);
    av_frame_unref(p.frame);
    // With a null picture the sample is still decoded, which lets a caller step over frames that
    // later ones depend on.
    if (picture) *picture = out;
    return MovieError::NoErr;
}
