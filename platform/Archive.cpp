/*
 * Writes object trees as CBOR and reads them back without building the whole tree. Reading checks
 * the complete bytes once; from then on an ArchiveValue is a position in shared bytes, and the
 * walking code relies on that check instead of testing bounds again. DictReader indexes the keys
 * of one dictionary and reports wrong types to ArchiveReader, which keeps the first error.
 * ArchiveReader finds a class's factory in a locked registry and gives it an ArchiveDecoder, which
 * hands out the object's levels in order.
 */
#include "platform/Archive.h"

#include "platform/SafeFile.h"

#include <QCborStreamReader>
#include <QFile>
#include <QHash>
#include <QUtf8StringView>
#include <algorithm>
#include <mutex>

namespace {

constexpr auto ObjectTag = QCborTag(27); // serialised object: [class name, levels...]
constexpr auto Magic = "pictavo-archive";
constexpr int FormatVersion = 1;

struct Registry
{
    std::mutex mutex;
    QHash<QString, Archive::Factory> factories;
};

Registry& registry()
{
    // Made on first use, so a class can register while other static objects are still being set
    // up.
    static Registry r;
    return r;
}

Archive::Factory factoryFor(const QString& name)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Returns a copy, so the factory runs after the lock is released. A factory that reads nested
    // objects comes back here, and the mutex is not recursive. An unknown name gives an empty
    // factory.
    return r.factories.value(name);
}

} // namespace

// ---- reading where the bytes lie ----

namespace {

// Shorter values are walked again each time; remembering them all would cost more memory than the
// walk is worth.
constexpr qsizetype RememberedSpan = 64 * 1024;

// The decoded start of one CBOR value. The meaning of `value` depends on `major`: the number
// itself, a length in bytes, a count of entries or a tag. It means nothing when the length is
// indefinite. `next` is the first byte after the head.
struct Head
{
    int major = 0;
    int info = 0;
    quint64 value = 0;
    qsizetype next = 0;
    bool indefinite() const { return info == 31; }
    bool isBreak() const { return major == 7 && info == 31; }
};

// The head of the value at `pos` in checked bytes.
Head headAt(const uchar* d, qsizetype pos)
{
    Head h;
    // The top three bits give the kind and the lower five the short value or the size of a longer
    // one: 0x82 is major 4 with info 2, a list of two values.
    h.major = d[pos] >> 5;
    h.info = d[pos] & 31;
    h.next = pos + 1;
    h.value = quint64(h.info);
    const int extra = h.info == 24 ? 1 : h.info == 25 ? 2 : h.info == 26 ? 4 : h.info == 27 ? 8 : 0;
    if (extra) {
        h.value = 0;
        // The extra bytes are big-endian: 19 01 00 has info 25, hence two bytes, and gives 256.
        for (int i = 0; i < extra; ++i)
            h.value = (h.value << 8) | d[pos + 1 + i];
        h.next += extra;
    }
    return h;
}

} // namespace

// The bytes shared by the values opened on them. They must not change after check(), since
// positions, spans and the texts returned by text() refer into them.
struct ArchiveValue::Bytes
{
    QByteArray data;
    // Lists and dictionaries of RememberedSpan bytes and more: where they end
    // and how many values they hold, so that walking past one again is free.
    struct Span
    {
        qsizetype start;
        qsizetype end;
        qint64 items;
    };
    std::vector<Span> spans;     // by start
    std::vector<quint64> marked; // one bit per byte: a span starts there

    const uchar* bytes() const { return reinterpret_cast<const uchar*>(data.constData()); }

    const Span* spanAt(qsizetype pos) const
    {
        // The bit test spares most positions the search: position 130 is bit 2 of word 2. Without
        // large spans the table is empty.
        if (marked.empty() || !((marked[size_t(pos) >> 6] >> (pos & 63)) & 1)) return nullptr;
        const auto it = std::lower_bound(spans.begin(), spans.end(), pos,
                                         [](const Span& s, qsizetype p) { return s.start < p; });
        return it != spans.end() && it->start == pos ? &*it : nullptr;
    }

