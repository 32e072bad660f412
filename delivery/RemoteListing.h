#pragma once
// Remote folder listings as FTP servers and sftp's "ls -l" print them: Unix
// lines ("drwxr-xr-x 2 user group 4096 Jan  5 12:00 name") and DOS lines
// ("01-05-24  12:00PM  <DIR>  name"), lines ending in CR LF or, as libcurl
// hands FTP listings over, in LF alone. Each line is read as
// UTF-8 when it is valid UTF-8, else as Latin-1. Parsing takes time linear in
// the listing's length, whatever it holds.
//
// A listing comes from outside: a name may be empty or hold "/" or control
// characters. Such an item is listed, but no path is ever made from it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct RemoteItem
{
    QString name;
    bool folder = false; // a folder or a link, which is offered as one

    bool operator==(const RemoteItem& other) const = default;
};

namespace RemoteListing {

// The items of the listing's lines, in listing order; "total" lines and empty
// lines give none.
QList<RemoteItem> parse(const QByteArray& listing);

// Whether a listed name may be entered or chosen: not empty, not "." or "..",
// no "/" and no control character.
bool isUsableName(const QString& name);

// Whether a name typed for a new folder may be sent: as a listed name.
inline bool isValidFolderName(const QString& name)
{
    return isUsableName(name);
}

} // namespace RemoteListing

// Paths on a server: absolute, "/"-separated, without empty components.
namespace RemotePath {

// Path-component joining: "/a" + "b/c" is "/a/b/c", "/" + "/" is "/".
QString join(const QString& base, const QString& path);
// The components, without the leading "/": "/a/b" gives {"a", "b"}.
QStringList components(const QString& path);
// "/a/b" gives "/a"; "/" gives "/".
QString parent(const QString& path);
// The path relative to `base` when it lies within it ("/" for `base` itself),
// none when it does not.
std::optional<QString> relativeTo(const QString& path, const QString& base);
// A path no longer than `length` as it is; a longer one as "/", its first
// component, "/.../" and its last one ("/a/b/c/d" gives "/a/.../d").
QString shortenPathByInsertingEllipsis(const QString& path, int length);

} // namespace RemotePath
