#include "delivery/ui/PathChooserSheet.h"

#include "delivery/CurlFtp.h"
#include "delivery/FTPDataSource.h"
#include "delivery/RemoteFolderModel.h"
#include "delivery/SFTPDataSource.h"
#include "delivery/SiteBookmarks.h"
#include "delivery/URLEscaping.h"
#include "delivery/ui/FSBrowserCell.h"
#include "platform/Preferences.h"
#include "platform/Strings.h"
#include "platform/ui/DocumentUI.h"
#include "ui_PathChooserSheet.h"

#include <QColumnView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

// The site dictionary's values are percent-escaped; what does not decode
// stands as it is.
QString plain(const QVariantMap& site, const QString& key)
{
    const QString value = site.value(key).toString();
    return unescapedURLString(value).value_or(value);
}

constexpr int StatusPathLength = 40;

// Tied to a scope, so the cursor is restored on early returns too, as when selectBookmark finds no
// such bookmark.
struct WaitCursor
{
    WaitCursor() { Preferences::shared().waitCursor(true); }
    ~WaitCursor() { Preferences::shared().waitCursor(false); }
};

} // namespace

PathChooserSheet* PathChooserSheet::runPathChooserOnWindow(QWidget* window, const QVariantMap& site,
                                                           const QString& description,
                                                           QObject* context,
                                                           PathChooserDelegate delegate,
                                                           bool chooseFiles)
{
    // The fields set below must be in place before runSheet, which reads them to build the title,
    // the selectable items and the data source.
    auto* sheet = new PathChooserSheet(window, site, description, context, std::move(delegate));
    sheet->m_selectFiles = chooseFiles;
    sheet->m_useEPSV = true;
    sheet->m_dataSource = PathChooserDataSource::FTP;
    sheet->runSheet();
    return sheet;
}

PathChooserSheet* PathChooserSheet::runPathChooserOnWindow(QWidget* window, const QVariantMap& site,
                                                           const QString& description,
                                                           QObject* context,
                                                           PathChooserDelegate delegate, int kind,
                                                           QObject* dataObject)
{
    auto* sheet = new PathChooserSheet(window, site, description, context, std::move(delegate));
    sheet->m_sftpServer = dataObject;
    // A site without this key browses with EPSV off, unlike the other form, which turns it on
    // regardless.
    sheet->m_useEPSV = site.value(SiteKeys::UseEPSV, false).toBool();
    // Any kind other than SFTP falls back to FTP. The transfer object is held either way but read
    // only for SFTP.
    sheet->m_dataSource = kind == PathChooserDataSource::SFTP ? PathChooserDataSource::SFTP
                                                              : PathChooserDataSource::FTP;
    sheet->runSheet();
    return sheet;
}