    // Where the value at `pos` ends; `items` is the number of values it holds, itself included.
    qsizetype skip(qsizetype pos, qint64* items = nullptr) const
    {
        const uchar* d = bytes();
        // Numbers, simple values and strings of known length end right behind their head or
        // content, so they need neither the loop nor its vector.
        if (const Head h = headAt(d, pos); h.major <= 3 || h.major == 7) {
            // Most values hold nothing inside.
            if (h.major <= 1 || h.major == 7 || !h.indefinite()) {
                if (items) *items = 1;
                return h.next + (h.major == 2 || h.major == 3 ? qsizetype(h.value) : 0);
            }
        }
        // Values still to be read at this point. Containers of known length add their contents to
        // the same number, so they need no stack. For 82 01 A1 02 03, the list [1, {2: 3}], it
        // goes 1, 2, 1, 2, 1, 0, with five values counted.
        qint64 pending = 1;
        qint64 count = 0;
        std::vector<qint64> outer; // pending counts around the open indefinite values
        for (;;) {
            // Zero inside an indefinite value means that either its end mark or one more value
            // follows.
            if (pending == 0) {
                if (outer.empty()) break;
                if (d[pos] == 0xff) {
                    ++pos;
                    pending = outer.back();
                    outer.pop_back();
                    continue;
                }
                pending = 1;
            }
            --pending;
            // A remembered list or dictionary is passed in one step, with the count check() took
            // of it.
            if (const Span* s = spanAt(pos)) {
                pos = s->end;
                count += s->items;
                continue;
            }
            const Head h = headAt(d, pos);
            pos = h.next;
            ++count;
            switch (h.major) {
            case 2:
            case 3:
            case 4:
            case 5:
                if (h.indefinite()) {
                    // The surrounding count is put aside, and zero makes the next round look for
                    // the end mark first, so an empty indefinite value works as well.
                    outer.push_back(pending);
                    pending = 0;
                } else if (h.major <= 3) {
                    pos += qsizetype(h.value);
                } else {
                    // A dictionary entry is two values. check() has limited the count by the bytes
                    // that follow, so this cannot overflow.
                    pending += qint64(h.value) * (h.major == 5 ? 2 : 1);
                }
                break;
            case 6:
                // A tag is followed by exactly one value, its content.
                ++pending;
                break;
            default:
                break;
            }
        }
        if (items) *items = count;
        return pos;
    }

