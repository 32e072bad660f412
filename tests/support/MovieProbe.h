/*
 * Examines a movie in three independent ways and returns plain values for tests to compare.
 * probe() parses the JSON of an ffprobe process, topLevelBoxes() walks the box headers itself, and
 * decode() reduces each frame to its centre colour and time. The functions share no state and
 * report failure through their results, so check opened or clean before relying on the other
 * fields. sameColour() then matches decoded colours against expected ones.
 */
#pragma once
// Checks of movie files from outside the writer: ffprobe for what any player
// reads, libav decoding for every frame's picture, and the order of the boxes.

#include "support/MovieColours.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtEndian>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace MovieProbe {

// The -1 values remain when no video stream was read; a stream that merely lacks the field gives
// 0.
struct Probe
{
    bool opened = false;
    QString codecName;
    QString codecTag;
    int width = 0;
    int height = 0;
    int frames = -1;        // frames ffprobe decoded
    QString timeBase;       // of the video stream
    qint64 durationTs = -1; // of the video stream, in its time base
    QString error;          // what ffprobe said on its error stream
};

inline Probe probe(const QString& path)
{
    Probe result;
    QProcess ffprobe;
    // Counting frames makes ffprobe decode the whole stream, hence the long time limit below.
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                   QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                   QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_name,codec_tag_string,width,height,nb_read_frames,"
                                  "time_base,duration_ts"),
                   QStringLiteral("-of"), QStringLiteral("json"), path});
    // Also false when ffprobe cannot be started; the result then keeps its defaults, with an empty
    // error.
    if (!ffprobe.waitForFinished(120000)) return result;
    result.error = QString::fromUtf8(ffprobe.readAllStandardError()).trimmed();
    if (ffprobe.exitCode() != 0) return result;
    const QJsonArray streams = QJsonDocument::fromJson(ffprobe.readAllStandardOutput())
                                   .object()
                                   .value("streams")
                                   .toArray();
    // Set before the stream check, so a readable file without video is opened with frames still
    // -1.
    result.opened = true;
    if (streams.isEmpty()) return result;
    const QJsonObject s = streams.first().toObject();
    result.codecName = s.value("codec_name").toString();
    result.codecTag = s.value("codec_tag_string").toString();
    result.width = s.value("width").toInt();
    result.height = s.value("height").toInt();
    // ffprobe writes this count as a JSON string, on which a direct toInt() would give 0.
    result.frames = s.value("nb_read_frames").toString().toInt();
    result.timeBase = s.value("time_base").toString();
    result.durationTs = s.value("duration_ts").toVariant().toLongLong();
    return result;
}

// The four-character types of the file's top-level boxes, in order.
inline QStringList topLevelBoxes(const QString& path)
{
    QStringList types;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return types;
    const qint64 size = file.size();
    qint64 at = 0;
    while (at + 8 <= size) {
        file.seek(at);
        // Sixteen bytes cover the long header form; a last box may have only eight left.
        const QByteArray head = file.read(16);
        if (head.size() < 8) break;
        qint64 boxSize = qFromBigEndian<quint32>(head.constData());
        // Size 1 means that a 64-bit size follows the type; size 0 below means the box runs to the
        // end of the file.
        if (boxSize == 1 && head.size() == 16)
            boxSize = qFromBigEndian<quint64>(head.constData() + 8);
        if (boxSize == 0) boxSize = size - at;
        // A size smaller than the header itself is invalid, and a zero step would loop forever.
        if (boxSize < 8) break;
        // Listed even if the box claims more than the file holds: a 1000-byte box in a 500-byte
        // file is named, then the loop ends.
        types << QString::fromLatin1(head.mid(4, 4));
        at += boxSize;
    }
    return types;
}

// The two vectors run in parallel: entry i of each belongs to the same frame.
struct Decoded
{
    bool clean = false;        // every packet decoded without an error
    std::vector<QRgb> colours; // the centre pixel of each frame
    std::vector<qint64> pts;   // each frame's time, in 1/600 s
};

// Decodes every frame of the first video stream with libav.
inline Decoded decode(const QString& path)
{
    Decoded out;
    AVFormatContext* format = nullptr;
    // On failure libav frees the context itself, so there is nothing to close here.
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return out;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return out;
    }
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&format);
        return out;
    }
    AVStream* stream = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, stream->codecpar);
    context->thread_count = 1;
    // Makes the decoder report damage as an error where it might otherwise conceal it.
    context->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
    // A failed open skips the reading loop but still reaches the shared cleanup at the end.
    bool clean = avcodec_open2(context, codec, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    // Drains the decoder, since one packet may yield no frame or several.
    auto take = [&]() {
        while (avcodec_receive_frame(context, frame) >= 0) {
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) clean = false;
            uint8_t rgb[3] = {0, 0, 0};
            const int w = frame->width, h = frame->height;
            std::vector<uint8_t> row(size_t(w) * 3 * size_t(h));
            // The context is reused while size and format stay the same and rebuilt when they
            // change. Source and target sizes match, so only the pixel format is converted.
            scaler = sws_getCachedContext(scaler, w, h, AVPixelFormat(frame->format), w, h,
                                          AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
            uint8_t* planes[4] = {row.data(), nullptr, nullptr, nullptr};
            const int strides[4] = {w * 3, 0, 0, 0};
            sws_scale(scaler, frame->data, frame->linesize, 0, h, planes, strides);
            // Rows are packed without padding: at 640x480 this is (240 * 640 + 320) * 3 = 461760.
            const size_t centre = (size_t(h / 2) * size_t(w) + size_t(w / 2)) * 3;
            memcpy(rgb, row.data() + centre, 3);
            out.colours.push_back(qRgb(rgb[0], rgb[1], rgb[2]));
            // With a time base of 1/30, timestamp 2 becomes 40.
            out.pts.push_back(
                av_rescale_q(frame->best_effort_timestamp, stream->time_base, AVRational{1, 600}));
            av_frame_unref(frame);
        }
    };
    while (clean) {
        const int read = av_read_frame(format, packet);
        if (read == AVERROR_EOF) break;
        if (read < 0) {
            clean = false;
            break;
        }
        if (packet->stream_index == index) {
            // Draining after each packet leaves the decoder ready for the next; a refused packet
            // would count as an error.
            if (avcodec_send_packet(context, packet) < 0) clean = false;
            take();
        }
        av_packet_unref(packet);
    }
    // A null packet flushes the decoder; without it, frames held back for reordering would be
    // missing.
    avcodec_send_packet(context, nullptr);
    take();
    out.clean = clean;
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return out;
}

// Colours of lossy frames compare within a tolerance.
inline bool sameColour(QRgb a, QRgb b, int tolerance = 24)
{
    // Each channel must agree, limit included: at 24, red 220 matches 196 but not 195.
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace MovieProbe
