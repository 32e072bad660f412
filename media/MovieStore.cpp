/*
 * Keeps the one video track of a movie as encoded samples in a file and, in memory, a list of
 * pieces, each a span of media time; the track is the pieces played in order. A working file is a
 * fragmented MOV: addMediaSample appends a frame as one fragment, insertMedia and deleteSegment
 * change the pieces, and writeHeader appends them as a record that readFile finds again on
 * opening. newTrack comes before the first sample, and a sample shows in the track after
 * insertMedia has placed it. A file of another kind is copied into a working file beside it, which
 * then takes its name, before it is changed. writeTrack does that copying and the flattening too,
 * through a Sink, and re-encodes frames that have lost the frame they depend on.
 */
#include "media/MovieStore.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtEndian>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 PageSize = 4096;
// Our edit records: a 'uuid' box of this id.
constexpr uchar EditRecordId[16] = {0x70, 0x69, 0x63, 0x74, 0x61, 0x76, 0x6f, 0x2d,
                                    0x65, 0x64, 0x69, 0x74, 0x73, 0x2d, 0x76, 0x31};
// First number of a record's payload. readFile passes over a record with another version and then
// plays all the media in order as one piece.
constexpr quint32 EditRecordVersion = 1;

// The array type admits just a four-character literal with its terminator. "moof" gives
// 0x6D6F6F66, the value a big-endian read of a box's type yields.
quint32 fourcc(const char (&t)[5])
{
    return (quint32(uchar(t[0])) << 24) | (quint32(uchar(t[1])) << 16) |
           (quint32(uchar(t[2])) << 8) | quint32(uchar(t[3]));
}

// Takes errno as an argument so that callers fetch it right after the failed call, before a close
// or unlink can overwrite it.
qint32 ioCode(int err)
{
    if (err == ENOENT || err == ENOTDIR) return MovieError::FileNotFound;
    if (err == ENOMEM) return MovieError::MemFull;
    return MovieError::IOError;
}

// Writes at an explicit offset, so the descriptor's own position plays no part. After false, errno
// still holds the cause for ioCode, and part of the bytes may be in the file.
bool writeAll(int fd, const char* data, qint64 size, qint64 at)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), off_t(at));
        if (n < 0) {
            // A signal interrupted the call before it wrote anything; the same bytes are tried
            // again.
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
        at += n;
    }
    return true;
}

bool readAll(int fd, char* data, qint64 size, qint64 at)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size_t(size), off_t(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The file ended before `size` bytes were read. That is a failure too, but errno does not
        // describe it, so callers return a code of their own.
        if (n == 0) return false;
        data += n;
        size -= n;
        at += n;
    }
    return true;
}

// A box that readers skip, used to fill space. `size` counts the 8 header bytes and must be at
// least 8, which paddingBefore sees to.
QByteArray freeBox(qint64 size)
{
    QByteArray box(int(size), '\0');
    qToBigEndian(quint32(size), box.data());
    memcpy(box.data() + 4, "free", 4);
    return box;
}

// Padding in front of a header of `size` bytes at `at`, so that the header lies
// in one page: a page is written whole or not at all when a process is killed.
qint64 paddingBefore(qint64 at, qint64 size)
{
    // A header over 4088 bytes goes in without padding and may cross a page boundary.
    if (size > PageSize - 8) return 0;
    const qint64 inPage = at % PageSize;
    if (inPage + size <= PageSize) return 0;
    qint64 pad = PageSize - inPage;
    // The padding is itself a box and needs 8 bytes for its header. At 4000 a header of 200 gets
    // 96 bytes and starts at 4096; at 4092 the 4 bytes left are too few, so 4100 are used and it
    // starts at 8192.
    if (pad < 8) pad += PageSize;
    return pad;
}

// One box found in a buffer. `offset` counts from the start of that buffer, `size` includes the
// header, and `header` is 8, or 16 when the size is stored in 64 bits.
struct Box
{
    qint64 offset;
    qint64 size;
    quint32 type;
    qint64 header;
};

// The boxes of `bytes` from `from` to `to`; stops at one that does not fit.
std::vector<Box> boxesIn(const QByteArray& bytes, qint64 from, qint64 to)
{
    std::vector<Box> boxes;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    qint64 at = from;
    while (at + 8 <= to) {
        qint64 size = qFromBigEndian<quint32>(p + at);
        const quint32 type = qFromBigEndian<quint32>(p + at + 4);
        qint64 header = 8;
        // A size field of 1 means that the real size follows the type as a 64-bit number.
        if (size == 1) {
            if (at + 16 > to) break;
            size = qint64(qFromBigEndian<quint64>(p + at + 8));
            header = 16;
        }
        // A size smaller than its own header, 0 and a negative 64-bit value among them, would keep
        // `at` from moving past the box; it ends the walk like a box that runs over `to`.
        if (size < header || at + size > to) break;
        boxes.push_back({at, size, type, header});
        at += size;
    }
    return boxes;
}

// One sample as a fragment header describes it. `pos` is the place of its data in the file, not in
// the fragment, and `duration` is in units of 1/600 second.
struct FragmentSample
{
    qint64 pos;
    qint32 size;
    qint32 duration;
    bool key;
};

// The bit samplesOfFragment tests to tell a difference frame from a key frame. The two values
// below are what patchFragment writes, and just the second has this bit set.
constexpr quint32 NonSyncSample = 0x00010000;
constexpr quint32 SyncSampleFlags = 0x02000000;    // depends on no other sample
constexpr quint32 NonSyncSampleFlags = 0x01010000; // depends on others, not a sync sample