    // Checks that the bytes hold exactly one well-formed value (RFC 8949), with
    // valid UTF-8 text and nesting within bounds, and notes the large spans.
    QString check()
    {
        const uchar* d = bytes();
        const qsizetype size = data.size();
        // One value whose contents are still being read. The levels are kept in a vector instead
        // of by recursion, so deep nesting does not use up the call stack.
        struct Level
        {
            int major;         // 2, 3 (text in pieces), 4, 5 or 6
            qint64 left;       // values still to come; -1 until the end mark
            qint64 direct = 0; // values read at this level
            qint64 items = 1;  // values inside, itself included
            qsizetype start;
        };
        std::vector<Level> open;
        qsizetype pos = 0;
        bool started = false;
        auto error = [&](const char* what) {
            return QStringLiteral("%1 at byte %2").arg(QLatin1String(what)).arg(pos);
        };
        // Called with `pos` just behind the finished value. Its count passes to the level around
        // it, so an outer count includes everything inside.
        auto close = [&] {
            const Level level = open.back();
            open.pop_back();
            if (pos - level.start >= RememberedSpan)
                spans.push_back({level.start, pos, level.items});
            if (!open.empty()) open.back().items += level.items;
        };
        for (;;) {
            // One value can complete several levels: after the 1 in [[[1]]], all three lists close
            // here.
            while (!open.empty() && open.back().left == 0)
                close();
            // The stack is empty before the first value too; `started` tells that from the end.
            if (open.empty() && started) break;
            if (pos >= size) return error("unexpected end of data");
            const qsizetype at = pos;
            const int info = d[pos] & 31;
            const int extra = info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : info == 27 ? 8 : 0;
            if (info >= 28 && info <= 30) return error("reserved value");
            // headAt() does not test bounds, so the bytes of the longer head must be known to
            // exist before it is called.
            if (size - pos - 1 < extra) return error("unexpected end of data");
            const Head h = headAt(d, pos);
            if (h.indefinite() && (h.major <= 1 || h.major == 6))
                return error("length mark on a value without a length");
            if (h.isBreak()) {
                // Only an indefinite level accepts the end mark. A tag still waiting for its
                // content has one value left and refuses it.
                if (open.empty() || open.back().left != -1) return error("unexpected end mark");
                // Keys and values are counted alike, so an odd number means the last key has no
                // value.
                if (open.back().major == 5 && open.back().direct % 2)
                    return error("dictionary key without a value");
                pos = h.next;
                close();
                continue;
            }
            if (!open.empty()) {
                Level& top = open.back();
                // The pieces of an indefinite string must be of its own kind and of known length;
                // text() relies on this to join them in one simple loop.
                if (top.major <= 3 && (h.major != top.major || h.indefinite()))
                    return error("a piece of text or bytes that is not");
                if (top.left > 0) --top.left;
                ++top.direct;
            }
            started = true;
            pos = h.next;
            const qsizetype rest = size - pos;
            bool container = false;
            switch (h.major) {
            case 2:
            case 3:
                if (h.indefinite()) {
                    // Not held to the nesting limit, because pieces cannot open a further level:
                    // this goes at most one beyond it.
                    open.push_back({h.major, -1, 0, 1, at});
                    container = true;
                    break;
                }
                // Compared unsigned and before the cast, so a huge length cannot turn into a
                // negative one.
                if (h.value > quint64(rest)) return error("text or bytes longer than the data");
                // Each piece is tested by itself, so a character split between two pieces is
                // refused.
                if (h.major == 3 &&
                    !QUtf8StringView(reinterpret_cast<const char*>(d + pos), qsizetype(h.value))
                         .isValidUtf8())
                    return error("invalid UTF-8 text");
                pos += qsizetype(h.value);
                break;
            case 4:
            case 5:
            case 6: {
                if (open.size() >= size_t(Archive::MaximumNesting))
                    return error("values nested too deeply");
                qint64 left = -1;
                if (h.major == 6) {
                    left = 1;
                } else if (!h.indefinite()) {
                    // Every value takes a byte at least.
                    const quint64 values = h.major == 5 ? 2 : 1;
                    // Divides instead of multiplying, since twice the count could overflow. A
                    // dictionary of 5 entries with 9 bytes left is refused, as 9 / 2 allows only
                    // 4.
                    if (h.value > quint64(rest) / values) return error("more values than data");
                    left = qint64(h.value * values);
                }
                open.push_back({h.major, left, 0, 1, at});
                container = true;
                break;
            }
            case 7:
                if (h.info == 24 && h.value < 32) return error("badly encoded simple value");
                break;
            default:
                break;
            }
            // Containers are left out here because they count themselves, through their own
            // `items`, when they close.
            if (!container && !open.empty()) ++open.back().items;
        }
        if (pos != size) return error("data after its end");
        if (!spans.empty()) {
            // Spans were noted as values closed, inner before outer; spanAt() searches them by
            // start.
            std::sort(spans.begin(), spans.end(),
                      [](const Span& a, const Span& b) { return a.start < b.start; });
            marked.assign(size_t(size + 63) / 64, 0);
            for (const Span& s : spans)
                marked[size_t(s.start) >> 6] |= quint64(1) << (s.start & 63);
        }
        return QString();
    }

    // The UTF-8 bytes of the text at `pos`, or none when it is not text.
    std::optional<QByteArray> text(qsizetype pos) const
    {
        const uchar* d = bytes();
        const Head h = headAt(d, pos);
        if (h.major != 3) return std::nullopt;
        // Refers to the shared bytes without copying, so the result is good only while this object
        // lives. Only text in pieces is copied together.
        if (!h.indefinite())
            return QByteArray::fromRawData(reinterpret_cast<const char*>(d + h.next),
                                           qsizetype(h.value));
        QByteArray joined;
        // A piece of text cannot start with 0xff, so that byte is certainly the end mark.
        for (qsizetype p = h.next; d[p] != 0xff;) {
            const Head piece = headAt(d, p);
            joined.append(reinterpret_cast<const char*>(d + piece.next), qsizetype(piece.value));
            p = piece.next + qsizetype(piece.value);
        }
        return joined;
    }
};

