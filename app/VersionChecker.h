#pragma once
// Fetches the version-status file without blocking: HTTPS with the default
// certificate checks, a time limit and a size cap; the answer is judged by
// VersionCheck::decide and handed out as a signal on the main thread.

#include "app/VersionCheck.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

class VersionChecker : public QObject
{
    Q_OBJECT
public:
    // The shared checker, made on the first request (on the main thread).
    static VersionChecker& versionChecker();

    explicit VersionChecker(QObject* parent = nullptr);

    // Starts a check; one already under way is abandoned for it.
    void checkForUpdate(const QUrl& statusFile, bool userInitiated, int currentBuild);
    bool checking() const { return m_reply; }
    void setTransferTimeout(int milliseconds) { m_timeout = milliseconds; }

signals:
    void decided(const VersionCheck::Decision& decision, bool userInitiated);

private:
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    int m_timeout = VersionCheck::TimeoutMilliseconds;
};
