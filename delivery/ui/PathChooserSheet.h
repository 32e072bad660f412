#pragma once
// The path chooser: a window-modal sheet that browses an FTP or SFTP site in
// two columns, with the site bookmarks, a go-to field (an ftp:// URL or a
// path), New Folder and a status line, and hands the chosen path and the site
// it ended on to its delegate. Each listing blocks while the wait cursor shows.
//
// The caller's site dictionary holds percent-escaped values; the sheet reads
// them once into plain text, logs in with that, and hands server, user and
// password back escaped again, as the callers keep them. The chosen path is
// the server's own path: the starting path joined with the browser's.

#include "delivery/PathChooserDataSource.h"

#include <QDialog>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class QColumnView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class RemoteFolderModel;
namespace Ui {
class PathChooserSheet;
}

// The delegate's answer: code 0 chosen (with the path) or 1 cancelled (no
// path), and the server, user and password the sheet ended on.
using PathChooserDelegate = std::function<void(int code, const QString& path, const QString& server,
                                               const QString& user, const QString& password)>;

class PathChooserSheet : public QDialog
{
    Q_OBJECT
public:
    // Status codes of the sheet's own.
    static constexpr int NoDataSource = 1;

    // The chooseFiles form: an FTP site, EPSV on, files selectable or not.
    // `delegate` is not called once `context` is gone.
    static PathChooserSheet* runPathChooserOnWindow(QWidget* window, const QVariantMap& site,
                                                    const QString& description, QObject* context,
                                                    PathChooserDelegate delegate, bool chooseFiles);
    // The getDataFrom form: kind 0 (FTP, EPSV as `useEPSVKey` says) or kind 1
    // (SFTP, through `dataObject`, the deliverer's transfer); folders only.
    static PathChooserSheet* runPathChooserOnWindow(QWidget* window, const QVariantMap& site,
                                                    const QString& description, QObject* context,
                                                    PathChooserDelegate delegate, int kind,
                                                    QObject* dataObject);
    ~PathChooserSheet() override;

    int lastError() const { return m_lastError; }
    void setLastError(int code);
    void clearLastError();
    QString messageForError(int code) const;

    // The actions of the sheet's controls.
    void gotoUrlChanged(const QString& text);
    void selectBookmark(const QString& name);
    void doNewFolder();
    void doChooseClick();
    void doCancelClick();
    // Escape and closing the window cancel.
    void reject() override;
    void refreshViews();

    QString serverName() const { return m_pcServerName; }
    QString chosenPath() const { return m_chosenPath; }
    QString gotoUrl() const { return m_gotoUrl; }
    bool chooseFiles() const { return m_selectFiles; }
    PathChooserDataSource::Kind dataSourceKind() const { return m_dataSource; }
    // The browser path of the current selection ("/" with none).
    QString browserPath() const;

    QColumnView* browser() const;
    QComboBox* bookmarksPopUp() const;
    QLineEdit* goToUrlField() const;
    QLabel* message() const;
    QPushButton* chooseButton() const;
    QPushButton* cancelButton() const;
    QPushButton* newFolderButton() const;
    QDialog* newFolderWindow() const { return m_newFolderWindow; }
    QLineEdit* newFolderNameField() const { return m_newFolderNameField; }
    QPushButton* newFolderCreateButton() const { return m_newFolderCreateButton; }
    QLabel* newFolderMessage() const { return m_newFolderMessage; }

signals:
    // An alert was put up (its title), for the user and for tests.
    void alertShown(const QString& title);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    PathChooserSheet(QWidget* window, const QVariantMap& site, const QString& description,
                     QObject* context, PathChooserDelegate delegate);
    void runSheet();
    void runSheetDidEnd(int code);
    // A new data source of the sheet's kind for the sheet's site.
    void replaceDataSource(const QString& startFolder);
    // Selects the server path in the browser, as far as it goes; false when not all of it.
    bool setBrowserPath(const QString& serverPath);
    void selectionChanged(const QModelIndex& current);
    void listingRequested(const QString& browserPath);
    void setBrowserMsg(const QString& text);
    void setBrowserErrorMsg(const QString& text);
    void enableActions(bool on);
    // Two columns fill the browser.
    void fitColumns();
    void refreshBookmarks();
    void showAlert(const char* titleKey, const char* messageKey);
    void doEndNewFolder(bool create);
    // The folder New Folder makes its folder in: the selected folder, the
    // folder of a selected file, or the root.
    QModelIndex currentFolder() const;
    std::optional<std::pair<QString, QString>> login() const;

    std::unique_ptr<Ui::PathChooserSheet> m_ui;
    RemoteFolderModel* m_model;
    QDialog* m_newFolderWindow;
    QLineEdit* m_newFolderNameField;
    QPushButton* m_newFolderCreateButton;
    QLabel* m_newFolderMessage;

    QPointer<QObject> m_context;
    PathChooserDelegate m_delegate;
    QPointer<QObject> m_sftpServer;
    QString m_pcDescription;
    QString m_pcServerName;
    QString m_pcUser;
    QString m_pcPassword;
    QString m_pcPath;
    QString m_chosenPath;
    QString m_gotoUrl;
    PathChooserDataSource::Kind m_dataSource = PathChooserDataSource::FTP;
    int m_lastError = 0;
    bool m_selectFiles = false;
    bool m_useEPSV = true;
    bool m_ended = false;
};