// Opens values on bytes that Bytes::check() accepted.
struct ArchiveValueAccess
{
    // The position has to be the start of a value in those bytes; it is not tested here.
    static ArchiveValue at(std::shared_ptr<const ArchiveValue::Bytes> bytes, qsizetype pos)
    {
        return ArchiveValue(std::move(bytes), pos);
    }
    static const ArchiveValue::Bytes& bytes(const ArchiveValue& v) { return *v.m_bytes; }
    static qsizetype offset(const ArchiveValue& v) { return v.m_offset; }
};

namespace {

std::shared_ptr<const ArchiveValue::Bytes> checkedBytes(const QByteArray& data, QString* why)
{
    auto bytes = std::make_shared<ArchiveValue::Bytes>();
    bytes->data = data;
    const QString error = bytes->check();
    if (!error.isEmpty()) {
        if (why) *why = error;
        return nullptr;
    }
    return bytes;
}

// Gives -1 for an invalid value, which a test such as `majorOf(a) <= 1` would let through.
// scalar() therefore rules out invalid values before it asks.
int majorOf(const ArchiveValue& v)
{
    if (!v.isValid()) return -1;
    return ArchiveValueAccess::bytes(v).bytes()[ArchiveValueAccess::offset(v)] >> 5;
}

} // namespace

// Encodes the value and checks the result like bytes from a file; if the check refuses it, for
// instance for its nesting, m_bytes is null.
ArchiveValue::ArchiveValue(const QCborValue& value)
{
    m_bytes = checkedBytes(value.toCbor(), nullptr);
}

bool ArchiveValue::isArray() const
{
    return majorOf(*this) == 4;
}

bool ArchiveValue::isMap() const
{
    return majorOf(*this) == 5;
}

bool ArchiveValue::isTag() const
{
    return majorOf(*this) == 6;
}

bool ArchiveValue::isString() const
{
    return majorOf(*this) == 3;
}

bool ArchiveValue::isScalar() const
{
    if (!isValid()) return false;
    ArchiveValue v = *this;
    // Looks through tags, because a date is a tag around a text or a number. Text and bytes count
    // as scalar too.
    while (v.isTag())
        v = v.tagged();
    return !v.isArray() && !v.isMap();
}

QCborTag ArchiveValue::tag() const
{
    if (!isTag()) return QCborTag(~quint64(0));
    return QCborTag(headAt(m_bytes->bytes(), m_offset).value);
}

ArchiveValue ArchiveValue::tagged() const
{
    if (!isTag()) return {};
    return ArchiveValue(m_bytes, headAt(m_bytes->bytes(), m_offset).next);
}

// Counts by walking the bytes and builds nothing, so it can be asked before deciding whether
// toCbor() is affordable.
qint64 ArchiveValue::itemCount() const
{
    if (!isValid()) return 0;
    qint64 items = 0;
    m_bytes->skip(m_offset, &items);
    return items;
}

QCborValue ArchiveValue::toCbor() const
{
    if (!isValid()) return QCborValue();
    const qsizetype end = m_bytes->skip(m_offset);
    return QCborValue::fromCbor(
        QByteArray::fromRawData(m_bytes->data.constData() + m_offset, end - m_offset));
}

// Anything but a list gives a sequence that is at its end from the start. A count of -1 stands for
// a list closed by an end mark.
ArchiveValue::Items ArchiveValue::items() const
{
    Items items;
    if (!isArray()) return items;
    const Head h = headAt(m_bytes->bytes(), m_offset);
    items.m_bytes = m_bytes;
    items.m_pos = h.next;
    items.m_left = h.indefinite() ? -1 : qint64(h.value);
    return items;
}

bool ArchiveValue::Items::atEnd() const
{
    if (!m_bytes || m_left == 0) return true;
    return m_left < 0 && m_bytes->bytes()[m_pos] == 0xff;
}

