#pragma once
// The update check's two panels: the update panel (message, the download's
// host, Download, Skip This Version, Remind Me Later) and the no-update panel.

#include "app/VersionCheck.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class UpdatePanel : public QDialog
{
    Q_OBJECT
public:
    explicit UpdatePanel(QWidget* parent = nullptr);

    // Fills the panel with the update and brings it to the front.
    void showUpdate(const VersionCheck::Decision& update);

    QLabel* title() const { return m_title; }
    QPlainTextEdit* description() const { return m_description; }
    QLabel* hostLine() const { return m_host; }
    QPushButton* downloadButton() const { return m_download; }
    QPushButton* skipButton() const { return m_skip; }
    QPushButton* laterButton() const { return m_later; }
    QUrl downloadURL() const { return m_url; }
    int newBuildNumber() const { return m_build; }

    // The buttons' actions.
    void dlNewVersion();
    void disable();
    void ignore();

    // Opens a download address; the desktop's browser unless a test replaces it.
    static void setOpener(std::function<void(const QUrl&)> opener);

private:
    QLabel* m_title;
    QPlainTextEdit* m_description;
    QLabel* m_host;
    QPushButton* m_download;
    QPushButton* m_skip;
    QPushButton* m_later;
    QUrl m_url;
    int m_build = 0;
};

// Shows a decision: the update panel for an update, the no-update panel with
// its text otherwise. One shared update panel; returns the panel shown.
QWidget* ShowVersionDecision(const VersionCheck::Decision& decision);
