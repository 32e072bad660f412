/*
 * Stores time-stamped messages in a deque, trims the oldest once their summed size passes the cap,
 * and turns them into text lines, archive levels, files and printouts. Adding goes through
 * assertMaxSize, which keeps the running size and the count of removed entries in step; that count
 * gives entries stable numbers, so a reader can fetch only what is new with snapshotSince. One
 * recursive mutex guards the entries, sizes and name, because locked methods call one another.
 * Changes are announced through the notification center, and some also mark the owning document
 * changed.
 */
#include "pipeline/GenericLog.h"

#include "pipeline/GenericLogPrintView.h"
#include "pipeline/PipelineNames.h"
#include "platform/Document.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"

#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {
const QString TimeKey = QStringLiteral("time");
const QString MessageKey = QStringLiteral("msg");
const QString EntriesKey = QStringLiteral("entries");
const QString MaxSizeKey = QStringLiteral("maxSize");
const QString CurSizeKey = QStringLiteral("curSize");
const QString NameKey = QStringLiteral("name");

GenericLog::WindowFactory& windowFactory()
{
    static GenericLog::WindowFactory factory;
    return factory;
}

float boundedMaxSize(float kilobytes)
{
    return std::clamp(kilobytes, GenericLog::MinimumMaxSize, GenericLog::MaximumMaxSize);
}
} // namespace

GenericLogEntry::GenericLogEntry(const QString& message)
    : m_timeStamp(QDateTime::currentDateTimeUtc()), m_message(message)
{
}