ArchiveValue ArchiveValue::Items::next()
{
    // Reading past the end gives an invalid value, so a caller can take a fixed number of items
    // and test only the last.
    if (atEnd()) return {};
    ArchiveValue item(m_bytes, m_pos);
    m_pos = m_bytes->skip(m_pos);
    if (m_left > 0) --m_left;
    return item;
}

// The keys of one dictionary: an open-addressing table of where each key lies,
// the first of equal keys only.
struct DictReader::Index
{
    // Holds positions instead of keys; a key is compared with its text in the bytes. Positions
    // plus one must fit in 32 bits.
    std::vector<quint32> table; // key offset + 1; 0 is free
    size_t used = 0;

    static size_t hashOf(const QByteArray& key) { return qHashBits(key.constData(), key.size()); }

    // The slot of `key`, or the free slot where it would go.
    size_t find(const ArchiveValue::Bytes& bytes, const QByteArray& key, size_t hash) const
    {
        // The size is a power of two, 16 doubled as needed, so the mask replaces a division. The
        // search ends because insert() keeps at least a quarter of the slots free.
        const size_t mask = table.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            if (!table[i] || bytes.text(qsizetype(table[i] - 1)) == key) return i;
        }
    }

    void insert(const ArchiveValue::Bytes& bytes, qsizetype keyPos)
    {
        const auto key = bytes.text(keyPos);
        if (!key) return; // only text keys are ever asked for
        // Grows beyond three quarters full: with 16 slots the 13th key does it, as 52 is more than
        // 48. An empty table grows at the first key, before find() needs a mask.
        if ((used + 1) * 4 > table.size() * 3) grow(bytes);
        const size_t i = find(bytes, *key, hashOf(*key));
        if (table[i]) return; // the first counts
        table[i] = quint32(keyPos + 1);
        ++used;
    }

    void grow(const ArchiveValue::Bytes& bytes)
    {
        std::vector<quint32> old(std::max<size_t>(16, table.size() * 2), 0);
        // After the swap `table` is the larger, empty one and `old` holds the entries to put in
        // again.
        old.swap(table);
        for (quint32 s : old) {
            if (!s) continue;
            // Only text keys were ever stored, so there is a text to take.
            const QByteArray key = *bytes.text(qsizetype(s - 1));
            table[find(bytes, key, hashOf(key))] = s;
        }
    }

    // Where the value of `key` lies; -1 when absent.
    qsizetype valueOf(const ArchiveValue::Bytes& bytes, const QString& key) const
    {
        if (table.empty()) return -1;
        const QByteArray utf8 = key.toUtf8();
        const size_t i = find(bytes, utf8, hashOf(utf8));
        if (!table[i]) return -1;
        // The value begins where its key ends.
        return bytes.skip(qsizetype(table[i] - 1));
    }
};

DictReader::DictReader(const ArchiveValue& map, ArchiveReader& reader, QString context)
    : m_map(map), m_reader(&reader), m_context(std::move(context))
{
    auto index = std::make_shared<Index>();
    if (m_map.isMap()) {
        const auto& bytes = ArchiveValueAccess::bytes(m_map);
        const uchar* d = bytes.bytes();
        const Head h = headAt(d, ArchiveValueAccess::offset(m_map));
        qsizetype pos = h.next;
        // For an indefinite dictionary the count starts at -1 and goes further down, so the end
        // mark stops the loop and not zero.
        for (qint64 left = h.indefinite() ? -1 : qint64(h.value); left != 0; --left) {
            if (left < 0 && d[pos] == 0xff) break;
            index->insert(bytes, pos);
            // The inner call passes the key, the outer one its value.
            pos = bytes.skip(bytes.skip(pos));
        }
    }
    m_index = std::move(index);
}

DictReader::DictReader(const QCborMap& map, ArchiveReader& reader, QString context)
    : DictReader(ArchiveValue(QCborValue(map)), reader, std::move(context))
{
}

bool DictReader::has(const QString& key) const
{
    return value(key).isValid();
}

