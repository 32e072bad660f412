/*
 * Presents the result of an update check and records the user's answer. ShowVersionDecision picks
 * nothing, the shared update panel or a one-off message box. showUpdate stores the address and
 * build that the three button handlers later act on, so it has to run before they do. Skipping and
 * postponing both write the same stored setting, while the download goes through a replaceable
 * opener function.
 */
#include "app/ui/VersionPanels.h"

#include "platform/Strings.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

// Returned by reference, so setOpener's assignment changes what every UpdatePanel uses from then
// on.
std::function<void(const QUrl&)>& opener()
{
    static std::function<void(const QUrl&)> o = [](const QUrl& url) {
        QDesktopServices::openUrl(url);
    };
    return o;
}

void storeIgnoreVersion(int build)
{
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setInteger(VersionCheck::IgnoreVersionKey, build);
    // Written out at once, so that the choice does not depend on a later save.
    defaults.synchronize();
}
} // namespace

UpdatePanel::UpdatePanel(QWidget* parent)
    : QDialog(parent), m_title(new QLabel(this)), m_description(new QPlainTextEdit(this)),
      m_host(new QLabel(this)), m_download(new QPushButton(text("VERSION_DOWNLOAD"), this)),
      m_skip(new QPushButton(text("VERSION_SKIP"), this)),
      m_later(new QPushButton(text("VERSION_LATER"), this))
{
    setWindowTitle(text("VERSION_CHECK_TITLE"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setWordWrap(true);
    m_description->setReadOnly(true);
    m_host->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_description, 1);
    layout->addWidget(m_host);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_skip);
    buttons->addStretch();
    buttons->addWidget(m_later);
    buttons->addWidget(m_download);
    layout->addLayout(buttons);
    m_download->setDefault(true);
    connect(m_download, &QPushButton::clicked, this, &UpdatePanel::dlNewVersion);
    connect(m_skip, &QPushButton::clicked, this, &UpdatePanel::disable);
    connect(m_later, &QPushButton::clicked, this, &UpdatePanel::ignore);
    resize(460, 300);
}

// May be called while the panel is already open: the newer address and build replace the old ones,
// and the buttons act on the latest.
void UpdatePanel::showUpdate(const VersionCheck::Decision& update)
{
    m_url = update.downloadURL;
    m_build = update.build;
    m_title->setText(text("VERSION_UPDATE_TITLE").arg(QCoreApplication::applicationName()));
    // The message keeps its carriage return; a text view breaks lines on line feeds.
    QString shown = update.message;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_description->setPlainText(shown);
    m_host->setText(text("VERSION_DOWNLOAD_FROM").arg(m_url.host()));
    show();
    raise();
    activateWindow();
}

void UpdatePanel::dlNewVersion()
{
    hide();
    if (m_url.scheme() == QLatin1String("https")) opener()(m_url);
}

// Stores the build on offer: skipping build 120 stores 120. Closing the dialog by other means
// stores nothing.
void UpdatePanel::disable()
{
    hide();
    storeIgnoreVersion(m_build);
}

// Overwrites an earlier skipped build with 0, so after 120 was skipped, this choice drops that
// number again.
void UpdatePanel::ignore()
{
    hide();
    storeIgnoreVersion(0);
}

void UpdatePanel::setOpener(std::function<void(const QUrl&)> o)
{
    opener() = std::move(o);
}

// Returns null for a silent outcome, so callers must check.
QWidget* ShowVersionDecision(const VersionCheck::Decision& decision)
{
    if (decision.outcome == VersionCheck::Outcome::Silent) return nullptr;
    if (decision.outcome == VersionCheck::Outcome::Update) {
        static QPointer<UpdatePanel> panel;
        // Made on the first update and reused; if the panel was destroyed meanwhile, the pointer
        // is null and a new one is made.
        if (!panel) panel = new UpdatePanel;
        panel->showUpdate(decision);
        return panel;
    }
    auto* box = new QMessageBox(QMessageBox::Information, text("VERSION_CHECK_TITLE"),
                                decision.message, QMessageBox::Ok);
    // The box deletes itself when closed, so the returned pointer is valid only until then.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    return box;
}
