// Launch at login as XDG autostart entries. The hide flag is an argument on the
// entry's Exec line: the XDG "Hidden" key would disable the entry instead.

#include "app/AppDelegate.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// One .desktop file as read. The lines are kept untrimmed, so that a rewrite replaces only the
// Exec line, and a command that is not empty goes with a valid execLine, which the hide change
// relies on.
struct AutostartEntry
{
    QString file;
    QStringList lines;   // the file as it stands
    int execLine = -1;   // index of the Exec line in the [Desktop Entry] group
    QStringList command; // program and arguments
    bool enabled = true;
    bool whole = true; // false: larger than we read, so never rewritten
};

// Autostart entries are a few lines; a larger file is read only this far.
constexpr qint64 MaximumEntryBytes = 1 << 20;

// Undoes the escapes of a desktop-entry string value.
QString unescapeValue(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        // An unknown escape keeps its backslash: \$ passes through for splitExec to resolve inside
        // quotes.
        const QChar n = value.at(++i);
        if (n == u's')
            out += u' ';
        else if (n == u'n')
            out += u'\n';
        else if (n == u't')
            out += u'\t';
        else if (n == u'r')
            out += u'\r';
        else if (n == u'\\')
            out += u'\\';
        else
            out += QStringLiteral("\\") + n;
    }
    return out;
}

// Splits an Exec value into program and arguments; "%%" is a percent sign.
QStringList splitExec(const QString& exec)
{
    // inArg is separate from the text so that "" yields an empty argument. The value app "a b"
    // 50%% becomes the three parts app, a b and 50%.
    QStringList args;
    QString current;
    bool inArg = false, quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        // Checked before the quote state, so a doubled percent sign is reduced inside quotes as
        // well as outside.
        if (c == u'%' && i + 1 < exec.size() && exec.at(i + 1) == u'%') {
            current += u'%';
            ++i;
            inArg = true;
        } else if (quoted) {
            if (c == u'\\' && i + 1 < exec.size())
                current += exec.at(++i);
            else if (c == u'"')
                quoted = false;
            else
                current += c;
        } else if (c == u'"') {
            quoted = inArg = true;
        } else if (c == u' ' || c == u'\t') {
            if (inArg) args << current;
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inArg) args << current;
    return args;
}

QString quoteArgument(const QString& arg)
{
    // These characters force quotes, as does an empty argument, which would otherwise vanish
    // between the blanks.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = arg.isEmpty();
    for (QChar c : arg)
        if (reserved.contains(c)) needsQuotes = true;
    QString out;
    for (QChar c : arg) {
        // Two layers of escaping arise, which readEntry undoes in reverse with unescapeValue and
        // then splitExec. For a$b the loop gives a\$b, the quotes "a\$b", and the final doubling
        // "a\\$b"; 50% needs no quotes and becomes 50%%.
        if (needsQuotes && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) out += u'\\';
        if (c == u'%') out += u'%';
        out += c;
    }
    if (needsQuotes) out = u'"' + out + u'"';
    // The value as a desktop-entry string: backslashes doubled once more.
    out.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    return out;
}

QString execLine(const QStringList& command)
{
    QStringList quoted;
    for (const QString& arg : command)
        quoted << quoteArgument(arg);
    return QStringLiteral("Exec=") + quoted.join(u' ');
}

AutostartEntry readEntry(const QString& file)
{
    AutostartEntry entry;
    entry.file = file;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return entry;
    // One byte beyond the limit is requested, so that a file of exactly 1048576 bytes still counts
    // as whole and a longer one does not.
    const QByteArray bytes = f.read(MaximumEntryBytes + 1);
    entry.whole = bytes.size() <= MaximumEntryBytes;
    entry.lines = QString::fromUtf8(bytes.left(MaximumEntryBytes)).split(u'\n');
    bool inMain = false;
    bool application = false;
    for (int i = 0; i < entry.lines.size(); ++i) {
        const QString line = entry.lines[i].trimmed();
        if (line.startsWith(u'[')) {
            // Keys in other groups, such as desktop actions, are ignored; each header line
            // switches the state.
            inMain = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMain) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == u"Exec") {
            entry.execLine = i;
            entry.command = splitExec(unescapeValue(value));
        } else if (key == u"Type") {
            application = value == u"Application";
        } else if (key == u"Hidden" && value == u"true") {
            entry.enabled = false;
        } else if (key == u"X-GNOME-Autostart-enabled" && value == u"false") {
            entry.enabled = false;
        }
    }
    // An empty command is how entriesFor drops a file, whether it is of another type, has no Exec
    // line or could not be opened.
    if (!application) entry.command.clear();
    return entry;
}