PathChooserSheet::PathChooserSheet(QWidget* window, const QVariantMap& site,
                                   const QString& description, QObject* context,
                                   PathChooserDelegate delegate)
    : QDialog(window), m_ui(std::make_unique<Ui::PathChooserSheet>()),
      m_model(new RemoteFolderModel(this)), m_context(context), m_delegate(std::move(delegate)),
      m_pcDescription(description)
{
    // Decoded once here; from now on the fields are plain text, and only runSheetDidEnd escapes
    // them again. Escaping or decoding them in between would corrupt names that contain a percent
    // sign.
    m_pcServerName = plain(site, SiteKeys::ServerName);
    m_pcUser = plain(site, SiteKeys::UserName);
    m_pcPassword = plain(site, SiteKeys::Password);
    m_pcPath = plain(site, SiteKeys::FolderName);

    Ui::PathChooserSheet& ui = *m_ui;
    ui.setupUi(this);
    ui.pathChooserNewFolderButton->setText(text("PATHBROWSER_NEW_FOLDER"));
    ui.pathChooserCancelButton->setText(text("PATHBROWSER_CANCEL"));
    ui.pathChooserChooseButton->setText(text("PATHBROWSER_CHOOSE"));
    ui.goToUrlField->setPlaceholderText(text("PATHBROWSER_GOTO_PLACEHOLDER"));
    ui.pathChooserBrowser->setModel(m_model);
    ui.pathChooserBrowser->setItemDelegate(new FSBrowserCell(ui.pathChooserBrowser));
    ui.pathChooserBrowser->setResizeGripsVisible(false);

    // Has to follow setModel, which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(ui.pathChooserBrowser->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { selectionChanged(current); });
    connect(m_model, &RemoteFolderModel::listingRequested, this,
            &PathChooserSheet::listingRequested);
    connect(ui.goToUrlField, &QLineEdit::returnPressed, this,
            [this] { gotoUrlChanged(m_ui->goToUrlField->text()); });
    connect(ui.pathChooserBookmarksPopup, &QComboBox::activated, this,
            [this] { selectBookmark(m_ui->pathChooserBookmarksPopup->currentText()); });
    connect(ui.pathChooserNewFolderButton, &QPushButton::clicked, this,
            &PathChooserSheet::doNewFolder);
    connect(ui.pathChooserChooseButton, &QPushButton::clicked, this,
            &PathChooserSheet::doChooseClick);
    connect(ui.pathChooserCancelButton, &QPushButton::clicked, this,
            &PathChooserSheet::doCancelClick);
    // Both buttons, Escape and the window's close box end in done(), so this one connection covers
    // every way out.
    connect(this, &QDialog::finished, this, &PathChooserSheet::runSheetDidEnd);

    m_newFolderWindow = new QDialog(this);
    m_newFolderWindow->setWindowTitle(text("PATHBROWSER_NEW_FOLDER_TITLE"));
    m_newFolderWindow->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(m_newFolderWindow);
    layout->addWidget(new QLabel(text("PATHBROWSER_NEW_FOLDER_NAME"), m_newFolderWindow));
    m_newFolderNameField = new QLineEdit(m_newFolderWindow);
    layout->addWidget(m_newFolderNameField);
    m_newFolderMessage = new QLabel(m_newFolderWindow);
    m_newFolderMessage->setWordWrap(true);
    m_newFolderMessage->setStyleSheet(QStringLiteral("color: red"));
    m_newFolderMessage->hide();
    layout->addWidget(m_newFolderMessage);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, m_newFolderWindow);
    m_newFolderCreateButton =
        buttons->addButton(text("PATHBROWSER_CREATE"), QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    // A new keystroke also takes away the complaint about the previous name.
    connect(m_newFolderNameField, &QLineEdit::textChanged, this, [this](const QString& name) {
        m_newFolderCreateButton->setEnabled(!name.isEmpty());
        m_newFolderMessage->hide();
    });
    // The button box does not close the window by itself, which lets doEndNewFolder keep it open
    // when a name is refused.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { doEndNewFolder(true); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { doEndNewFolder(false); });
}

PathChooserSheet::~PathChooserSheet()
{
    // The model's items go before the data source they came from.
    m_ui->pathChooserBrowser->setModel(nullptr);
}

QColumnView* PathChooserSheet::browser() const
{
    return m_ui->pathChooserBrowser;
}
QComboBox* PathChooserSheet::bookmarksPopUp() const
{
    return m_ui->pathChooserBookmarksPopup;
}
QLineEdit* PathChooserSheet::goToUrlField() const
{
    return m_ui->goToUrlField;
}
QLabel* PathChooserSheet::message() const
{
    return m_ui->pathChooserMessage;
}
QPushButton* PathChooserSheet::chooseButton() const
{
    return m_ui->pathChooserChooseButton;
}
QPushButton* PathChooserSheet::cancelButton() const
{
    return m_ui->pathChooserCancelButton;
}
QPushButton* PathChooserSheet::newFolderButton() const
{
    return m_ui->pathChooserNewFolderButton;
}

// ---- showing and ending -------------------------------------------------------

void PathChooserSheet::runSheet()
{
    const WaitCursor busy;
    setWindowTitle(text(m_selectFiles ? "PATHBROWSER_TITLE_FILES" : "PATHBROWSER_TITLE"));
    m_model->setFilesSelectable(m_selectFiles);
    setBrowserMsg(text("PATHBROWSER_LOOKING_UP").arg(m_pcServerName));
    // An empty path starts the source at "//", while setBrowserPath below turns the same empty
    // path into "/".
    replaceDataSource(m_pcPath.isEmpty() ? QStringLiteral("//") : m_pcPath);
    setBrowserPath(m_pcPath);
    refreshViews();
    browser()->setFocus();
    // On a document window the sheet holds the document's timed runs while it is open.
    DocumentUI::runSheet(parentWidget(), this);
}