// The samples one fragment header describes, in order; false when it cannot be read.
bool samplesOfFragment(const QByteArray& moof, qint64 moofOffset, std::vector<FragmentSample>& out)
{
    const auto* p = reinterpret_cast<const uchar*>(moof.constData());
    const qint64 n = moof.size();
    auto u32 = [&](qint64 at) -> std::optional<quint32> {
        if (at < 0 || at + 4 > n) return std::nullopt;
        return qFromBigEndian<quint32>(p + at);
    };
    // Starts at 8 to step over the moof's own header and walk its children.
    for (const Box& traf : boxesIn(moof, 8, n)) {
        if (traf.type != fourcc("traf")) continue;
        // Data offsets count from the start of the moof unless the tfhd box gives a base of its
        // own. That is the default_base_moof layout makeMuxer asks for.
        qint64 base = moofOffset;
        quint32 defaultDuration = 0, defaultSize = 0, defaultFlags = 0;
        for (const Box& box : boxesIn(moof, traf.offset + traf.header, traf.offset + traf.size)) {
            const qint64 body = box.offset + box.header;
            const auto vf = u32(body);
            if (!vf) return false;
            // The first four bytes of these boxes hold the version in the top byte and the flags
            // in the other three. The flags tell which optional fields follow, so every later
            // offset depends on them.
            const quint32 flags = *vf & 0xFFFFFF;
            if (box.type == fourcc("tfhd")) {
                // Skips the version, the flags and the track id. The optional fields then come in
                // a fixed order, and each one present must move `at` on even when its value is not
                // used.
                qint64 at = body + 8;
                if (flags & 0x1) {
                    if (at + 8 > n) return false;
                    base = qint64(qFromBigEndian<quint64>(p + at));
                    at += 8;
                }
                if (flags & 0x2) at += 4;
                if (flags & 0x8) defaultDuration = u32(at).value_or(0), at += 4;
                if (flags & 0x10) defaultSize = u32(at).value_or(0), at += 4;
                if (flags & 0x20) defaultFlags = u32(at).value_or(0), at += 4;
            } else if (box.type == fourcc("trun")) {
                const auto count = u32(body + 4);
                // Bounds the loop below when a damaged header gives an absurd count.
                if (!count || *count > 100000) return false;
                qint64 at = body + 8;
                qint64 data = base;
                if (flags & 0x1) {
                    const auto offset = u32(at);
                    if (!offset) return false;
                    // The offset is signed and relative to the base: a moof at 5000 with an offset
                    // of 108 has its first sample at 5108.
                    data = base + qint32(*offset);
                    at += 4;
                }
                std::optional<quint32> firstFlags;
                // These flags stand for the first sample alone, in place of the default; flags
                // stored with the sample itself override both.
                if (flags & 0x4) firstFlags = u32(at), at += 4;
                for (quint32 i = 0; i < *count; ++i) {
                    quint32 duration = defaultDuration, size = defaultSize,
                            sampleFlags = defaultFlags;
                    if (i == 0 && firstFlags) sampleFlags = *firstFlags;
                    if (flags & 0x100) duration = u32(at).value_or(0), at += 4;
                    if (flags & 0x200) size = u32(at).value_or(0), at += 4;
                    if (flags & 0x400) sampleFlags = u32(at).value_or(0), at += 4;
                    if (flags & 0x800) at += 4;
                    // Reads past the end gave 0 through value_or, and `at` shows them here.
                    // Samples pushed earlier stay in `out`, so readFile also checks each position
                    // against the end of the last whole box.
                    if (at > n || duration == 0 || size == 0) return false;
                    // A duration is held to 2,160,000 units, one hour.
                    out.push_back({data, qint32(size), qint32(qMin<quint32>(duration, 600 * 3600)),
                                   (sampleFlags & NonSyncSample) == 0});
                    // The samples of one run lie back to back, so each starts where the one before
                    // it ended.
                    data += size;
                }
            }
        }
    }
    return true;
}

} // namespace

// The working file's writer ---------------------------------------------------------
//
// FFmpeg's MOV muxer makes the sample description and each one-sample fragment
// in memory; the writer puts them into the file in an order that keeps every
// prefix of the file a playable movie, numbering the fragments and giving
// each its media time.

class FragmentWriter
{
public:
    // No trailer is written, as the fragments already in the file need none. The I/O context was
    // supplied by makeMuxer, so freeing the muxer leaves it alone; its buffer is freed through the
    // context because FFmpeg may have replaced the one allocated at first.
    ~FragmentWriter()
    {
        if (m_context) {
            avformat_free_context(m_context);
        }
        if (m_io) {
            av_freep(&m_io->buffer);
            avio_context_free(&m_io);
        }
    }

    // Starts a muxer on the description; its header goes to the file only when `writeInit`.
    static qint32 start(int fd, qint64 at, const StreamFormat& format, bool writeInit,
                        quint32 firstSequence, std::unique_ptr<FragmentWriter>& writer)
    {
        std::unique_ptr<FragmentWriter> w(new FragmentWriter);
        w->m_fd = fd;
        w->m_end = at;
        w->m_sequence = firstSequence;
        // The muxer must have made its header before it takes a packet, so this runs even when the
        // file already has one and the header is thrown away.
        const qint32 made = w->makeMuxer(format);
        if (made != MovieError::NoErr) return made;
        if (writeInit) {
            if (!writeAll(fd, w->m_buffer.constData(), w->m_buffer.size(), at))
                return ioCode(errno);
            w->m_end = at + w->m_buffer.size();
        }
        // Whatever stayed here would come in front of the first fragment, and append would refuse
        // it for having more than two boxes.
        w->m_buffer.clear();
        writer = std::move(w);
        return MovieError::NoErr;
    }

    qint64 end() const { return m_end; }
    quint32 nextSequence() const { return m_sequence; }

    // Turns one frame into one fragment and reports where its data landed. The muxer's clock
    // starts at 0 in each writer, so the real media time comes in as `mediaTime` and is patched
    // in. When a write fails, m_end and m_sequence stay as they were and the next box goes to the
    // same place.
    qint32 append(const QByteArray& data, bool key, qint32 mediaTime, qint32 duration,
                  qint64* samplePos, qint32* sampleSize)
    {
        AVPacket* packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, int(data.size())) < 0) {
            av_packet_free(&packet);
            return MovieError::MemFull;
        }
        memcpy(packet->data, data.constData(), size_t(data.size()));
        packet->stream_index = 0;
        packet->pts = packet->dts = m_muxerTime;
        packet->duration = duration;
        if (key) packet->flags |= AV_PKT_FLAG_KEY;
        int ret = av_write_frame(m_context, packet);
        av_packet_free(&packet);
        // With frag_custom set, a null packet tells the muxer to close the fragment now, so each
        // frame gets one of its own.
        if (ret >= 0) ret = av_write_frame(m_context, nullptr);
        if (ret < 0) return MovieError::IOError;
        avio_flush(m_context->pb);
        m_muxerTime += duration;

        // Leaves m_buffer empty for the next frame on the error returns below as well.
        QByteArray fragment = std::exchange(m_buffer, QByteArray());
        const std::vector<Box> boxes = boxesIn(fragment, 0, fragment.size());
        // The code below splits the fragment at the end of the moof, which is right just for one
        // moof followed by one mdat.
        if (boxes.size() != 2 || boxes[0].type != fourcc("moof") || boxes[1].type != fourcc("mdat"))
            return MovieError::IOError;
        if (!patchFragment(fragment, boxes[0], mediaTime, key)) return MovieError::IOError;

        const qint64 moofSize = boxes[0].size;
        const qint64 pad = paddingBefore(m_end, moofSize);
        // With m_end at 4000 and a moof of 200 bytes, the padding takes 96, the moof goes to 4096
        // and the mdat to 4296. The offset inside the moof counts from the moof itself, so it
        // stays true wherever the pair is put.
        const qint64 mdatAt = m_end + pad + moofSize;
        // The sample's data first: a fragment header never refers to bytes not yet written.
        if (!writeAll(m_fd, fragment.constData() + moofSize, boxes[1].size, mdatAt))
            return ioCode(errno);
        // Padding and header go out in one write at m_end. Until then that place reads as zeros
        // when the data behind it has been written, and the scan in readFile stops there.
        QByteArray head = pad ? freeBox(pad) : QByteArray();
        head.append(fragment.constData(), moofSize);
        if (!writeAll(m_fd, head.constData(), head.size(), m_end)) return ioCode(errno);
        *samplePos = mdatAt + boxes[1].header;
        *sampleSize = qint32(boxes[1].size - boxes[1].header);
        m_end = mdatAt + boxes[1].size;
        ++m_sequence;
        return MovieError::NoErr;
    }

    // Appends a 'uuid' box: size, type, the 16-byte id, then the payload. Earlier records remain
    // in the file; the last one counts.
    qint32 appendRecord(const QByteArray& payload)
    {
        QByteArray box(8 + 16, '\0');
        qToBigEndian(quint32(box.size() + payload.size()), box.data());
        memcpy(box.data() + 4, "uuid", 4);
        memcpy(box.data() + 8, EditRecordId, 16);
        box.append(payload);
        // A record has 36 bytes besides its pieces and 8 for each piece, so up to 506 pieces keep
        // it within the padded size.
        const qint64 pad = paddingBefore(m_end, box.size());
        if (pad) box.prepend(freeBox(pad));
        if (!writeAll(m_fd, box.constData(), box.size(), m_end)) return ioCode(errno);
        m_end += box.size();
        return MovieError::NoErr;
    }

