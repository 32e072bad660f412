#include "app/ScriptsMenu.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {

// Deeper than any real folder tree; stops a walk round a link cycle.
constexpr int MaximumDepth = 16;

QFileInfoList sortedEntries(const QString& folder)
{
    QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::stable_sort(entries.begin(), entries.end(), [&](const QFileInfo& a, const QFileInfo& b) {
        return collator.compare(a.fileName(), b.fileName()) < 0;
    });
    return entries;
}

bool isScript(const QFileInfo& entry)
{
    return entry.isFile() && entry.isExecutable();
}

// Fills `into` with the folder's scripts and appends a submenu to `top` for
// each subfolder, at the place it is met.
void walk(const QString& folder, std::vector<ScriptsMenuEntry>& into,
          std::vector<ScriptsMenuEntry>& top, int depth)
{
    for (const QFileInfo& entry : sortedEntries(folder)) {
        if (entry.fileName().startsWith(QLatin1Char('.'))) continue;
        if (entry.isDir()) {
            // A linked script counts; a linked folder is not entered (no walk round a cycle).
            if (entry.isSymLink() || depth >= MaximumDepth) continue;
            const size_t at = top.size();
            top.push_back({entry.fileName(), QString(), {}});
            std::vector<ScriptsMenuEntry> own;
            walk(entry.filePath(), own, top, depth + 1);
            if (own.empty())
                top.erase(top.begin() + std::ptrdiff_t(at));
            else
                top[at].items = std::move(own);
        } else if (isScript(entry)) {
            into.push_back(
                {entry.completeBaseName().isEmpty() ? entry.fileName() : entry.completeBaseName(),
                 entry.absoluteFilePath(),
                 {}});
        }
    }
}

} // namespace

std::vector<ScriptsMenuEntry> BuildScriptsMenu(const QString& folder)
{
    std::vector<ScriptsMenuEntry> top;
    if (!QFileInfo(folder).isDir()) return top;
    walk(folder, top, top, 0);
    return top;
}
