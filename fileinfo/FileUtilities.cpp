/*
 * Holds the process-wide recursive file lock and converts Qt and Unix times to the 1904-based
 * record, and the record back to a Qt date. Until FileUtilitiesInit has run, the lock pointer is
 * null and a FileLockGuard does nothing. Both conversions to the record clamp to the 32-bit range
 * instead of wrapping round.
 */
#include "fileinfo/FileUtilities.h"

#include <atomic>
#include <limits>

namespace {
std::atomic<std::recursive_mutex*> gFileUtilsLock{nullptr};

constexpr qint64 MaximumLowSeconds = std::numeric_limits<quint32>::max();

quint32 saturatedLowSeconds(qint64 secondsSince1904)
{
    if (secondsSince1904 <= 0) return 0;
    if (secondsSince1904 >= MaximumLowSeconds) return quint32(MaximumLowSeconds);
    return quint32(secondsSince1904);
}
} // namespace

void FileUtilitiesInit()
{
    static std::once_flag once;
    // Lives to the end of the process: other libraries' static destructors may still lock it.
    std::call_once(once, [] { gFileUtilsLock.store(new std::recursive_mutex); });
}

std::recursive_mutex* FileManagerLock()
{
    return gFileUtilsLock.load();
}

FileLockGuard::FileLockGuard() : m_lock(FileManagerLock())
{
    // The guard keeps the pointer it read at construction, so one made before the lock existed
    // also skips the unlock, even if the lock was created meanwhile.
    if (m_lock) m_lock->lock();
}

FileLockGuard::~FileLockGuard()
{
    if (m_lock) m_lock->unlock();
}

bool IsEmptyUTCDateTime(const UTCDateTime& dateTime)
{
    return dateTime.highSeconds == 0 && dateTime.lowSeconds == 0;
}

QDateTime DateFromUTCDateTime(const UTCDateTime& dateTime)
{
    // An empty record gives 1904-01-01, not an invalid date; callers that treat 0 as "no date"
    // must test IsEmptyUTCDateTime first.
    return QDateTime::fromSecsSinceEpoch(qint64(dateTime.lowSeconds) - SecondsFrom1904To1970,
                                         Qt::UTC);
}

void UTCDateTimeFromDate(const QDateTime& date, UTCDateTime& dateTime)
{
    dateTime = UTCDateTime();
    if (!date.isValid()) return;
    const qint64 msecs1970 = date.toMSecsSinceEpoch();
    // Bounds first, so that the shift to 1904 cannot overflow.
    if (msecs1970 < -SecondsFrom1904To1970 * 1000) return;
    // Saturation starts at 4294967295 - 2082844800 = 2212122495 seconds after 1970.
    if (msecs1970 >= (MaximumLowSeconds - SecondsFrom1904To1970) * 1000) {
        dateTime.lowSeconds = quint32(MaximumLowSeconds);
        return;
    }
    // Not negative here, so the division truncates toward zero.
    dateTime.lowSeconds = saturatedLowSeconds((msecs1970 + SecondsFrom1904To1970 * 1000) / 1000);
}

UTCDateTime UTCDateTimeFromUnixSeconds(qint64 seconds)
{
    UTCDateTime dateTime;
    if (seconds < -SecondsFrom1904To1970) return dateTime;
    if (seconds >= MaximumLowSeconds - SecondsFrom1904To1970) {
        dateTime.lowSeconds = quint32(MaximumLowSeconds);
        return dateTime;
    }
    dateTime.lowSeconds = saturatedLowSeconds(seconds + SecondsFrom1904To1970);
    return dateTime;
}