private:
    FragmentWriter() = default;

    // FFmpeg hands its output to this callback. It must return the number of bytes taken, as a
    // negative value would mean an error.
    static int writePacket(void* opaque, uint8_t* buf, int size)
    {
        static_cast<FragmentWriter*>(opaque)->m_buffer.append(reinterpret_cast<const char*>(buf),
                                                              size);
        return size;
    }

    qint32 makeMuxer(const StreamFormat& format)
    {
        if (avformat_alloc_output_context2(&m_context, nullptr, "mov", nullptr) < 0 || !m_context)
            return MovieError::MemFull;
        constexpr int bufferSize = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
        if (!buffer) return MovieError::MemFull;
        // The context keeps `this` as the callback's argument, so a FragmentWriter must stay at
        // one address; it is created on the heap and passed on by its pointer.
        m_io = avio_alloc_context(buffer, bufferSize, 1, this, nullptr, &writePacket, nullptr);
        // The context owns the buffer just when it was created; until then the buffer must be
        // freed here.
        if (!m_io) {
            av_free(buffer);
            return MovieError::MemFull;
        }
        // m_buffer takes bytes at its end and cannot be rewritten, so the muxer must not try to go
        // back and fill in a size.
        m_io->seekable = 0;
        m_context->pb = m_io;
        m_context->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
        AVStream* stream = avformat_new_stream(m_context, nullptr);
        if (!stream) return MovieError::MemFull;
        if (!fillParameters(stream->codecpar, format)) return MovieError::MemFull;
        stream->time_base = AVRational{1, MovieStore::TimeScale};
        AVDictionary* options = nullptr;
        // The header is made without samples, before any frame exists; a fragment ends when append
        // asks for it; data offsets count from the moof; and no index is written at the end.
        av_dict_set(&options, "movflags", "empty_moov+frag_custom+default_base_moof+skip_trailer",
                    0);
        // Without a fixed time scale the muxer may choose a finer one, and the media times
        // patchFragment writes would then be in the wrong unit.
        av_dict_set(&options, "video_track_timescale", "600", 0);
        av_dict_set(&options, "movie_timescale", "600", 0);
        const int ret = avformat_write_header(m_context, &options);
        av_dict_free(&options);
        if (ret < 0) return MovieError::BadDescription;
        avio_flush(m_io);
        return MovieError::NoErr;
    }

    // Gives the fragment its number, its key-frame flags and its media time by overwriting fields
    // in place, so no size or offset changes. False means no time field was found, and append then
    // refuses the fragment, which would otherwise carry the muxer's own time.
    bool patchFragment(QByteArray& fragment, const Box& moof, qint32 mediaTime, bool key)
    {
        auto* p = reinterpret_cast<uchar*>(fragment.data());
        bool timed = false;
        const quint32 sampleFlags = key ? SyncSampleFlags : NonSyncSampleFlags;
        for (const Box& child :
             boxesIn(fragment, moof.offset + moof.header, moof.offset + moof.size)) {
            // The number lies 12 bytes in, after the 8-byte header, the version and the flags.
            if (child.type == fourcc("mfhd") && child.size >= 16)
                qToBigEndian(m_sequence, p + child.offset + 12);
            if (child.type != fourcc("traf")) continue;
            for (const Box& t :
                 boxesIn(fragment, child.offset + child.header, child.offset + child.size)) {
                const qint64 body = t.offset + t.header;
                const quint32 flags = qFromBigEndian<quint32>(p + body) & 0xFFFFFF;
                // One sample a fragment: its flags say whether it is a key frame.
                if (t.type == fourcc("tfhd")) {
                    // Steps over the version, flags and track id, then over each optional field
                    // present: base offset, description index, default duration and default size.
                    // The default flags come next.
                    qint64 at = body + 8 + ((flags & 0x1) ? 8 : 0) + ((flags & 0x2) ? 4 : 0) +
                                ((flags & 0x8) ? 4 : 0) + ((flags & 0x10) ? 4 : 0);
                    if ((flags & 0x20) && at + 4 <= t.offset + t.size)
                        qToBigEndian(sampleFlags, p + at);
                }
                if (t.type == fourcc("trun")) {
                    qint64 at = body + 8 + ((flags & 0x1) ? 4 : 0);
                    if ((flags & 0x4) && at + 4 <= t.offset + t.size)
                        qToBigEndian(sampleFlags, p + at);
                    // Goes on past the first-sample flags and then past the sample's own duration
                    // and size, to the flags stored with the sample.
                    at += (flags & 0x4) ? 4 : 0;
                    at += ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0);
                    if ((flags & 0x400) && at + 4 <= t.offset + t.size)
                        qToBigEndian(sampleFlags, p + at);
                }
                if (t.type != fourcc("tfdt")) continue;
                const uchar version = p[t.offset + 8];
                // Version 1 stores the time in 64 bits and version 0 in 32, so the boxes need 20
                // and 16 bytes; a shorter one is left alone and does not count as timed.
                if (version == 1 && t.size >= 20) {
                    qToBigEndian(quint64(mediaTime), p + t.offset + 12);
                    timed = true;
                } else if (version == 0 && t.size >= 16) {
                    qToBigEndian(quint32(mediaTime), p + t.offset + 12);
                    timed = true;
                }
            }
        }
        return timed;
    }