QString GenericLogEntry::timeText(const QDateTime& time)
{
    // An invalid time keeps the brackets of a line but has no date, giving "[ +0000] message".
    if (!time.isValid()) return QStringLiteral(" +0000");
    // A saved or printed log formats every entry: the local offset is looked
    // up once a quarter hour (zones change theirs on quarter hours only), the
    // rest is arithmetic on UTC.
    constexpr qint64 Quarter = 15 * 60 * 1000;
    // Thread-local, so threads formatting at the same time need no lock. The starting value can't
    // equal a real quarter, which forces a lookup on the first call.
    thread_local qint64 cachedQuarter = std::numeric_limits<qint64>::min();
    thread_local int cachedOffset = 0;
    const qint64 utc = time.toMSecsSinceEpoch();
    // Rounds down for times before 1970 too, where plain division would round towards zero: -1 ms
    // gives (-1 - 900000 + 1) / 900000 = -1, not 0, so the quarters on either side of the epoch
    // stay apart.
    const qint64 quarter = utc >= 0 ? utc / Quarter : (utc - Quarter + 1) / Quarter;
    if (quarter != cachedQuarter) {
        cachedOffset = time.toLocalTime().offsetFromUtc();
        cachedQuarter = quarter;
    }
    // The offset is added to the UTC milliseconds and the result read as UTC, so the date and
    // clock fields come out local without another zone lookup.
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(utc + qint64(cachedOffset) * 1000, Qt::UTC);
    const QDate date = local.date();
    const QTime clock = local.time();
    // The sign is printed separately, so the division works on the absolute value: -12600 seconds
    // is 210 minutes, printed as -0330.
    const int minutes = std::abs(cachedOffset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02d%02d", date.year(),
                  date.month(), date.day(), clock.hour(), clock.minute(), clock.second(),
                  cachedOffset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return QString::fromLatin1(text);
}

QString GenericLogEntry::description() const
{
    return QLatin1Char('[') + timeText(m_timeStamp) + QLatin1String("] ") + m_message;
}

void GenericLogEntry::encodeLevels(QCborArray& levels) const
{
    QCborMap level;
    if (m_timeStamp.isValid()) level.insert(TimeKey, Archive::encodeDate(m_timeStamp));
    // A null message is left out of the map while an empty one is written, so the two stay
    // distinct when read back.
    if (!m_message.isNull()) level.insert(MessageKey, m_message);
    levels.append(level);
}

std::shared_ptr<Archivable> GenericLogEntry::decode(ArchiveDecoder& decoder)
{
    const DictReader level = decoder.nextLevel();
    auto entry = std::make_shared<GenericLogEntry>();
    if (auto v = level.date(TimeKey)) entry->m_timeStamp = *v;
    if (auto v = level.string(MessageKey)) entry->m_message = *v;
    // A missing key keeps the member's default; the object is refused only when the reader has
    // recorded a failure.
    return decoder.reader().failed() ? nullptr : entry;
}

GenericLog::GenericLog() : m_logName(Strings::localized(QStringLiteral("LOG_LABEL"))) {}

GenericLog::~GenericLog()
{
    closeLogWindow();
}

void GenericLog::setWindowFactory(WindowFactory factory)
{
    windowFactory() = std::move(factory);
}

std::shared_ptr<GenericLog> GenericLog::copy() const
{
    // The copy takes over the removed count, so entry numbers mean the same in both logs, but it
    // starts without a window.
    std::lock_guard lock(m_threadLock);
    auto other = std::make_shared<GenericLog>();
    other->m_entries = m_entries;
    other->m_removedCount = m_removedCount;
    other->m_maxSize = m_maxSize;
    other->m_curSize = m_curSize;
    other->m_logName = m_logName;
    other->m_document = m_document;
    return other;
}

float GenericLog::maxSize() const
{
    std::lock_guard lock(m_threadLock);
    return m_maxSize;
}

float GenericLog::curSize() const
{
    std::lock_guard lock(m_threadLock);
    return m_curSize;
}

QString GenericLog::name() const
{
    std::lock_guard lock(m_threadLock);
    return m_logName;
}

void GenericLog::markDocumentChanged()
{
    if (m_document) m_document->updateChangeCount(Document::ChangeDone);
}

void GenericLog::postEntriesChanged()
{
    NotificationCenter::defaultCenter().post(Notify::LogEntriesChanged, this);
}

void GenericLog::setName(const QString& name)
{
    std::lock_guard lock(m_threadLock);
    if (name == m_logName) return;
    m_logName = name;
    NotificationCenter::defaultCenter().post(Notify::LogNameChanged, this);
}

void GenericLog::setMaxSize(float kilobytes)
{
    // NaN would stop trimming for good, and a cap of 0 drop every later message.
    if (std::isnan(kilobytes)) return;
    kilobytes = boundedMaxSize(kilobytes);
    std::lock_guard lock(m_threadLock);
    if (kilobytes == m_maxSize) return;
    m_maxSize = kilobytes;
    // A lower cap takes effect at once. Observers hear of it only if entries were dropped, while
    // the document is marked changed for any new cap.
    if (assertMaxSize()) postEntriesChanged();
    markDocumentChanged();
}

void GenericLog::clearLog()
{
    std::lock_guard lock(m_threadLock);
    if (!m_entries.empty()) {
        // Cleared entries count as removed, so numbers are never reused and a reader holding an
        // old position gets only messages added later.
        m_removedCount += m_entries.size();
        m_entries.clear();
        postEntriesChanged();
        markDocumentChanged();
    }
    m_curSize = 0;
}

// Drops entries from the front until the size is within the cap, and tells whether any went. With
// a cap of 1 KB, two entries of 1014 characters weigh 1 KB each: 2 > 1 drops the first, then 1 > 1
// stops. An entry that alone exceeds the cap is dropped as well.
bool GenericLog::assertMaxSize()
{
    std::lock_guard lock(m_threadLock);
    bool removed = false;
    while (m_curSize > m_maxSize && !m_entries.empty()) {
        m_curSize -= m_entries.front().dataSize();
        m_entries.pop_front();
        ++m_removedCount;
        removed = true;
        // Repeated float subtraction can leave a small remainder, so an empty log is set back to
        // exactly zero.
        if (m_entries.empty()) m_curSize = 0;
    }
    return removed;
}

void GenericLog::addLogMessage(const QString& message)
{
    std::lock_guard lock(m_threadLock);
    m_entries.emplace_back(message);
    m_curSize += m_entries.back().dataSize();
    assertMaxSize();
    postEntriesChanged();
}

int GenericLog::logEntryCount() const
{
    std::lock_guard lock(m_threadLock);
    return int(m_entries.size());
}

QString GenericLog::logEntryAtIndex(int index) const
{
    std::lock_guard lock(m_threadLock);
    if (index < 0 || size_t(index) >= m_entries.size()) return QString();
    return m_entries[size_t(index)].description();
}

std::vector<GenericLogEntry> GenericLog::entries() const
{
    std::lock_guard lock(m_threadLock);
    return {m_entries.begin(), m_entries.end()};
}

// Clamping the requested number to the kept range makes the iterator offset valid for any input.
// With 5 removed and 3 kept, the range is 5 to 8: asking for 2 gives all three, 7 gives the last
// one, and 20 gives none with firstSequence 8.
GenericLogSnapshot GenericLog::snapshotSince(quint64 fromSequence) const
{
    std::lock_guard lock(m_threadLock);
    GenericLogSnapshot snapshot;
    snapshot.oldestSequence = m_removedCount;
    const quint64 end = m_removedCount + m_entries.size();
    snapshot.firstSequence = std::clamp(fromSequence, m_removedCount, end);
    snapshot.entries.assign(m_entries.begin() + qsizetype(snapshot.firstSequence - m_removedCount),
                            m_entries.end());
    return snapshot;
}

bool GenericLog::writeToFile(const QString& path, QString* error) const
{
    // entries() copies under the lock, so the slow disk write runs without blocking threads that
    // add messages.
    return writeEntriesToFile(entries(), path, error);
}

bool GenericLog::writeEntriesToFile(const std::vector<GenericLogEntry>& lines, const QString& path,
                                    QString* error)
{
    QByteArray text;
    for (const auto& entry : lines) {
        text += entry.description().toUtf8();
        text += '\n';
    }
    QSaveFile file(path);
    // The checks run in order and stop at the first failure. QSaveFile writes to a temporary file
    // and replaces the target only in commit, so a failed write leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

// The window is made once and kept for later calls. A missing factory or one that returns null
// gives false, and the next call tries again.
bool GenericLog::showLogWindow()
{
    if (!m_logWindowController) {
        if (!windowFactory()) return false;
        m_logWindowController = windowFactory()(*this);
        if (!m_logWindowController) return false;
    }
    m_logWindowController->showWindow();
    return true;
}

void GenericLog::closeLogWindow()
{
    // Let go first: closing may lead back here.
    if (auto controller = std::move(m_logWindowController)) controller->closeWindow();
}

std::unique_ptr<GenericLogPrintView>
GenericLog::createPrintViewForPageRect(const QRectF& pageRect) const
{
    return GenericLogPrintView::make(entries(), pageRect);
}

void GenericLog::encodeLevels(QCborArray& levels) const
{
    std::lock_guard lock(m_threadLock);
    QCborArray entries;
    for (const auto& entry : m_entries)
        entries.append(Archive::encodeObject(entry));
    QCborMap level;
    level.insert(EntriesKey, entries);
    level.insert(MaxSizeKey, double(m_maxSize));
    level.insert(CurSizeKey, double(m_curSize));
    level.insert(NameKey, m_logName);
    levels.append(level);
}

std::shared_ptr<Archivable> GenericLog::decode(ArchiveDecoder& decoder)
{
    const DictReader level = decoder.nextLevel();
    auto log = std::make_shared<GenericLog>();
    if (auto list = level.objectList<GenericLogEntry>(EntriesKey)) {
        for (const auto& entry : *list)
            log->m_entries.push_back(*entry);
    }
    // The stored total is not trusted: it is the sum of the entries' sizes.
    float total = 0;
    for (const auto& entry : log->m_entries)
        total += entry.dataSize();
    log->m_curSize = total;
    if (auto v = level.number(MaxSizeKey)) {
        const float cap = float(*v);
        // A cap that is not finite or not above zero leaves the default in place; others are
        // clamped, so 0.25 becomes 1.
        if (std::isfinite(cap) && cap > 0) log->m_maxSize = boundedMaxSize(cap);
    }
    if (auto v = level.string(NameKey)) log->m_logName = *v;
    level.number(CurSizeKey); // checked for its type only
    return decoder.reader().failed() ? nullptr : log;
}
