#pragma once
// The file library's process-wide lock and its date conversions.

#include <QDateTime>
#include <QtGlobal>
#include <mutex>

// The platform's date-time record: seconds since 1904-01-01 00:00:00 UTC.
// Only lowSeconds carries the date here.
struct UTCDateTime
{
    quint16 highSeconds = 0;
    quint32 lowSeconds = 0;
    quint16 fraction = 0; // 1/65536 s
};

// Seconds from 1904-01-01 to 2001-01-01.
constexpr qint64 SecondsFrom1904To2001 = 3061152000;
// Seconds from 1904-01-01 to 1970-01-01.
constexpr qint64 SecondsFrom1904To1970 = 2082844800;

// Creates the process-wide recursive file lock. Call once, first thing at launch;
// later calls keep the lock that exists.
void FileUtilitiesInit();
// The file lock, or none before FileUtilitiesInit.
std::recursive_mutex* FileManagerLock();

// Holds the file lock for its scope; does nothing while there is no lock.
class FileLockGuard
{
public:
    FileLockGuard();
    ~FileLockGuard();
    FileLockGuard(const FileLockGuard&) = delete;
    FileLockGuard& operator=(const FileLockGuard&) = delete;

private:
    std::recursive_mutex* m_lock;
};

// True when highSeconds and lowSeconds are both 0; the fraction is not looked at.
bool IsEmptyUTCDateTime(const UTCDateTime& dateTime);
// The date lowSeconds after 1904-01-01 00:00:00 UTC.
QDateTime DateFromUTCDateTime(const UTCDateTime& dateTime);
// lowSeconds := whole seconds of `date` since 1904, saturated to the record's
// range (0 before 1904 or for an invalid date, 4294967295 from 2040-02-06 06:28:15 UTC);
// highSeconds and fraction := 0.
void UTCDateTimeFromDate(const QDateTime& date, UTCDateTime& dateTime);
// The same for a file-system time stamp in seconds since 1970.
UTCDateTime UTCDateTimeFromUnixSeconds(qint64 seconds);
