/*
 * Runs one status request at a time and reports its result through the decided signal.
 * checkForUpdate drops a running request, starts the new one and connects two handlers: one stops
 * an answer that grows too large, the other passes the body, or its absence, to
 * VersionCheck::decide.
 */
#include "app/VersionChecker.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>

VersionChecker& VersionChecker::versionChecker()
{
    // Parented to the application object, which must therefore exist before the first call and
    // deletes the checker with itself.
    static VersionChecker* shared = new VersionChecker(QCoreApplication::instance());
    return *shared;
}

VersionChecker::VersionChecker(QObject* parent) : QObject(parent)
{
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

void VersionChecker::checkForUpdate(const QUrl& statusFile, bool userInitiated, int currentBuild)
{
    if (m_reply) {
        // Must precede abort, which emits finished and would otherwise report the abandoned check.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    QNetworkRequest request(VersionCheck::requestURL(statusFile, userInitiated, currentBuild));
    request.setTransferTimeout(m_timeout);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply* reply = m_network.get(request);
    m_reply = reply;
    // Shared by both handlers, which run after this function has returned.
    auto oversized = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, this, [reply, oversized] {
        // A status file is a line of text; more is refused without reading it all.
        if (reply->bytesAvailable() > VersionCheck::MaximumBodyBytes) {
            *oversized = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, oversized, userInitiated, currentBuild] {
                reply->deleteLater();
                // Cleared only if it still points to this reply, never to a newer one.
                if (m_reply == reply) m_reply = nullptr;
                std::optional<QByteArray> body;
                // The abort would look like a failed connection; 65537 blanks exceed the limit of
                // 65536, so decide answers Malformed instead.
                if (*oversized)
                    body = QByteArray(VersionCheck::MaximumBodyBytes + 1, ' ');
                else if (reply->error() == QNetworkReply::NoError)
                    body = reply->read(VersionCheck::MaximumBodyBytes + 1);
                const int ignore =
                    int(UserDefaults::standard().integerForKey(VersionCheck::IgnoreVersionKey));
                emit decided(VersionCheck::decide(body, userInitiated, currentBuild, ignore,
                                                  QCoreApplication::applicationName()),
                             userInitiated);
            });
}