// Gives an invalid value when the key is absent or this is no dictionary. No error is recorded, so
// the typed getters can treat missing keys as optional.
ArchiveValue DictReader::value(const QString& key) const
{
    if (!m_map.isMap()) return {};
    const auto& bytes = ArchiveValueAccess::bytes(m_map);
    const qsizetype pos = m_index->valueOf(bytes, key);
    if (pos < 0) return {};
    return ArchiveValue(m_map.m_bytes, pos);
}

void DictReader::wrongType(const QString& key, const char* expected) const
{
    m_reader->fail(
        QStringLiteral("%1.%2: expected %3").arg(m_context, key, QLatin1String(expected)));
}

std::optional<QCborValue> DictReader::built(const QString& key, const ArchiveValue& value) const
{
    // Tested before anything is built, since a short file can hold very many small values and each
    // built one takes memory of its own.
    if (value.itemCount() > Archive::MaximumBuiltItems) {
        m_reader->fail(QStringLiteral("%1.%2: too many values").arg(m_context, key));
        return std::nullopt;
    }
    return value.toCbor();
}

// Common path of the getters for single values: absent gives nothing, the wrong kind gives nothing
// and an error. `accepts` looks at the bytes, so a large list where a number belongs is refused
// without being built.
std::optional<QCborValue> DictReader::scalar(const QString& key, const char* expected,
                                             bool (*accepts)(const ArchiveValue&)) const
{
    const ArchiveValue v = value(key);
    if (!v.isValid()) return std::nullopt;
    if (!accepts(v)) return wrongType(key, expected), std::nullopt;
    return v.toCbor();
}

QCborValue DictReader::raw(const QString& key) const
{
    const ArchiveValue v = value(key);
    if (!v.isValid()) return QCborValue();
    return built(key, v).value_or(QCborValue());
}

std::optional<QString> DictReader::string(const QString& key) const
{
    const auto v = scalar(key, "text", [](const ArchiveValue& a) { return a.isString(); });
    if (!v) return std::nullopt;
    return v->toString();
}

std::optional<qint64> DictReader::integer(const QString& key) const
{
    const auto v = scalar(key, "an integer", [](const ArchiveValue& a) { return majorOf(a) <= 1; });
    if (!v) return std::nullopt;
    // CBOR integers reach beyond qint64; Qt turns such a value into a double, which is refused
    // here.
    if (!v->isInteger()) return wrongType(key, "an integer"), std::nullopt;
    return v->toInteger();
}

std::optional<double> DictReader::number(const QString& key) const
{
    const auto v = scalar(key, "a number",
                          [](const ArchiveValue& a) { return majorOf(a) <= 1 || majorOf(a) == 7; });
    if (!v) return std::nullopt;
    // Whole numbers are accepted as well. Major 7 also covers booleans and null, which the next
    // test turns away.
    if (v->isInteger()) return double(v->toInteger());
    if (!v->isDouble()) return wrongType(key, "a number"), std::nullopt;
    return v->toDouble();
}

std::optional<bool> DictReader::boolean(const QString& key) const
{
    const auto v = scalar(key, "a boolean", [](const ArchiveValue& a) { return majorOf(a) == 7; });
    if (!v) return std::nullopt;
    if (!v->isBool()) return wrongType(key, "a boolean"), std::nullopt;
    return v->toBool();
}

std::optional<QByteArray> DictReader::bytes(const QString& key) const
{
    const auto v = scalar(key, "bytes", [](const ArchiveValue& a) { return majorOf(a) == 2; });
    if (!v) return std::nullopt;
    return v->toByteArray();
}

std::optional<QDateTime> DictReader::date(const QString& key) const
{
    const auto v = scalar(key, "a date", [](const ArchiveValue& a) { return a.isScalar(); });
    if (!v) return std::nullopt;
    // A date is recognised only once built, and one that does not parse to a valid moment is an
    // error too.
    if (!v->isDateTime() || !v->toDateTime().isValid())
        return wrongType(key, "a date"), std::nullopt;
    return v->toDateTime();
}

std::optional<QCborArray> DictReader::array(const QString& key) const
{
    const ArchiveValue v = value(key);
    if (!v.isValid()) return std::nullopt;
    if (!v.isArray()) return wrongType(key, "a list"), std::nullopt;
    const auto b = built(key, v);
    if (!b) return std::nullopt;
    return b->toArray();
}