public:
    // Used for the working file's muxer and for MovSink. A false return means memory ran out.
    static bool fillParameters(AVCodecParameters* par, const StreamFormat& format)
    {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AVCodecID(format.codecId);
        // With no tag given, the muxer picks the one the MOV format uses for this codec.
        par->codec_tag = 0;
        par->width = format.width;
        par->height = format.height;
        if (!format.extradata.isEmpty()) {
            // The stream frees this copy, so it must come from FFmpeg's allocator, with the zeroed
            // padding its parsers may read beyond the end.
            par->extradata = static_cast<uint8_t*>(
                av_mallocz(size_t(format.extradata.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata) return false;
            memcpy(par->extradata, format.extradata.constData(), size_t(format.extradata.size()));
            par->extradata_size = int(format.extradata.size());
        }
        return true;
    }

private:
    // Borrowed: the writer does not close it. The store does, or rebuildWorkingFile when it fails.
    int m_fd = -1;
    qint64 m_end = 0;
    quint32 m_sequence = 1;
    // The muxer's clock, the sum of the durations given to this writer. It differs from the media
    // time once a writer goes on with an existing file.
    qint64 m_muxerTime = 0;
    AVFormatContext* m_context = nullptr;
    AVIOContext* m_io = nullptr;
    QByteArray m_buffer;
};

// Sinks of a track being written out ---------------------------------------------------

class MovieStore::Sink
{
public:
    virtual ~Sink() = default;
    // writeTrack calls begin once, then write for each frame in playing order, then finish. After
    // an error it makes no further call, so a sink's destructor must cope with an unfinished file.
    virtual qint32 begin(const StreamFormat& format) = 0;
    virtual qint32 write(const QByteArray& data, bool key, qint32 duration) = 0;
    virtual qint32 finish() = 0;
};

// A self-contained MOV through FFmpeg's muxer.
class MovieStore::MovSink : public Sink
{
public:
    MovSink(QString path, bool headerFirst) : m_path(std::move(path)), m_headerFirst(headerFirst) {}
    ~MovSink() override
    {
        if (m_context) {
            // The output is still open here when finish was not reached; avio_closep clears the
            // pointer, so it is not closed twice.
            if (m_context->pb) avio_closep(&m_context->pb);
            avformat_free_context(m_context);
        }
    }
    qint32 begin(const StreamFormat& format) override
    {
        // The muxer opens the file again by name to move the header first.
        if (avformat_alloc_output_context2(&m_context, nullptr, "mov",
                                           QFile::encodeName(m_path).constData()) < 0 ||
            !m_context)
            return MovieError::MemFull;
        m_context->flags |= AVFMT_FLAG_BITEXACT;
        AVStream* stream = avformat_new_stream(m_context, nullptr);
        if (!stream || !FragmentWriter::fillParameters(stream->codecpar, format))
            return MovieError::MemFull;
        stream->time_base = AVRational{1, TimeScale};
        if (avio_open(&m_context->pb, QFile::encodeName(m_path).constData(), AVIO_FLAG_WRITE) < 0)
            return MovieError::IOError;
        AVDictionary* options = nullptr;
        if (m_headerFirst) av_dict_set(&options, "movflags", "+faststart", 0);
        av_dict_set(&options, "video_track_timescale", "600", 0);
        av_dict_set(&options, "movie_timescale", "600", 0);
        const int ret = avformat_write_header(m_context, &options);
        av_dict_free(&options);
        return ret < 0 ? MovieError::BadDescription : MovieError::NoErr;
    }
    qint32 write(const QByteArray& data, bool key, qint32 duration) override
    {
        AVPacket* packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, int(data.size())) < 0) {
            av_packet_free(&packet);
            return MovieError::MemFull;
        }
        memcpy(packet->data, data.constData(), size_t(data.size()));
        // Frames come in playing order and each starts where the last one ended, so one running
        // sum serves as both decoding and display time.
        packet->pts = packet->dts = m_time;
        packet->duration = duration;
        if (key) packet->flags |= AV_PKT_FLAG_KEY;
        const int ret = av_write_frame(m_context, packet);
        av_packet_free(&packet);
        m_time += duration;
        return ret < 0 ? MovieError::IOError : MovieError::NoErr;
    }
    qint32 finish() override
    {
        // The trailer writes the sample tables, without which the file cannot be played, and moves
        // them to the front when that was asked for.
        if (av_write_trailer(m_context) < 0) return MovieError::IOError;
        // Closing flushes the last buffered bytes, so a full disk may show up only here.
        if (avio_closep(&m_context->pb) < 0) return MovieError::IOError;
        return MovieError::NoErr;
    }

private:
    QString m_path;
    bool m_headerFirst;
    AVFormatContext* m_context = nullptr;
    qint64 m_time = 0;
};

// A new working file.
class MovieStore::WorkingSink : public Sink
{
public:
    // The descriptor is borrowed. rebuildWorkingFile closes it on failure and makes it the store's
    // own on success.
    explicit WorkingSink(int fd) : m_fd(fd) {}
    qint32 begin(const StreamFormat& format) override
    {
        m_format = format;
        return FragmentWriter::start(m_fd, 0, format, true, 1, m_writer);
    }
    qint32 write(const QByteArray& data, bool key, qint32 duration) override
    {
        Sample s;
        s.mediaTime = m_time;
        s.duration = duration;
        s.key = key;
        const qint32 err = m_writer->append(data, key, m_time, duration, &s.pos, &s.size);
        if (err != MovieError::NoErr) return err;
        m_samples.push_back(s);
        m_time += duration;
        return MovieError::NoErr;
    }
    // Every fragment is complete once it is written, so there is nothing to close.
    qint32 finish() override { return MovieError::NoErr; }

    // Public because rebuildWorkingFile takes the format, samples and writer over into the store
    // after a successful run.
    int m_fd;
    StreamFormat m_format;
    std::unique_ptr<FragmentWriter> m_writer;
    std::vector<Sample> m_samples;
    qint32 m_time = 0;
};

// The store -------------------------------------------------------------------------

MovieStore::~MovieStore()
{
    // The writer uses m_fd, so it goes before the descriptor is closed.
    m_writer.reset();
    if (m_fd >= 0) ::close(m_fd);
}

