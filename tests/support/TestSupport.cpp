#include "support/TestSupport.h"

#include "app/AppDelegate.h"
#include "app/Families.h"
#include "platform/UserDefaults.h"
#include "webpages/ui/WebPagePreview.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace {

// Runs before main, so Qt reads these folders from the start.
struct ScratchHome
{
    std::unique_ptr<QTemporaryDir> dir;
    ScratchHome()
    {
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                              QStringLiteral("/pictavo-test-XXXXXX"));
        const QByteArray base = QFile::encodeName(dir->path());
        for (const char* sub : {"config", "data", "cache", "tmp", "runtime"})
            QDir().mkpath(dir->path() + "/" + sub);
        setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
        setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
        setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
        setenv("TMPDIR", (base + "/tmp").constData(), 1);
        setenv("LC_ALL", "C", 1);
    }
};

ScratchHome& home()
{
    static ScratchHome h;
    return h;
}

[[maybe_unused]] const bool g_homeReady = (home(), true);

// The defaults write themselves out when they go, which is after the scratch
// folder is removed, and would make it again: written as the application
// ends, they leave nothing behind.
void writeDefaultsAtExit()
{
    qAddPostRoutine([] { UserDefaults::standard().synchronize(); });
}
Q_COREAPP_STARTUP_FUNCTION(writeDefaultsAtExit)
// Before any test makes a document or a stage.
[[maybe_unused]] const bool g_familiesReady = (RegisterFamilies(), true);
// As the program does before its application object: a test may show a page preview.
[[maybe_unused]] const bool g_webEngineReady = (PrepareWebEngine(), true);

} // namespace

namespace TestSupport {

QString scratchDir()
{
    return home().dir->path();
}

QString makeDir(const QString& name)
{
    const QString path = scratchDir() + QStringLiteral("/") + name + QStringLiteral("-") +
                         QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(path);
    return path;
}

void resetPreferences()
{
    AppDelegate::setShared(nullptr);
    UserDefaults::resetStandard(makeDir(QStringLiteral("defaults")) +
                                QStringLiteral("/pictavo.conf"));
    auto delegate = std::make_unique<AppDelegate>();
    delegate->setAutostartFolder(makeDir(QStringLiteral("autostart")));
    delegate->setApplicationPath(QStringLiteral("/opt/pictavo test/bin/pictavo"));
    AppDelegate::setShared(std::move(delegate));
}

QString writeFile(const QString& path, const QByteArray& bytes, int mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {};
    file.close();
    if (mode >= 0 && ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) != 0) return {};
    return path;
}

int fileMode(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace TestSupport
