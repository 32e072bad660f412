#pragma once
// The address of a graphic's picture on an FTP site, chosen with the path
// chooser. Built with QUrl's setters, so no character of a user name,
// password or server can end a part early; the password is then moved into
// the credential store and never kept, shown or logged with the address.

#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

namespace OverlaySiteURL {

// The chooser's site dictionary for the address (each value percent-escaped,
// the password from the credential store); four empty values without one.
QVariantMap siteDictionary(const QUrl& url);

// The chooser's answer (server, user and password escaped as the dictionary
// carried them, the path plain) as an address with the password in it; none
// when the parts give no valid address. User and password are kept only
// when both are given.
std::optional<QUrl> chooserURL(const QString& path, const QString& server, const QString& user,
                               const QString& password);

} // namespace OverlaySiteURL
