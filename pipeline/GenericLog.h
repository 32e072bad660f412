#pragma once
// A document's log: time-stamped messages, oldest first, whose total size is
// kept under a cap by dropping the oldest. Shared between threads.

#include "platform/Archive.h"

#include <QDateTime>
#include <QString>
#include <deque>
#include <mutex>

class Document;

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

class GenericLog : public Archivable
{
public:
    static constexpr float DefaultMaxSize = 128.0f;

    GenericLog();
    ~GenericLog() override;

    std::shared_ptr<GenericLog> copy() const;

    Document* document() const { return m_document; }
    void setDocument(Document* document) { m_document = document; }

    float maxSize() const;
    float curSize() const;
    QString name() const;
    void setName(const QString& name);
    void setMaxSize(float kilobytes);
    void clearLog();
    bool assertMaxSize();
    // A null text adds an entry without text.
    void addLogMessage(const QString& message);
    int logEntryCount() const;
    // The line of the entry at `index` (0 the oldest), or empty text out of range.
    QString logEntryAtIndex(int index) const;
    std::vector<GenericLogEntry> entries() const;

    QString archiveClassName() const override { return QStringLiteral("GenericLog"); }
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

private:
    void markDocumentChanged();
    void postEntriesChanged();

    mutable std::recursive_mutex m_threadLock;
    std::deque<GenericLogEntry> m_entries;
    float m_maxSize = DefaultMaxSize;
    float m_curSize = 0;
    QString m_logName;
    Document* m_document = nullptr;
};
