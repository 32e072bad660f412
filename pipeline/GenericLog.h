#pragma once
// A document's log: time-stamped messages, oldest first, whose total size is
// kept under a cap by dropping the oldest. Shared between threads.

#include "platform/Archive.h"

#include <QDateTime>
#include <QRectF>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class Document;
class GenericLog;
class GenericLogPrintView;

class GenericLogEntry : public Archivable
{
public:
    GenericLogEntry() = default;
    // A null text makes an entry without text.
    explicit GenericLogEntry(const QString& message);

    QDateTime timeStamp() const { return m_timeStamp; }
    void setTimeStamp(const QDateTime& time) { m_timeStamp = time; }
    QString message() const { return m_message; }
    void setMessage(const QString& message) { m_message = message; }

    // "[<local time> <UTC offset>] <message>".
    QString description() const;
    // Kilobytes: (UTF-16 length + 10) / 1024.
    float dataSize() const { return float(m_message.size() + 10) / 1024.0f; }

    static QString timeText(const QDateTime& time);

    QString archiveClassName() const override { return QStringLiteral("GenericLogEntry"); }
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

private:
    QDateTime m_timeStamp;
    QString m_message;
};

// What the log needs of its window; the widgets live in the program.
class GenericLogWindowLink
{
public:
    virtual ~GenericLogWindowLink() = default;
    virtual void showWindow() = 0;
    virtual void closeWindow() = 0;
};

// The entries of a log at one moment. Entries are numbered in the order in
// which they were added, so a later snapshot continues an earlier one.
struct GenericLogSnapshot
{
    // The number of the log's oldest entry when the snapshot was taken.
    quint64 oldestSequence = 0;
    // The number of entries.front() (the end of the log when there are none).
    quint64 firstSequence = 0;
    std::vector<GenericLogEntry> entries;

    quint64 endSequence() const { return firstSequence + entries.size(); }
};

class GenericLog : public Archivable
{
public:
    static constexpr float DefaultMaxSize = 128.0f;
    // The cap's range in kilobytes: 1 KB to 64 MB.
    static constexpr float MinimumMaxSize = 1.0f;
    static constexpr float MaximumMaxSize = 65536.0f;

    using WindowFactory = std::function<std::unique_ptr<GenericLogWindowLink>(GenericLog& log)>;
    // Installed by the program; without one a log has no window.
    static void setWindowFactory(WindowFactory factory);

    GenericLog();
    ~GenericLog() override;

    std::shared_ptr<GenericLog> copy() const;

    Document* document() const { return m_document; }
    void setDocument(Document* document) { m_document = document; }

    float maxSize() const;
    float curSize() const;
    QString name() const;
    void setName(const QString& name);
    // Brought into MinimumMaxSize..MaximumMaxSize; NaN is refused.
    void setMaxSize(float kilobytes);
    void clearLog();
    bool assertMaxSize();
    // A null text adds an entry without text.
    void addLogMessage(const QString& message);
    int logEntryCount() const;
    // The line of the entry at `index` (0 the oldest), or empty text out of range.
    QString logEntryAtIndex(int index) const;
    std::vector<GenericLogEntry> entries() const;
    // The entries numbered `fromSequence` and later, or all of them when the
    // oldest kept entry is later than that.
    GenericLogSnapshot snapshotSince(quint64 fromSequence) const;
    // Writes every entry's line, each followed by a line feed, as UTF-8 to
    // `path`, replacing the file only when the whole text was written.
    bool writeToFile(const QString& path, QString* error) const;
    static bool writeEntriesToFile(const std::vector<GenericLogEntry>& entries, const QString& path,
                                   QString* error);

    // Makes the window on first use and shows it; false when the program has none.
    bool showLogWindow();
    // Closes the window and lets it go; the next show makes a new one.
    void closeLogWindow();
    GenericLogWindowLink* logWindowController() const { return m_logWindowController.get(); }
    // The printout of the entries as they are now, or none when a page of
    // that rectangle holds no row.
    std::unique_ptr<GenericLogPrintView> createPrintViewForPageRect(const QRectF& pageRect) const;

    QString archiveClassName() const override { return QStringLiteral("GenericLog"); }
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

private:
    void markDocumentChanged();
    void postEntriesChanged();

    mutable std::recursive_mutex m_threadLock;
    std::deque<GenericLogEntry> m_entries;
    // Entries ever removed from the front: the number of the oldest entry.
    quint64 m_removedCount = 0;
    float m_maxSize = DefaultMaxSize;
    float m_curSize = 0;
    QString m_logName;
    Document* m_document = nullptr;
    std::unique_ptr<GenericLogWindowLink> m_logWindowController;
};
