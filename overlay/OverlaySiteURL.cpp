/*
 * Converts between a stored picture address and the percent-escaped fields of the path chooser.
 * siteDictionary takes an address apart and fetches its password from the store; chooserURL undoes
 * the escaping, splits a port from the server and builds an FTP address. The returned address
 * still carries the password, so the caller has to move it out before keeping the address.
 */
#include "overlay/OverlaySiteURL.h"

#include "delivery/SiteBookmarks.h"
#include "delivery/URLEscaping.h"
#include "overlay/ImageFetcher.h"

#include <QRegularExpression>

namespace OverlaySiteURL {

QVariantMap siteDictionary(const QUrl& url)
{
    QString server, user, password, folder;
    if (url.isValid() && !url.isEmpty()) {
        server = url.host();
        user = url.userName(QUrl::FullyDecoded);
        password = URLPasswordStore::withPassword(url).password(QUrl::FullyDecoded);
        folder = url.path(QUrl::FullyDecoded);
    }
    return {{SiteKeys::ServerName, escapedURLString(server)},
            {SiteKeys::UserName, escapedURLString(user)},
            {SiteKeys::Password, escapedURLString(password)},
            {SiteKeys::FolderName, escapedURLString(folder)}};
}

std::optional<QUrl> chooserURL(const QString& path, const QString& server, const QString& user,
                               const QString& password)
{
    const auto plainServer = unescapedURLString(server);
    const auto plainUser = unescapedURLString(user);
    const auto plainPassword = unescapedURLString(password);
    // A field whose escaping cannot be undone refuses the whole answer.
    if (!plainServer || !plainUser || !plainPassword) return std::nullopt;

    // A server may be written as an address: its host and port count.
    QString host = plainServer->trimmed();
    if (const qsizetype scheme = host.indexOf(QStringLiteral("://")); scheme >= 0)
        host = host.mid(scheme + 3);
    if (const qsizetype slash = host.indexOf(QLatin1Char('/')); slash >= 0) host.truncate(slash);
    int port = -1;
    static const QRegularExpression withPort(QStringLiteral(R"(^(.+):(\d{1,5})$)"));
    if (const auto m = withPort.match(host); m.hasMatch()) {
        host = m.captured(1);
        port = m.captured(2).toInt();
        if (port < 1 || port > 65535) return std::nullopt;
    }
    if (host.isEmpty()) return std::nullopt;

    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(host, QUrl::DecodedMode);
    if (port > 0) url.setPort(port);
    if (!plainUser->isEmpty() && !plainPassword->isEmpty()) {
        url.setUserName(*plainUser, QUrl::DecodedMode);
        url.setPassword(*plainPassword, QUrl::DecodedMode);
    }
    // Decoded mode takes the path literally, so a "%" in a folder name stays a percent sign.
    url.setPath(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path,
                QUrl::DecodedMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

} // namespace OverlaySiteURL
