#pragma once
// The verbose trace of the SFTP session during one test, shown when the test
// fails, so that a failure on a busy machine says what sftp and the session said.

#include "platform/InfoDictionary.h"
#include "platform/SystemLog.h"

#include <QStringList>
#include <QTest>
#include <QtDebug>
#include <mutex>

class SessionTrace
{
public:
    // Call from init(): verbose logging on, every line kept.
    void start()
    {
        {
            std::lock_guard lock(m_mutex);
            m_lines.clear();
        }
        InfoDictionary::setOverride(QStringLiteral("VerboseLogging"), true);
        SystemLog::setObserver([this](const QString& line) {
            std::lock_guard lock(m_mutex);
            m_lines << line;
        });
    }
    // Call from cleanup().
    void stop()
    {
        SystemLog::setObserver({});
        InfoDictionary::setOverride(QStringLiteral("VerboseLogging"), QJsonValue());
        if (QTest::currentTestFailed())
            for (const QString& line : lines())
                qInfo().noquote() << line;
    }
    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};