void PathChooserSheet::doChooseClick()
{
    if (m_ended) return;
    const QModelIndex current = browser()->currentIndex();
    QModelIndex chosen = current;
    // A file counts only where files may be chosen; otherwise its folder does.
    if (chosen.isValid() && !(m_model->isFolder(chosen) && m_model->isUsable(chosen)) &&
        !(m_selectFiles && m_model->isUsable(chosen)))
        chosen = chosen.parent();
    PathChooserDataSource* source = m_model->dataSource();
    // The button is disabled in these states as well; this check covers direct calls.
    if (!source || m_lastError != 0) return;
    // The browser's path is relative to the source's starting folder, so the source turns it into
    // the server's own path. It must be stored before done(), which leads to the delegate at once.
    m_chosenPath = source->serverPath(m_model->browserPath(chosen));
    // 0 means chosen and 1 cancelled, the reverse of QDialog's Accepted and Rejected. Listen to
    // finished() and its code, not to accepted() or rejected().
    done(0);
}

void PathChooserSheet::doCancelClick()
{
    if (!m_ended) done(1);
}

void PathChooserSheet::reject()
{
    // Escape and closing the window cancel.
    doCancelClick();
}

void PathChooserSheet::runSheetDidEnd(int code)
{
    // finished() can come again if done() is called twice; the delegate must hear only the first.
    if (m_ended) return;
    m_ended = true;
    // A cancelled sheet reports no path, but the server and login below still go back, and these
    // may be ones reached through the go-to field or a bookmark.
    const QString path = code == 0 ? m_chosenPath : QString();
    // User and password go back as they are held, each on its own: a user
    // without a password is still the site's user.
    const QString user = escapedURLString(m_pcUser);
    const QString password = escapedURLString(m_pcPassword);
    const QString server = escapedURLString(m_pcServerName);
    // m_context is a QPointer and turns null when its object is destroyed, so a delegate that
    // captured that object is not run after it.
    if (m_delegate && m_context) m_delegate(code, path, server, user, password);
}

// ---- the site -----------------------------------------------------------------

std::optional<std::pair<QString, QString>> PathChooserSheet::login() const
{
    // Used for FTP only, and both halves are needed; with one missing the FTP source gets no
    // login. SFTP passes user and password on as they are.
    if (m_pcUser.isEmpty() || m_pcPassword.isEmpty()) return std::nullopt;
    return std::make_pair(m_pcUser, m_pcPassword);
}

void PathChooserSheet::replaceDataSource(const QString& startFolder)
{
    // An error from the previous site must not block the new one's messages and buttons.
    clearLastError();
    // The data source keeps this callback, so it holds the sheet weakly and does nothing once the
    // sheet is gone.
    auto errors = [sheet = QPointer<PathChooserSheet>(this)](int code) {
        if (sheet) sheet->setLastError(code);
    };
    std::unique_ptr<PathChooserDataSource> source;
    if (m_dataSource == PathChooserDataSource::FTP) {
        CurlFtpOptionalLogin ftpLogin;
        if (const auto credentials = login())
            ftpLogin = CurlFtpLogin{credentials->first, credentials->second};
        source = FTPDataSource::create(m_pcServerName, startFolder, ftpLogin, m_useEPSV, errors);
    } else if (auto* transfer = qobject_cast<SFTPTransfer*>(m_sftpServer)) {
        // The deliverer's own login: a user without a password logs in with a key.
        source = SFTPDataSource::create(transfer, m_pcServerName, startFolder,
                                        SFTPLogin{m_pcUser, m_pcPassword}, errors);
    }
    // Handed over even when null, as for an SFTP sheet whose transfer is gone: the model then
    // stops showing the previous site, and the check below reports NoDataSource.
    m_model->setDataSource(std::move(source));
    if (!m_model->dataSource()) {
        setLastError(NoDataSource);
        return;
    }
    // The invalid index is the root, so this lists the starting folder.
    m_model->fetch(QModelIndex());
}

