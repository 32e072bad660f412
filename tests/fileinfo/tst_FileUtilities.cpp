// The file lock and the conversions between dates and the UTC date-time record.

#include "fileinfo/FileUtilities.h"

#include <QTest>
#include <QTimeZone>

#include <future>
#include <limits>

// Checks the recursive file lock and the conversions between QDateTime, Unix seconds and a record
// that counts seconds from the start of 1904 in UTC. Qt Test fills a table from each _data
// function and runs the function of the same name once per row. The expected values clamp at both
// ends of the 32-bit low seconds instead of wrapping. The lock test relies on nothing in the
// process having initialised the library before it. UTCDateTime is declared as a metatype because
// two of the tables use it as a column type.
Q_DECLARE_METATYPE(UTCDateTime)

class TestFileUtilities : public QObject
{
    Q_OBJECT

private slots:
    void fileLock();
    void fromDate_data();
    void fromDate();
    void fromUnixSeconds_data();
    void fromUnixSeconds();
    void toDate_data();
    void toDate();
    void empty_data();
    void empty();
};

void TestFileUtilities::fileLock()
{
    // Absent before the library is initialised: holding it does nothing.
    QVERIFY(!FileManagerLock());
    {
        FileLockGuard nothing;
    }

    FileUtilitiesInit();
    std::recursive_mutex* lock = FileManagerLock();
    QVERIFY(lock);
    // A second initialisation must keep the existing mutex, or code holding the old one would no
    // longer exclude code that takes the new one.
    FileUtilitiesInit();
    QCOMPARE(FileManagerLock(), lock);

    FileLockGuard outer;
    FileLockGuard inner; // recursive on one thread
    // The probe has to run on a second thread, because a recursive mutex would let its owner in
    // again. The async launch policy forces that thread, and a lock it does get is released there,
    // since a mutex must be unlocked by the thread that holds it.
    const bool otherThreadGotIt = std::async(std::launch::async, [lock] {
                                      const bool got = lock->try_lock();
                                      if (got) lock->unlock();
                                      return got;
                                  }).get();
    QVERIFY(!otherThreadGotIt);
}

void TestFileUtilities::fromDate_data()
{
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<quint32>("lowSeconds");
    auto utc = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    };
    QTest::newRow("2001-01-01") << utc(2001, 1, 1) << 3061152000u;
    QTest::newRow("fraction truncated") << utc(2001, 1, 1, 0, 0, 0, 999) << 3061152000u;
    // Fractions are cut off, not rounded: 23:59:59.500 gives 3061152000 - 1 = 3061151999.
    QTest::newRow("half a second before 2001") << utc(2000, 12, 31, 23, 59, 59, 500) << 3061151999u;
    // 02:00 at an offset of 7200 seconds is midnight UTC, so the result is the plain distance from
    // 1904 to 1970.
    QTest::newRow("1970 in another time zone")
        << QDateTime(QDate(1970, 1, 1), QTime(2, 0), QTimeZone(7200)) << 2082844800u;
    QTest::newRow("1904-01-01") << utc(1904, 1, 1) << 0u;
    QTest::newRow("one second before 1904") << utc(1903, 12, 31, 23, 59, 59) << 0u;
    QTest::newRow("year 1000") << utc(1000, 6, 1) << 0u;
    QTest::newRow("far past") << QDateTime::fromMSecsSinceEpoch(
                                     std::numeric_limits<qint64>::min() / 2, Qt::UTC)
                              << 0u;
    QTest::newRow("last representable second") << utc(2040, 2, 6, 6, 28, 15) << 4294967295u;
    QTest::newRow("one second earlier") << utc(2040, 2, 6, 6, 28, 14) << 4294967294u;
    QTest::newRow("2100") << utc(2100, 1, 1) << 4294967295u;
    QTest::newRow("far future") << QDateTime::fromMSecsSinceEpoch(
                                       std::numeric_limits<qint64>::max() / 2, Qt::UTC)
                                << 4294967295u;
    QTest::newRow("invalid date") << QDateTime() << 0u;
}

void TestFileUtilities::fromDate()
{
    QFETCH(QDateTime, date);
    QFETCH(quint32, lowSeconds);
    // Non-zero start values show that the conversion also writes the high seconds and the
    // fraction, not just the low seconds.
    UTCDateTime record{7, 9, 11};
    UTCDateTimeFromDate(date, record);
    QCOMPARE(record.lowSeconds, lowSeconds);
    QCOMPARE(record.highSeconds, quint16(0));
    QCOMPARE(record.fraction, quint16(0));
}

void TestFileUtilities::fromUnixSeconds_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<quint32>("lowSeconds");
    QTest::newRow("1970") << qint64(0) << 2082844800u;
    QTest::newRow("2001") << qint64(978307200) << 3061152000u;
    QTest::newRow("1904") << qint64(-2082844800) << 0u;
    QTest::newRow("lowest") << std::numeric_limits<qint64>::min() << 0u;
    // 2212122495 + 2082844800 = 4294967295, the largest 32-bit value. In the row below, the same
    // addition would overflow 64 bits if it were done before clamping.
    QTest::newRow("2040 limit") << qint64(2212122495) << 4294967295u;
    QTest::newRow("highest") << std::numeric_limits<qint64>::max() << 4294967295u;
}

void TestFileUtilities::fromUnixSeconds()
{
    QFETCH(qint64, seconds);
    QFETCH(quint32, lowSeconds);
    QCOMPARE(UTCDateTimeFromUnixSeconds(seconds).lowSeconds, lowSeconds);
}

void TestFileUtilities::toDate_data()
{
    QTest::addColumn<UTCDateTime>("record");
    QTest::addColumn<QDateTime>("date");
    QTest::newRow("2001-01-01") << UTCDateTime{0, 3061152000u, 0}
                                << QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("1904-01-01") << UTCDateTime{0, 0, 0}
                                << QDateTime(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("largest") << UTCDateTime{0, 4294967295u, 0}
                             << QDateTime(QDate(2040, 2, 6), QTime(6, 28, 15), Qt::UTC);
    QTest::newRow("high seconds and fraction ignored")
        << UTCDateTime{0xffff, 3061152000u, 0x8000}
        << QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

void TestFileUtilities::toDate()
{
    QFETCH(UTCDateTime, record);
    QFETCH(QDateTime, date);
    const QDateTime converted = DateFromUTCDateTime(record);
    QCOMPARE(converted, date);
    // The way back must give the same low seconds. The high seconds are left out of the
    // comparison, since the 0xffff of one row comes back as 0.
    UTCDateTime back;
    UTCDateTimeFromDate(converted, back);
    QCOMPARE(back.lowSeconds, record.lowSeconds);
}

void TestFileUtilities::empty_data()
{
    QTest::addColumn<UTCDateTime>("record");
    QTest::addColumn<bool>("isEmpty");
    QTest::newRow("all zero") << UTCDateTime{0, 0, 0} << true;
    // A fraction alone still counts as empty, while a single second in either of the other two
    // fields does not.
    QTest::newRow("only a fraction") << UTCDateTime{0, 0, 0x4000} << true;
    QTest::newRow("high seconds") << UTCDateTime{1, 0, 0} << false;
    QTest::newRow("low seconds") << UTCDateTime{0, 1, 0} << false;
}

void TestFileUtilities::empty()
{
    QFETCH(UTCDateTime, record);
    QFETCH(bool, isEmpty);
    QCOMPARE(IsEmptyUTCDateTime(record), isEmpty);
}

QTEST_GUILESS_MAIN(TestFileUtilities)
#include "tst_FileUtilities.moc"