std::optional<QCborMap> DictReader::map(const QString& key) const
{
    const ArchiveValue v = value(key);
    if (!v.isValid()) return std::nullopt;
    if (!v.isMap()) return wrongType(key, "a dictionary"), std::nullopt;
    const auto b = built(key, v);
    if (!b) return std::nullopt;
    return b->toMap();
}

// Opens the inner dictionary where it lies, so no limit on built values applies. The key is added
// to the context, and an error deeper down names the whole path.
std::optional<DictReader> DictReader::dictionary(const QString& key) const
{
    const ArchiveValue v = value(key);
    if (!v.isValid()) return std::nullopt;
    if (!v.isMap()) return wrongType(key, "a dictionary"), std::nullopt;
    return DictReader(v, *m_reader, m_context + QLatin1Char('.') + key);
}

QCborMap DictReader::cbor() const
{
    if (!m_map.isMap()) return QCborMap();
    if (m_map.itemCount() > Archive::MaximumBuiltItems) {
        m_reader->fail(QStringLiteral("%1: too many values").arg(m_context));
        return QCborMap();
    }
    return m_map.toCbor().toMap();
}

namespace Archive {

// Lays the levels flat behind the class name, in the order encodeLevels() gives them; nextLevel()
// hands them out in that same order.
QCborValue encodeObject(const Archivable& object)
{
    QCborArray body;
    body.append(object.archiveClassName());
    QCborArray levels;
    object.encodeLevels(levels);
    for (const auto& level : levels)
        body.append(level);
    return QCborValue(ObjectTag, body);
}

QCborValue encodeDate(const QDateTime& date)
{
    // Stored in UTC, so the moment does not depend on the time zone of the machine that reads it.
    return QCborValue(date.toUTC());
}

QByteArray encodeRoot(const QCborValue& root)
{
    QCborArray top{QString::fromLatin1(Magic), FormatVersion, root};
    return QCborValue(QCborKnownTags::Signature, top).toCbor();
}

// Accepts exactly a signature tag around the list of magic text, version and root. The returned
// value shares the checked bytes and keeps them alive.
std::optional<ArchiveValue> openRoot(const QByteArray& bytes, QString* error)
{
    auto setError = [error](const QString& text) {
        if (error) *error = text;
        return std::nullopt;
    };
    if (bytes.size() > MaximumFileSize)
        return setError(QStringLiteral("The file is too large to be an archive."));
    QString why;
    const auto checked = checkedBytes(bytes, &why);
    if (!checked)
        return setError(QStringLiteral("The file is not a readable archive (%1).").arg(why));
    const ArchiveValue top = ArchiveValueAccess::at(checked, 0);
    const QString notOurs = QStringLiteral("The file is not a pictavo archive.");
    if (!top.isTag() || top.tag() != QCborTag(QCborKnownTags::Signature) || !top.tagged().isArray())
        return setError(notOurs);
    auto body = top.tagged().items();
    const ArchiveValue magic = body.next();
    const ArchiveValue version = body.next();
    const ArchiveValue root = body.next();
    // A valid third item means the first two were there, and atEnd() rules out a fourth.
    if (!root.isValid() || !body.atEnd() || !magic.isString() ||
        magic.toCbor().toString() != QLatin1String(Magic) || !version.isScalar())
        return setError(notOurs);
    const QCborValue number = version.toCbor();
    if (!number.isInteger()) return setError(notOurs);
    // Tested after the magic text, so an archive of another version gets its own message instead
    // of passing for a foreign file.
    if (number.toInteger() != FormatVersion)
        return setError(
            QStringLiteral("The archive has version %1, which this version cannot read.")
                .arg(number.toInteger()));
    return root;
}

std::optional<QCborValue> decodeRoot(const QByteArray& bytes, QString* error)
{
    const auto root = openRoot(bytes, error);
    if (!root) return std::nullopt;
    return root->toCbor();
}

bool writeFile(const QString& path, const QCborValue& root, QString* error)
{
    return SafeFile::write(path, encodeRoot(root), error);
}

std::optional<ArchiveValue> openFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    if (file.size() > MaximumFileSize) {
        if (error) *error = QStringLiteral("The file is too large to be an archive.");
        return std::nullopt;
    }
    // Asks for one byte more than allowed, because size() may be out of date by now or mean
    // nothing, as for a device. Getting that byte shows the file is too large.
    const QByteArray bytes = file.read(MaximumFileSize + 1);
    if (bytes.size() > MaximumFileSize) {
        if (error) *error = QStringLiteral("The file is too large to be an archive.");
        return std::nullopt;
    }
    return openRoot(bytes, error);
}

