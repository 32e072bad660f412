/*
 * Connects a form of switches and number fields to the application's preferences through the
 * services object. The view is made lazily: mainView builds the controls and loads the stored
 * values into them. After that, each handler adjusts dependent controls or fields where needed and
 * passes through applyGeneralPrefChanges, which corrects the numbers and saves. The control
 * pointers are shared by all these steps and are usable only once the view exists.
 */
#pragma once
// The general preference pane: twelve controls bound to preference indexes,
// every change written back at once, all twelve in a fixed order.

#include "panes/PreferencePane.h"

#include <QObject>
#include <QPointer>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QWidget;

class GeneralPaneController : public QObject, public PreferencePane
{
    Q_OBJECT
public:
    // The reset interval's bounds, in seconds.
    static constexpr int MinimumResetInterval = 30;
    // One week: 7 * 24 * 3600 = 604800.
    static constexpr int MaximumResetInterval = 7 * 24 * 3600;

    explicit GeneralPaneController(PreferenceAppServices* services);
    ~GeneralPaneController() override;

    QWidget* mainView() override;
    QString paneTitle() const override;
    QString paneToolTip() const override;

    // The accessors return null until mainView has been called, and what they return belongs to
    // the view and ends with it.
    QLineEdit* windowWidthField() const { return m_width; }
    QLineEdit* windowHeightField() const { return m_height; }
    QPushButton* currentSizeButton() const { return m_currentSize; }
    QPushButton* restoreSizeButton() const { return m_restoreSize; }
    QCheckBox* showDrawerSwitch() const { return m_drawer; }
    QCheckBox* rememberWindowSwitch() const { return m_remember; }
    QCheckBox* launchAtLoginSwitch() const { return m_launch; }
    QCheckBox* hideAtLoginSwitch() const { return m_hide; }
    QCheckBox* newDocumentSwitch() const { return m_newDocument; }
    QCheckBox* livePreviewSwitch() const { return m_livePreview; }
    QCheckBox* autoSaveSwitch() const { return m_autoSave; }
    QCheckBox* resetVideoSwitch() const { return m_resetVideo; }
    QLineEdit* resetVideoIntervalField() const { return m_resetInterval; }
    QCheckBox* checkForUpdatesSwitch() const { return m_updates; }

    // Needs a built view, as do the handlers below. They are public, so code may call them as well
    // as the signals.
    void applyGeneralPrefChanges();
    void windowCurrentSizeButtonPressed();
    void windowRestoreSizeButtonPressed();
    void launchAtLoginChange(bool on);
    void resetVideoChange(bool on);
    void checkForUpdatesChange(bool on);

private:
    void build();
    void awakeFromNib();

    // Borrowed, not deleted here; it has to outlive the controller.
    PreferenceAppServices* m_services;
    // Becomes null by itself when a parent widget deletes the view, which keeps the destructor
    // from deleting it twice.
    QPointer<QWidget> m_view;
    // Children of the view, which deletes them; the controller never deletes them itself.
    QLineEdit* m_width = nullptr;
    QLineEdit* m_height = nullptr;
    QPushButton* m_currentSize = nullptr;
    QPushButton* m_restoreSize = nullptr;
    QCheckBox* m_drawer = nullptr;
    QCheckBox* m_remember = nullptr;
    QCheckBox* m_launch = nullptr;
    QCheckBox* m_hide = nullptr;
    QCheckBox* m_newDocument = nullptr;
    QCheckBox* m_livePreview = nullptr;
    QCheckBox* m_autoSave = nullptr;
    QCheckBox* m_resetVideo = nullptr;
    QLineEdit* m_resetInterval = nullptr;
    QCheckBox* m_updates = nullptr;
};
