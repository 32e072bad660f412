#pragma once
// What the path chooser sees of a remote site: where browsing starts, the
// listing of a folder (fetched once, then kept), and new folders. The FTP and
// SFTP sources differ only in how they enter, list and make folders.
//
// Paths come in two kinds. A browser path is what the chooser's columns show,
// with "/" the starting path; a server path is the starting path joined with
// it. Listings, new folders and the chosen path all use server paths.
//
// Logins are plain text (never percent-escaped). Everything runs on the main
// thread, synchronously; each fetch shows the wait cursor.

#include "delivery/RemoteListing.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class PathChooserDataSource
{
public:
    enum Kind
    {
        FTP = 0,
        SFTP = 1
    };
    // Told every failure's code.
    using ErrorSink = std::function<void(int code)>;

    virtual ~PathChooserDataSource() = default;
    virtual Kind kind() const = 0;

    QString startingPath() const { return m_startingPath; }
    QString serverPath(const QString& browserPath) const;
    // The browser path of a server path below the starting path, else none.
    std::optional<QString> browserPath(const QString& serverPath) const;

    // The items of the folder at the browser path, from the server the first
    // time; none when it cannot be listed (a missing folder, a file, a
    // dangling link, a refusal, a listing over the limit), which is reported
    // and kept nowhere, so the next request asks the server again.
    std::optional<QList<RemoteItem>> directoryContentsAtPath(const QString& browserPath);
    // Makes the folder `name` in the folder at the browser path and forgets
    // that folder's listing; 0, or the failure's code (reported). A name that
    // is not a plain folder name is refused without anything sent.
    int createFolder(const QString& name, const QString& browserPath);

    void setErrorSink(ErrorSink sink) { m_errorSink = std::move(sink); }

protected:
    // The highest folder on the way from `startFolder` up to "/" that can be
    // entered, stopping at the first one that cannot; "/" when the start
    // folder itself cannot. Sources call it once they are made.
    void findStartingPath(const QString& startFolder);

    virtual QString listingKey(const QString& serverPath) const = 0;
    // 0 when the folder can be entered.
    virtual int enterFolder(const QString& serverPath) = 0;
    virtual int listFolder(const QString& serverPath, QByteArray* listing) = 0;
    virtual int makeFolder(const QString& name, const QString& serverParent) = 0;
    // The code of a refused folder name.
    virtual int unsafeNameCode() const = 0;

    void reportError(int code) const;

private:
    QString m_startingPath = QStringLiteral("/");
    // Listing key to items: one list per folder, so names and flags never part.
    QHash<QString, QList<RemoteItem>> m_contents;
    ErrorSink m_errorSink;
};