std::optional<QCborValue> readFile(const QString& path, QString* error)
{
    const auto root = openFile(path, error);
    if (!root) return std::nullopt;
    return root->toCbor();
}

void registerClass(const QString& className, Factory factory)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Registering a name again replaces its factory.
    r.factories.insert(className, std::move(factory));
}

bool isRegistered(const QString& className)
{
    return bool(factoryFor(className));
}

} // namespace Archive

void ArchiveReader::accept()
{
    // Work put off during reading runs only if the whole read succeeded.
    if (failed()) return;
    // Taken out before it runs, so work that defers more does not disturb the loop; what it adds
    // waits in m_deferred.
    auto work = std::move(m_deferred);
    m_deferred.clear();
    for (auto& w : work)
        w();
}

void ArchiveReader::fail(const QString& message)
{
    // Only the first message is kept, as later ones are often mere consequences of it.
    if (m_error.isEmpty()) m_error = message;
}

std::shared_ptr<Archivable> ArchiveReader::readAnyObject(const ArchiveValue& value,
                                                         const QString& context)
{
    // After a failure no further object is read, so a factory may carry on without testing for
    // errors after each step.
    if (failed()) return nullptr;
    if (!value.isTag() || value.tag() != ObjectTag || !value.tagged().isArray()) {
        fail(QStringLiteral("%1: expected an object").arg(context));
        return nullptr;
    }
    auto body = value.tagged().items();
    const ArchiveValue name = body.next();
    if (!name.isString()) {
        fail(QStringLiteral("%1: object without a class name").arg(context));
        return nullptr;
    }
    const QString className = name.toCbor().toString();
    const Archive::Factory factory = factoryFor(className);
    if (!factory) {
        fail(QStringLiteral("%1: unknown class %2").arg(context, className));
        return nullptr;
    }
    // Factories read nested objects through this same reader, so this bounds the recursion.
    if (m_depth >= Archive::MaximumObjectDepth) {
        fail(QStringLiteral("%1: objects nested too deeply").arg(context));
        return nullptr;
    }
    ++m_depth;
    // The class name has been taken from `body` already, so the decoder starts at the first level.
    ArchiveDecoder decoder(className, body, *this);
    std::shared_ptr<Archivable> object = factory(decoder);
    --m_depth;
    // An error anywhere inside discards the object, even if the factory returned one.
    if (failed()) return nullptr;
    if (!object) {
        fail(QStringLiteral("%1: the %2 could not be read").arg(context, className));
        return nullptr;
    }
    return object;
}

ArchiveDecoder::ArchiveDecoder(const QString& className, ArchiveValue::Items levels,
                               ArchiveReader& reader)
    : m_className(className), m_levels(std::move(levels)), m_reader(&reader)
{
}

// Each call uses up one level, so a class has to ask in the order of writing. A missing or
// malformed level records an error but still gives a usable, empty reader, whose lookups find
// nothing; the caller needs no test of its own.
DictReader ArchiveDecoder::nextLevel()
{
    const QString context = QStringLiteral("%1 level %2").arg(m_className).arg(m_next++);
    if (m_levels.atEnd()) {
        m_reader->fail(QStringLiteral("%1: missing").arg(context));
        return DictReader(ArchiveValue(), *m_reader, context);
    }
    const ArchiveValue level = m_levels.next();
    if (!level.isMap()) {
        m_reader->fail(QStringLiteral("%1: expected a dictionary").arg(context));
        return DictReader(ArchiveValue(), *m_reader, context);
    }
    return DictReader(level, *m_reader, context);
}