std::vector<AutostartEntry> entriesFor(const QString& folder, const QString& path)
{
    std::vector<AutostartEntry> found;
    const QDir dir(folder);
    // Sorted by name, so the order of the matches is stable; the hide status depends on it.
    const QStringList names = dir.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        AutostartEntry entry = readEntry(dir.filePath(name));
        if (!entry.command.isEmpty() && entry.command.first() == path)
            found.push_back(std::move(entry));
    }
    return found;
}

bool writeLines(const QString& file, const QStringList& lines)
{
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // QSaveFile writes to a temporary file; the old one is replaced only by a successful commit,
    // which also fails after a write error.
    f.write(lines.join(u'\n').toUtf8());
    return f.commit();
}

} // namespace

QString AppDelegate::applicationPath() const
{
    if (!m_applicationPath.isEmpty()) return m_applicationPath;
    return QCoreApplication::applicationFilePath();
}

QString AppDelegate::autostartFolder() const
{
    if (!m_autostartFolder.isEmpty()) return m_autostartFolder;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

bool AppDelegate::loginWindowEntryExistsFor(const QString& path) const
{
    // Entries switched off by Hidden or X-GNOME-Autostart-enabled do not count as launch at login.
    for (const auto& entry : entriesFor(autostartFolder(), path))
        if (entry.enabled) return true;
    return false;
}

bool AppDelegate::addLoginWindowEntryFor(const QString& path)
{
    const QString folder = autostartFolder();
    if (!QDir().mkpath(folder)) return false;
    QString file = folder + QStringLiteral("/pictavo.desktop");
    // Existing files are not overwritten, whoever made them: with pictavo.desktop taken,
    // pictavo-2.desktop is tried, then pictavo-3.desktop.
    for (int n = 2; QFile::exists(file); ++n)
        file = folder + QStringLiteral("/pictavo-%1.desktop").arg(n);
    const QStringList lines{QStringLiteral("[Desktop Entry]"),
                            QStringLiteral("Type=Application"),
                            QStringLiteral("Name=pictavo"),
                            QStringLiteral("Comment=Publishes camera pictures"),
                            execLine({path}),
                            QStringLiteral("X-GNOME-Autostart-enabled=true"),
                            QString()};
    return writeLines(file, lines);
}

bool AppDelegate::removeLoginWindowEntryFor(const QString& path)
{
    bool removed = false;
    // Disabled entries go too. remove stands before the || so that it runs for each match, even
    // after an earlier success.
    for (const auto& entry : entriesFor(autostartFolder(), path))
        removed = QFile::remove(entry.file) || removed;
    return removed;
}

bool AppDelegate::loginWindowEntryHideStatusFor(const QString& path) const
{
    const auto entries = entriesFor(autostartFolder(), path);
    // The last enabled entry by file name decides; mid(1) leaves the program itself out of the
    // search.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->enabled) return it->command.mid(1).contains(HideAtLoginArgument);
    return false;
}

bool AppDelegate::setLoginWindowEntryHideStatus(bool hide, const QString& path)
{
    auto entries = entriesFor(autostartFolder(), path);
    for (auto& entry : entries) {
        QStringList command = entry.command;
        // All copies of the flag go first, so hiding twice leaves one. With hide, app --x becomes
        // app --hide-at-login --x; index 1 is valid since entriesFor returns only entries with a
        // program.
        command.removeAll(HideAtLoginArgument);
        if (hide) command.insert(1, HideAtLoginArgument);
        // An unchanged command leaves the file untouched, so a file too large to rewrite raises no
        // error when nothing needs changing.
        if (command == entry.command) continue;
        if (!entry.whole) {
            // Writing back what was read would cut the rest of the file.
            m_loginItemError =
                Strings::localized(QStringLiteral("LOGIN_ENTRY_TOO_LARGE")).arg(entry.file);
            SystemLog::write(m_loginItemError);
            continue;
        }
        entry.lines[entry.execLine] = execLine(command);
        writeLines(entry.file, entry.lines);
    }
    return !entries.empty();
}