bool PathChooserSheet::setBrowserPath(const QString& serverPath)
{
    PathChooserDataSource* source = m_model->dataSource();
    if (!source) return false;
    // A path without a leading slash is taken from the root: "pub/img" becomes "/pub/img".
    const QString path = serverPath.startsWith(u'/') ? serverPath : u'/' + serverPath;
    const std::optional<QString> inBrowser = source->browserPath(path);
    // A path the source cannot map leads to the root, and the result is false.
    const QModelIndex found = m_model->indexForPath(inBrowser.value_or(QStringLiteral("/")));
    if (found.isValid())
        browser()->setCurrentIndex(found);
    else
        browser()->selectionModel()->clearCurrentIndex();
    // Compares what was reached with what was asked for, by components, so a trailing slash makes
    // no difference. If /a/b/c is asked for and only /a/b exists, /a/b gets selected and the
    // result is false.
    return inBrowser && RemotePath::components(m_model->browserPath(found)) ==
                            RemotePath::components(*inBrowser);
}

QString PathChooserSheet::browserPath() const
{
    return m_model->browserPath(browser()->currentIndex());
}

QModelIndex PathChooserSheet::currentFolder() const
{
    const QModelIndex current = browser()->currentIndex();
    // An invalid index is returned as it is, since it means the root; an unusable folder is
    // treated like a file and gives its parent.
    if (!current.isValid() || (m_model->isFolder(current) && m_model->isUsable(current)))
        return current;
    return current.parent();
}

void PathChooserSheet::selectionChanged(const QModelIndex& current)
{
    // Files and unusable folders have no listing to ask for, so selecting them leaves the status
    // as it was.
    if (current.isValid() && m_model->isFolder(current) && m_model->isUsable(current))
        m_model->fetch(current);
}

void PathChooserSheet::listingRequested(const QString& browserPath)
{
    // Comes first because setBrowserMsg stays silent while an error is set. Moving on to another
    // folder is thus also how the user gets past a failed listing.
    clearLastError();
    const PathChooserDataSource* source = m_model->dataSource();
    const QString shown = source ? source->serverPath(browserPath) : browserPath;
    setBrowserMsg(text("PATHBROWSER_BROWSING")
                      .arg(RemotePath::shortenPathByInsertingEllipsis(shown, StatusPathLength)));
}

// ---- status -------------------------------------------------------------------

QString PathChooserSheet::messageForError(int code) const
{
    // The same number means different things to the two protocols, so the sheet's kind picks the
    // message table.
    if (m_dataSource == PathChooserDataSource::SFTP)
        return Strings::errorMessage(QStringLiteral("sftpmsg"), QStringLiteral("SFTP Error Code"),
                                     code);
    return Strings::errorMessage(QStringLiteral("curlmsg"), QStringLiteral("FTP Error Code"), code);
}

void PathChooserSheet::setLastError(int code)
{
    m_lastError = code;
    // Whatever went wrong, nothing may be chosen or made in a folder not listed.
    enableActions(code == 0);
    // Code 0 enables the buttons but leaves the old text in place until the next message.
    if (code != 0) setBrowserErrorMsg(messageForError(code));
}

void PathChooserSheet::clearLastError()
{
    m_lastError = 0;
    // Having no error is not enough: without a data source there is nothing to choose from.
    enableActions(m_model->dataSource() != nullptr);
}

void PathChooserSheet::enableActions(bool on)
{
    chooseButton()->setEnabled(on);
    newFolderButton()->setEnabled(on);
}

void PathChooserSheet::setBrowserMsg(const QString& shown)
{
    // Keeps a later progress message from covering the error; clearLastError opens the line again.
    if (m_lastError != 0) return;
    message()->setStyleSheet(QString());
    message()->setText(shown);
}

void PathChooserSheet::setBrowserErrorMsg(const QString& shown)
{
    // Skips the check in setBrowserMsg, because setLastError has already stored the code when it
    // calls this.
    message()->setStyleSheet(QStringLiteral("color: red"));
    message()->setText(shown);
}