// The file lies in the same folder, so the later rename stays within one file system. For
// "camfile.mov" the name is "~camfile.mov", or "~~camfile.mov" when that is taken. The link test
// is needed because exists() follows a link and says false for one whose target is gone.
QString MovieStore::temporaryPathFor(const QString& path)
{
    const QFileInfo info(path);
    QString name = QLatin1Char('~') + info.fileName();
    while (QFileInfo::exists(info.dir().filePath(name)) ||
           QFileInfo(info.dir().filePath(name)).isSymLink())
        name.prepend(QLatin1Char('~'));
    return info.dir().filePath(name);
}

// Leaves an empty file; the description is written with the first sample, when the format is
// known. `store` is set on success only.
qint32 MovieStore::create(const QString& path, std::unique_ptr<MovieStore>& store)
{
    const QByteArray native = QFile::encodeName(path);
    // A new file, never the old one truncated: a delivery may hold a link to it.
    if (::unlink(native.constData()) != 0 && errno != ENOENT) return ioCode(errno);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return ioCode(errno);
    std::unique_ptr<MovieStore> s(new MovieStore);
    s->m_path = path;
    s->m_fd = fd;
    store = std::move(s);
    return MovieError::NoErr;
}

qint32 MovieStore::open(const QString& path, std::unique_ptr<MovieStore>& store)
{
    std::unique_ptr<MovieStore> s(new MovieStore);
    s->m_path = path;
    const qint32 err = s->readFile();
    if (err != MovieError::NoErr) return err;
    store = std::move(s);
    return MovieError::NoErr;
}

