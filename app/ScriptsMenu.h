#pragma once
// The Scripts menu as data: the user's scripts folder walked into a top menu
// with one level of submenus, one for every folder at any depth. Rebuilt from
// the disk whenever it is needed; it keeps nothing between builds.

#include <QString>
#include <vector>

struct ScriptsMenuEntry
{
    QString title;
    // The script's full path; empty for a submenu.
    QString path;
    std::vector<ScriptsMenuEntry> items;

    bool isSubmenu() const { return path.isEmpty(); }
    bool operator==(const ScriptsMenuEntry&) const = default;
};

// The menu's entries for the folder: scripts directly in it and, in the place
// where each folder is met, that folder's submenu holding the scripts that lie
// in that very folder. Entries are sorted by name; hidden entries, files that
// are not executable regular files, and folders without scripts are left out.
// A missing folder gives no entries (and no menu).
std::vector<ScriptsMenuEntry> BuildScriptsMenu(const QString& folder);