void PathChooserSheet::refreshViews()
{
    refreshBookmarks();
    goToUrlField()->setText(m_gotoUrl);
    const QString path = browserPath();
    if (m_lastError == 0 && m_model->dataSource() && !path.isEmpty())
        setBrowserMsg(text("PATHBROWSER_BROWSING")
                          .arg(RemotePath::shortenPathByInsertingEllipsis(
                              m_model->dataSource()->serverPath(path), StatusPathLength)));
}

void PathChooserSheet::refreshBookmarks()
{
    QComboBox* popUp = bookmarksPopUp();
    // Clearing and refilling changes the current entry several times; none of that should look
    // like a choice made by the user.
    const QSignalBlocker block(popUp);
    popUp->clear();
    const QStringList names = SiteBookmarks::names();
    if (names.isEmpty()) {
        popUp->addItem(text("NO_BOOKMARKS"));
        popUp->setEnabled(false);
        return;
    }
    popUp->addItem(text("CHOOSE_BOOKMARK"));
    // The heading can be shown but not picked, so entry 0 never stands for a bookmark.
    if (auto* items = qobject_cast<QStandardItemModel*>(popUp->model()))
        items->item(0)->setEnabled(false);
    popUp->addItems(names);
    popUp->setEnabled(true);
    const qsizetype selected = names.indexOf(m_pcDescription);
    // The heading shifts the bookmarks by one: the second name has list index 1 and popup index 2.
    // A description that matches no bookmark gives -1 and falls back to the heading at 0.
    popUp->setCurrentIndex(selected < 0 ? 0 : int(selected) + 1);
}

void PathChooserSheet::showAlert(const char* titleKey, const char* messageKey)
{
    auto* alert = new QMessageBox(QMessageBox::Warning, text(titleKey), text(messageKey),
                                  QMessageBox::Ok, this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // Does not wait for the user: the caller goes on and alertShown is emitted while the alert is
    // still up. The alert deletes itself when closed.
    alert->open();
    emit alertShown(text(titleKey));
}

// ---- go to, bookmarks ---------------------------------------------------------

void PathChooserSheet::gotoUrlChanged(const QString& typed)
{
    if (typed.isEmpty()) return;
    if (typed.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive)) {
        if (typed == m_gotoUrl) return;
        // An SFTP sheet browses through its deliverer's session only.
        if (m_dataSource != PathChooserDataSource::FTP) {
            showAlert("PATHBROWSER_GOTO_ERROR_TITLE", "PATHBROWSER_GOTO_ERROR_MSG");
            return;
        }
        // The URL is parsed and checked before any field changes, so a bad one leaves the present
        // site as it was.
        const QUrl url(escapedURLString(typed), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) {
            showAlert("PATHBROWSER_GOTO_ERROR_TITLE", "PATHBROWSER_GOTO_ERROR_MSG");
            return;
        }
        const WaitCursor busy;
        m_gotoUrl = typed;
        m_pcUser = url.userName(QUrl::FullyDecoded);
        m_pcPassword = url.password(QUrl::FullyDecoded);
        if (m_pcUser.isEmpty() || m_pcPassword.isEmpty()) {
            const CurlFtpLogin anonymous = CurlFtpAnonymousAuth();
            m_pcUser = anonymous.user;
            m_pcPassword = anonymous.password;
        }
        m_pcServerName = url.host(QUrl::FullyDecoded);
        if (url.port() != -1) m_pcServerName += u':' + QString::number(url.port());
        m_pcPath = url.path(QUrl::FullyDecoded);
        if (!m_pcPath.endsWith(u'/')) m_pcPath += u'/';
        replaceDataSource(m_pcPath);
        setBrowserPath(m_pcPath);
        refreshViews();
        return;
    }
    if (typed.startsWith(u'/')) {
        // Percent escapes are decoded, so "/my%20files" finds "/my files"; text that does not
        // decode is tried as typed. When only part of the path exists, the browser still moves
        // that far before the alert appears.
        if (!setBrowserPath(unescapedURLString(typed).value_or(typed)))
            showAlert("PATHBROWSER_GOTO_PATH_ERROR_TITLE", "PATHBROWSER_GOTO_PATH_ERROR_MSG");
        return;
    }
    showAlert("PATHBROWSER_GOTO_ERROR_TITLE", "PATHBROWSER_GOTO_ERROR_MSG");
}