// Fills the store from the file in m_path. FFmpeg supplies the description, and the samples of a
// flat movie; a walk over the top-level boxes finds the fragments, the last edit record and the
// end of the last whole box.
qint32 MovieStore::readFile()
{
    const QByteArray native = QFile::encodeName(m_path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0) return ioCode(errno);
    if (!S_ISREG(st.st_mode)) return MovieError::NotAMovie;
    // What create leaves before the first frame: a movie without a track. Reading is enough, since
    // the first sample replaces the file through rebuildWorkingFile.
    if (st.st_size == 0) {
        m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        return m_fd < 0 ? ioCode(errno) : MovieError::NoErr;
    }

    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, native.constData(), av_find_input_format("mov"), nullptr) < 0)
        return MovieError::NotAMovie;
    auto closeInput = qScopeGuard([&context] { avformat_close_input(&context); });
    int videoIndex = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            videoIndex = int(i);
            break;
        }
    }

    // Our own boxes: the edit records and where the last whole box ends.
    const int scanFd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (scanFd < 0) return ioCode(errno);
    auto closeScan = qScopeGuard([scanFd] { ::close(scanFd); });
    const qint64 fileSize = st.st_size;
    qint64 validEnd = 0;
    bool fragmented = false;
    quint32 fragments = 0;
    std::vector<FragmentSample> fragmentSamples;
    std::optional<QByteArray> lastRecord;
    for (qint64 at = 0; at + 8 <= fileSize;) {
        uchar head[16];
        // Sixteen bytes cover a 64-bit size as well; a short last box may have fewer.
        const qint64 want = qMin<qint64>(16, fileSize - at);
        if (!readAll(scanFd, reinterpret_cast<char*>(head), want, at)) break;
        qint64 size = qFromBigEndian<quint32>(head);
        const quint32 type = qFromBigEndian<quint32>(head + 4);
        qint64 header = 8;
        if (size == 1) {
            if (want < 16) break;
            size = qint64(qFromBigEndian<quint64>(head + 8));
            header = 16;
        }
        // A box never written (a crash's hole) or cut short ends what is ours.
        if (type == 0 || size < header || at + size > fileSize) break;
        if (type == fourcc("moof")) {
            fragmented = true;
            ++fragments;
            QByteArray moof(size, Qt::Uninitialized);
            // A header over 1 MiB or one that cannot be read ends the scan with validEnd still in
            // front of it, so the file is cut back to that point below.
            if (size > 1024 * 1024 || !readAll(scanFd, moof.data(), size, at) ||
                !samplesOfFragment(moof, at, fragmentSamples))
                break;
        }
        // Each record holds the whole list of pieces, so a later one replaces those before it. The
        // size limit keeps a damaged box from asking for a huge buffer.
        if (type == fourcc("uuid") && size >= header + 16 && size < 16 * 1024 * 1024) {
            QByteArray box(size - header, Qt::Uninitialized);
            if (readAll(scanFd, box.data(), box.size(), at + header) &&
                memcmp(box.constData(), EditRecordId, 16) == 0)
                lastRecord = box.mid(16);
        }
        at += size;
        validEnd = at;
    }

    if (videoIndex < 0) {
        // A movie without a video track: the next frame makes the file anew.
        m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        return m_fd < 0 ? ioCode(errno) : MovieError::NoErr;
    }
    const AVStream* stream = context->streams[videoIndex];
    const AVCodecParameters* par = stream->codecpar;
    m_hasTrack = true;
    m_trackSize = QSize(par->width, par->height);
    m_format.codecId = int(par->codec_id);
    m_format.codecTag = par->codec_tag;
    m_format.width = par->width;
    m_format.height = par->height;
    // Copied out, because the context that owns these bytes is closed when the function returns.
    m_format.extradata =
        QByteArray(reinterpret_cast<const char*>(par->extradata), par->extradata_size);

    qint32 nextTime = 0;
    // Numbers the samples afresh from 0, each starting where the last ended. mediaDuration and
    // plan rely on there being no gaps.
    auto take = [&](Sample s) {
        if (m_samples.empty() && !s.key) return; // nothing to decode it from
        s.mediaTime = nextTime;
        m_samples.push_back(s);
        nextTime += s.duration;
    };
    if (fragmented) {
        // Our working file: its fragment headers, each whole with its data before it.
        for (const FragmentSample& f : fragmentSamples)
            if (f.pos >= 0 && f.pos + f.size <= validEnd)
                take(Sample{f.pos, f.size, 0, f.duration, f.key});
    } else {
        const AVRational scale{1, TimeScale};
        AVPacket* packet = av_packet_alloc();
        if (!packet) return MovieError::MemFull;
        while (av_read_frame(context, packet) >= 0) {
            if (packet->stream_index == videoIndex && packet->size > 0 && packet->pos >= 0 &&
                packet->pos + packet->size <= fileSize) {
                // Converts from the stream's own time base: a frame of 1/30 second becomes 20
                // units of 1/600. The bound below keeps it between 1 unit and one hour, as a zero
                // duration would never be played.
                const qint64 duration = av_rescale_q(packet->duration, stream->time_base, scale);
                take(Sample{packet->pos, packet->size, 0,
                            qint32(qBound<qint64>(1, duration, qint64(TimeScale) * 3600)),
                            (packet->flags & AV_PKT_FLAG_KEY) != 0});
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }

    m_pieces.clear();
    qint32 recordedMedia = 0;
    // The payload is the version, the media duration when it was written and the number of pieces,
    // then a start and a duration for each.
    if (fragmented && lastRecord && lastRecord->size() >= 12) {
        const auto* p = reinterpret_cast<const uchar*>(lastRecord->constData());
        const quint32 version = qFromBigEndian<quint32>(p);
        const qint64 media = qFromBigEndian<quint32>(p + 4);
        const qint64 count = qFromBigEndian<quint32>(p + 8);
        // The length must match the count exactly, 28 bytes for two pieces, and the record may not
        // speak of more media than was recovered.
        if (version == EditRecordVersion && lastRecord->size() == 12 + count * 8 &&
            media <= nextTime) {
            bool sound = true;
            std::vector<Piece> pieces;
            for (qint64 i = 0; i < count && sound; ++i) {
                const qint32 t = qint32(qFromBigEndian<quint32>(p + 12 + i * 8));
                const qint32 d = qint32(qFromBigEndian<quint32>(p + 16 + i * 8));
                sound = t >= 0 && d > 0 && qint64(t) + d <= media;
                pieces.push_back({t, d});
            }
            // A record is taken whole or not at all. Without one, recordedMedia stays 0 and the
            // line below makes one piece of all the media.
            if (sound) {
                m_pieces = std::move(pieces);
                recordedMedia = qint32(media);
            }
        }
    }
    // What was appended after the last record lies at the end of the track.
    if (nextTime > recordedMedia) m_pieces.push_back({recordedMedia, nextTime - recordedMedia});
    // Joins the appended tail to the piece it continues: a record of 0 to 100 with 140 units of
    // media gives one piece of 140.
    normalisePieces();

    // A working file is appended to in place. A flat movie is only read, since any change copies
    // it into a new working file.
    const int flags = fragmented ? O_RDWR : O_RDONLY;
    m_fd = ::open(native.constData(), flags | O_CLOEXEC);
    if (m_fd < 0) return ioCode(errno);
    if (fragmented) {
        // Drop the unfinished segment a crash left, so the next one follows a whole box.
        if (validEnd < fileSize && ::ftruncate(m_fd, off_t(validEnd)) != 0) return ioCode(errno);
        m_working = true;
        m_end = validEnd;
        m_nextSequence = fragments + 1;
    }
    return MovieError::NoErr;
}

qint32 MovieStore::newTrack(QSize size)
{
    if (size.width() <= 0 || size.height() <= 0) return MovieError::ParamErr;
    m_hasTrack = true;
    m_trackSize = size;
    // Nothing goes to the file here; as long as there are no samples, writeHeader just clears this
    // mark.
    m_editsDirty = true;
    return MovieError::NoErr;
}

qint32 MovieStore::trackDuration() const
{
    qint64 total = 0;
    for (const Piece& piece : m_pieces)
        total += piece.duration;
    // Summed in 64 bits because inserts can repeat the same media; the result is held at the
    // largest 32-bit value.
    return qint32(qMin<qint64>(total, std::numeric_limits<qint32>::max()));
}

qint32 MovieStore::mediaDuration() const
{
    // Samples follow each other from 0 without gaps, so the end of the last one is the length of
    // them all.
    return m_samples.empty() ? 0 : m_samples.back().mediaTime + m_samples.back().duration;
}

// Counts a sample in full even when the range touches just part of it, and once for each piece
// that shows it.
qint64 MovieStore::dataSize(qint32 trackTime, qint32 duration) const
{
    qint64 total = 0;
    qint64 at = 0;
    const qint64 end = qint64(trackTime) + duration;
    for (const Piece& piece : m_pieces) {
        const qint64 from = qMax<qint64>(at, trackTime),
                     to = qMin<qint64>(at + piece.duration, end);
        if (from < to) {
            // Maps the overlap from track time to media time. For a piece at track time 0 that
            // shows media from 100 on, the range 10 to 30 is media 110 to 130.
            const qint64 mediaFrom = piece.mediaTime + (from - at),
                         mediaTo = mediaFrom + (to - from);
            for (const Sample& s : m_samples)
                if (s.mediaTime < mediaTo && s.mediaTime + s.duration > mediaFrom) total += s.size;
        }
        at += piece.duration;
    }
    return total;
}

void MovieStore::normalisePieces()
{
    std::vector<Piece> merged;
    for (const Piece& piece : m_pieces) {
        if (piece.duration <= 0) continue;
        // Joined only when the media runs on without a break, so playback does not change: 0 to
        // 100 followed by 100 to 140 becomes 0 to 140.
        if (!merged.empty() && merged.back().mediaTime + merged.back().duration == piece.mediaTime)
            merged.back().duration += piece.duration;
        else
            merged.push_back(piece);
    }
    m_pieces = std::move(merged);
}

// Appends a frame to the media and returns its start in `mediaTime`; the track does not show it
// until insertMedia is called. All samples share one format, and the first must be a key frame.
qint32 MovieStore::addMediaSample(const EncodedFrame& frame, const StreamFormat& format,
                                  qint32 duration, qint32* mediaTime)
{
    if (!m_hasTrack || duration <= 0 || frame.data.isEmpty()) return MovieError::ParamErr;
    if (!m_samples.empty() && !(format == m_format)) return MovieError::BadDescription;
    if (m_samples.empty() && !frame.key) return MovieError::BadDescription;
    if (!m_writer) {
        // Without samples the file may start with another format's description, and a flat movie
        // cannot take fragments; both are replaced by a new working file.
        if (!m_working || m_samples.empty()) {
            // No encoder settings are passed, so this fails with ParamErr when a cut has left a
            // frame that must be re-encoded.
            const qint32 err = rebuildWorkingFile(format, nullptr, false);
            if (err != MovieError::NoErr) return err;
        } else {
            const qint32 err =
                FragmentWriter::start(m_fd, m_end, m_format, false, m_nextSequence, m_writer);
            if (err != MovieError::NoErr) return err;
        }
    }
    Sample s;
    // Read after the rebuild above, which keeps just the media the track plays and numbers it
    // anew.
    s.mediaTime = mediaDuration();
    s.duration = duration;
    s.key = frame.key;
    const qint32 err =
        m_writer->append(frame.data, frame.key, s.mediaTime, duration, &s.pos, &s.size);
    if (err != MovieError::NoErr) return err;
    m_format = format;
    m_samples.push_back(s);
    // Kept in the store as well, so that a new writer can go on from here.
    m_end = m_writer->end();
    m_nextSequence = m_writer->nextSequence();
    *mediaTime = s.mediaTime;
    return MovieError::NoErr;
}

// Splits the piece at `trackTime` and puts the new span between its halves. Inserting media 100 to
// 120 at time 30 into one piece of 0 to 100 gives 0 to 30, 100 to 120 and 30 to 100.
qint32 MovieStore::insertMedia(qint32 trackTime, qint32 mediaTime, qint32 duration)
{
    if (duration <= 0 || trackTime < 0 || trackTime > trackDuration() || mediaTime < 0 ||
        qint64(mediaTime) + duration > mediaDuration())
        return MovieError::ParamErr;
    std::vector<Piece> out;
    qint64 at = 0;
    bool placed = false;
    for (const Piece& piece : m_pieces) {
        // A time on the border of two pieces matches both; `placed` makes the first take it, so
        // the span goes in once.
        if (!placed && trackTime <= at + piece.duration && trackTime >= at) {
            const qint32 head = qint32(trackTime - at);
            if (head > 0) out.push_back({piece.mediaTime, head});
            out.push_back({mediaTime, duration});
            if (piece.duration - head > 0)
                out.push_back({piece.mediaTime + head, piece.duration - head});
            placed = true;
        } else {
            out.push_back(piece);
        }
        at += piece.duration;
    }
    if (!placed) out.push_back({mediaTime, duration});
    // Must be worked out on the old list, before it is replaced below.
    const bool atEnd =
        trackTime == trackDuration() && mediaTime + duration == mediaDuration() &&
        (m_pieces.empty() || m_pieces.back().mediaTime + m_pieces.back().duration == mediaTime);
    m_pieces = std::move(out);
    normalisePieces();
    // A plain append is what a reader assumes of samples after the last record.
    if (!atEnd) m_editsDirty = true;
    return MovieError::NoErr;
}

// Only the list of pieces changes; the samples stay in the file until it is rebuilt. Removing 20
// units at 30 from a piece of 0 to 100 leaves 0 to 30 and 50 to 100. A range beyond the end of the
// track removes what there is and still succeeds.
qint32 MovieStore::deleteSegment(qint32 trackTime, qint32 duration)
{
    if (duration <= 0 || trackTime < 0) return MovieError::ParamErr;
    const qint64 end = qint64(trackTime) + duration;
    std::vector<Piece> out;
    qint64 at = 0;
    for (const Piece& piece : m_pieces) {
        const qint64 pieceEnd = at + piece.duration;
        if (pieceEnd <= trackTime || at >= end) {
            out.push_back(piece);
        } else {
            if (at < trackTime) out.push_back({piece.mediaTime, qint32(trackTime - at)});
            if (pieceEnd > end)
                out.push_back({qint32(piece.mediaTime + (end - at)), qint32(pieceEnd - end)});
        }
        at = pieceEnd;
    }
    m_pieces = std::move(out);
    normalisePieces();
    m_editsDirty = true;
    return MovieError::NoErr;
}

// Saves the edits made since the last record, by appending a new one. Plain appends do not need
// it, as readFile adds later samples to the end of the track.
qint32 MovieStore::writeHeader()
{
    if (!m_editsDirty) return MovieError::NoErr;
    if (m_samples.empty()) { // nothing in the file to describe yet
        m_editsDirty = false;
        return MovieError::NoErr;
    }
    if (!m_writer) {
        if (!m_working) {
            // A flattened file holds its track; only edits since then need a working file.
            const qint32 err = rebuildWorkingFile(m_format, nullptr, false);
            if (err != MovieError::NoErr) return err;
            // The rebuilt file holds the frames in playing order as one piece, so it needs no
            // record.
            m_editsDirty = false;
            return MovieError::NoErr;
        }
        const qint32 err =
            FragmentWriter::start(m_fd, m_end, m_format, false, m_nextSequence, m_writer);
        if (err != MovieError::NoErr) return err;
    }
    QByteArray payload(12 + qsizetype(m_pieces.size()) * 8, '\0');
    auto* p = reinterpret_cast<uchar*>(payload.data());
    qToBigEndian(EditRecordVersion, p);
    // Tells readFile how much media the pieces speak of; whatever lies beyond was appended
    // afterwards.
    qToBigEndian(quint32(mediaDuration()), p + 4);
    qToBigEndian(quint32(m_pieces.size()), p + 8);
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        qToBigEndian(quint32(m_pieces[i].mediaTime), p + 12 + i * 8);
        qToBigEndian(quint32(m_pieces[i].duration), p + 16 + i * 8);
    }
    const qint32 err = m_writer->appendRecord(payload);
    if (err != MovieError::NoErr) return err;
    // A record takes space but no fragment number, so m_nextSequence stays.
    m_end = m_writer->end();
    m_editsDirty = false;
    return MovieError::NoErr;
}

// Reads the encoded bytes of one sample; `bytes` is changed on success only.
qint32 MovieStore::readSample(size_t index, QByteArray* bytes) const
{
    if (index >= m_samples.size() || m_fd < 0) return MovieError::ParamErr;
    const Sample& s = m_samples[index];
    QByteArray data(s.size, Qt::Uninitialized);
    if (!readAll(m_fd, data.data(), s.size, s.pos)) return MovieError::IOError;
    *bytes = std::move(data);
    return MovieError::NoErr;
}

// Lists the samples to write in playing order, each with the time it is shown and whether its
// bytes can be copied. A sample shown by two pieces is listed twice.
std::vector<MovieStore::PlanItem> MovieStore::plan(bool reencodeEverything) const
{
    std::vector<PlanItem> items;
    for (const Piece& piece : m_pieces) {
        const qint64 from = piece.mediaTime, to = qint64(piece.mediaTime) + piece.duration;
        // Samples are in media order, without gaps.
        auto it = std::upper_bound(m_samples.begin(), m_samples.end(), from,
                                   [](qint64 t, const Sample& s) { return t < s.mediaTime; });
        // The search finds the first sample that starts after `from`, so the one showing at `from`
        // is the one before. With samples at 0, 20 and 40 and a start of 30 it finds 40 and steps
        // back to 20.
        if (it != m_samples.begin()) --it;
        for (; it != m_samples.end() && it->mediaTime < to; ++it) {
            // Cuts the duration to the part the piece shows: the sample from 20 to 40 counts 10
            // units in a piece that starts at 30.
            const qint64 overlap =
                qMin<qint64>(to, it->mediaTime + it->duration) - qMax<qint64>(from, it->mediaTime);
            if (overlap <= 0) continue;
            items.push_back({size_t(it - m_samples.begin()), qint32(overlap), false});
        }
    }
    // A difference frame can be copied only right after the frame it was made from.
    for (size_t k = 0; k < items.size(); ++k) {
        const Sample& s = m_samples[items[k].sample];
        if (reencodeEverything) {
            items[k].reencode = true;
        } else if (!s.key) {
            // The last test carries the mark along a chain. After key frame 4 and frame 5, frame 7
            // lacks frame 6 and is re-encoded, and so is frame 8, which was made from the old
            // frame 7. The next key frame ends the chain.
            items[k].reencode =
                k == 0 || items[k - 1].sample + 1 != items[k].sample || items[k - 1].reencode;
        }
    }
    return items;
}