void PathChooserSheet::selectBookmark(const QString& name)
{
    const WaitCursor busy;
    const std::optional<SiteBookmarks::Bookmark> bookmark = SiteBookmarks::bookmark(name);
    if (!bookmark) return;
    // A bookmark with only a user or only a password is opened with neither, and the previous
    // site's login is cleared rather than carried over.
    const bool withLogin = !bookmark->userName.isEmpty() && !bookmark->password.isEmpty();
    m_pcUser = withLogin ? bookmark->userName : QString();
    m_pcPassword = withLogin ? bookmark->password : QString();
    m_pcServerName = bookmark->serverName;
    m_pcPath = bookmark->folderName;
    // refreshBookmarks looks this name up to show the bookmark as selected.
    m_pcDescription = name;
    // Started with no folder, unlike the other two ways in; the bookmark's folder is then only
    // selected in the browser, so its parents remain reachable.
    replaceDataSource(QString());
    setBrowserPath(m_pcPath);
    refreshViews();
}

// ---- new folder ---------------------------------------------------------------

void PathChooserSheet::doNewFolder()
{
    if (!m_model->dataSource() || m_lastError != 0) return;
    m_newFolderNameField->clear();
    // Set by hand because clearing a field that is already empty emits no textChanged, and the
    // handler that disables the button would not run.
    m_newFolderCreateButton->setEnabled(false);
    m_newFolderMessage->hide();
    m_newFolderWindow->open();
}

void PathChooserSheet::doEndNewFolder(bool create)
{
    const QString name = m_newFolderNameField->text();
    // The window stays open for an empty or refused name, so the user can correct it; it closes
    // only on Cancel or once the name has passed.
    if (create && name.isEmpty()) return;
    if (create && !RemoteListing::isValidFolderName(name)) {
        // Refused here: nothing goes to the server.
        m_newFolderMessage->setText(text("PATHBROWSER_BAD_FOLDER_NAME"));
        m_newFolderMessage->show();
        return;
    }
    m_newFolderWindow->close();
    PathChooserDataSource* source = m_model->dataSource();
    if (!create || !source) return;
    const QModelIndex folder = currentFolder();
    const QString parentPath = m_model->browserPath(folder);
    // On failure the listing and the selection stay as they are.
    if (source->createFolder(name, parentPath) != 0) return;
    // The folder's listing was forgotten: it is listed again, with the new folder.
    const QPersistentModelIndex keep(folder);
    // Listing again can remove or replace rows, which a plain index does not survive. The
    // persistent copy follows its row or turns invalid; invalid, for the root or a folder that has
    // gone, leaves nothing selected.
    m_model->refetch(folder);
    if (keep.isValid())
        browser()->setCurrentIndex(keep);
    else
        browser()->selectionModel()->clearCurrentIndex();
}

void PathChooserSheet::fitColumns()
{
    // Half the viewport for each column, but at least 120 pixels: 500 gives 250, while 200 gives
    // 120 and the view scrolls.
    const int width = qMax(120, browser()->viewport()->width() / 2);
    // Widths beyond the columns now open are kept by the view for columns created later, so deeper
    // folders get the same width without another call.
    browser()->setColumnWidths(QList<int>(32, width));
}

void PathChooserSheet::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    fitColumns();
}

void PathChooserSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    fitColumns();
    // The columns were opened before the sheet had its size: opened again, the
    // last of them (the selected folder's contents) comes into view.
    QTimer::singleShot(0, this, [this] {
        // Runs from the event loop after the show event has been handled. The index is copied
        // because clearing the selection comes first.
        const QPersistentModelIndex current(browser()->currentIndex());
        if (!current.isValid()) return;
        // Setting the index that is already current would change nothing, so it is cleared to make
        // the view open its columns anew.
        browser()->selectionModel()->clearCurrentIndex();
        browser()->setCurrentIndex(current);
    });
}