// Sends the track to a sink frame by frame, copying what plan allows and decoding and encoding the
// rest. `settings` may be null when nothing needs re-encoding; otherwise the call fails before the
// sink is begun.
qint32 MovieStore::writeTrack(Sink& sink, const EncoderSettings* settings,
                              bool reencodeEverything) const
{
    std::vector<PlanItem> items = plan(reencodeEverything);
    const bool anyReencoded =
        std::any_of(items.begin(), items.end(), [](const PlanItem& i) { return i.reencode; });
    StreamFormat format = m_format;
    std::unique_ptr<SequenceEncoder> encoder;
    qint32 err = MovieError::NoErr;
    if (anyReencoded) {
        if (!settings) return MovieError::ParamErr;
        // Opened here to learn the format the settings lead to, which sink.begin needs before the
        // first frame. Each run below opens an encoder of its own.
        encoder = SequenceEncoder::open(*settings, m_trackSize, &err);
        if (!encoder) return err;
        if (!(encoder->format() == m_format)) {
            // One description a track: all of it in the new one.
            format = encoder->format();
            for (auto& item : items)
                item.reencode = true;
        }
    }
    if (!format.isValid()) return MovieError::BadDescription;
    err = sink.begin(format);
    if (err != MovieError::NoErr) return err;

    std::unique_ptr<MovieFrameDecoder> decoder;
    qint64 lastDecoded = -1;
    bool inRun = false;
    for (const PlanItem& item : items) {
        const Sample& s = m_samples[item.sample];
        if (!item.reencode) {
            // A copied frame breaks the run, so the next re-encoded one starts again with a key
            // frame.
            inRun = false;
            QByteArray bytes;
            err = readSample(item.sample, &bytes);
            if (err == MovieError::NoErr) err = sink.write(bytes, s.key, item.duration);
            if (err != MovieError::NoErr) return err;
            continue;
        }
        // The picture of the sample: decoded from its key frame on.
        if (!decoder || lastDecoded + 1 != qint64(item.sample)) {
            // The decoder can go on only with the sample right after the last one it decoded.
            // Otherwise it starts anew at the nearest key frame: for sample 7 with a key frame at
            // 4, samples 4 to 6 are decoded first, without asking for their pictures.
            size_t from = item.sample;
            while (from > 0 && !m_samples[from].key)
                --from;
            decoder = MovieFrameDecoder::open(m_format, &err);
            if (!decoder) return err;
            for (size_t i = from; i < item.sample; ++i) {
                QByteArray bytes;
                err = readSample(i, &bytes);
                if (err == MovieError::NoErr)
                    err = decoder->decode(bytes, m_samples[i].key, nullptr);
                if (err != MovieError::NoErr) return err;
            }
        }
        QByteArray bytes;
        QImage picture;
        err = readSample(item.sample, &bytes);
        if (err == MovieError::NoErr) err = decoder->decode(bytes, s.key, &picture);
        if (err != MovieError::NoErr) return err;
        lastDecoded = qint64(item.sample);
        if (!inRun) {
            // Each re-encoded run starts with a key frame of its own.
            encoder = SequenceEncoder::open(*settings, m_trackSize, &err);
            if (!encoder) return err;
            inRun = true;
        }
        EncodedFrame frame;
        err = encoder->encode(picture, frame);
        if (err == MovieError::NoErr) err = sink.write(frame.data, frame.key, item.duration);
        if (err != MovieError::NoErr) return err;
    }
    return sink.finish();
}

// Writes the track as a self-contained movie to `destination` and leaves the store and its own
// file as they are. Frames are copied where possible; `settings` serve those a cut has separated
// from their key frame.
qint32 MovieStore::flattenInto(const QString& destination, bool headerFirst,
                               const EncoderSettings& settings)
{
    if (!m_hasTrack || m_pieces.empty()) return MovieError::BadDescription;
    MovSink sink(destination, headerFirst);
    return writeTrack(sink, &settings, false);
}

qint32 MovieStore::reencodeAll(const EncoderSettings& settings)
{
    qint32 err = MovieError::NoErr;
    // Opened for its format, and so that unusable settings fail before a temporary file is made.
    // writeTrack opens encoders of its own.
    auto encoder = SequenceEncoder::open(settings, m_trackSize, &err);
    if (!encoder) return err;
    return rebuildWorkingFile(encoder->format(), &settings, true);
}

// Writes what the track plays into a temporary file, renames it over the movie and takes it over
// as the store's file. Until the rename succeeds, the old file and the store's members are
// untouched. `format` counts only when there is nothing to write.
qint32 MovieStore::rebuildWorkingFile(const StreamFormat& format, const EncoderSettings* settings,
                                      bool reencodeEverything)
{
    const QString temporary = temporaryPathFor(m_path);
    const QByteArray native = QFile::encodeName(temporary);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return ioCode(errno);
    // The code is worked out by the caller before this runs, so the close and the unlink cannot
    // change the errno it came from.
    auto fail = [&](qint32 code) {
        ::close(fd);
        ::unlink(native.constData());
        return code;
    };
    WorkingSink sink(fd);
    qint32 err;
    // No pictures to carry over: the new file gets just the description.
    if (m_pieces.empty() || m_samples.empty()) {
        err = sink.begin(format);
        if (err == MovieError::NoErr) err = sink.finish();
    } else {
        err = writeTrack(sink, settings, reencodeEverything);
    }
    if (err != MovieError::NoErr) return fail(err);
    // The rename swaps the file in one step, so the path leads to either the old movie or the new
    // one. The open descriptor goes on referring to the same file under its new name.
    if (::rename(native.constData(), QFile::encodeName(m_path).constData()) != 0)
        return fail(ioCode(errno));

    // The old writer refers to the old descriptor and must go before that is closed.
    m_writer.reset();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    m_working = true;
    m_format = sink.m_format;
    m_samples = std::move(sink.m_samples);
    // The media is now exactly what the track played, so one piece covers it. Media times obtained
    // before the rebuild no longer apply.
    m_pieces.clear();
    if (!m_samples.empty()) m_pieces.push_back({0, mediaDuration()});
    // The sink's writer stays in use, so the next frame follows without starting another muxer.
    m_writer = std::move(sink.m_writer);
    m_end = m_writer->end();
    m_nextSequence = m_writer->nextSequence();
    m_editsDirty = false;
    return MovieError::NoErr;
}
