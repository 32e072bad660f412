// The general pane's plug-in and controller.

#include "panes/GeneralPane/GeneralPaneController.h"

#include "platform/Preferences.h"
#include "platform/Strings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
QString text(const char* key)
{
    return Strings::lookup(QStringLiteral("GeneralPane"), QString::fromLatin1(key));
}

// Both values go through the fields and applyGeneralPrefChanges, so the window minimums there
// still apply to them.
constexpr int RestoredWidth = 600;
constexpr int RestoredHeight = 514;
} // namespace

// The plug-in's root object. Because this Q_OBJECT class is declared in a .cpp, its moc output has
// to be included at the end of the same file, or the build fails to link.
class GeneralPaneProvider : public QObject, public PreferencePaneProvider
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID PreferencePaneProvider_iid FILE "general.json")
    Q_INTERFACES(PreferencePaneProvider)
public:
    QList<PreferencePane*> preferencePanes(PreferenceAppServices* services) override
    {
        return {new GeneralPaneController(services)};
    }
};

GeneralPaneController::GeneralPaneController(PreferenceAppServices* services) : m_services(services)
{
}

// The view's parent may have destroyed it already. The QPointer is null then and the delete does
// nothing; otherwise the delete takes the child controls along.
GeneralPaneController::~GeneralPaneController()
{
    delete m_view;
}

QString GeneralPaneController::paneTitle() const
{
    return text("PREFERENCE_PANE_TITLE");
}

QString GeneralPaneController::paneToolTip() const
{
    return text("PREFERENCE_PANE_ICON_TOOLTIP");
}

// Builds the controls on first use and then loads the preferences into them. If the view was
// destroyed from outside, the QPointer reads null and the next call builds and fills a new one.
QWidget* GeneralPaneController::mainView()
{
    if (!m_view) {
        build();
        awakeFromNib();
    }
    return m_view;
}

// Creates the controls, lays them out from top to bottom and connects them last. It sets no
// values; awakeFromNib does that, so the two have to run in this order.
void GeneralPaneController::build()
{
    m_view = new QWidget;
    auto* layout = new QVBoxLayout(m_view);
    auto* sizeRow = new QHBoxLayout;
    m_width = new QLineEdit(m_view);
    m_height = new QLineEdit(m_view);
    for (QLineEdit* field : {m_width, m_height}) {
        // The validator limits typing, but a field can still hold unfinished text such as an empty
        // string. That is why applyGeneralPrefChanges corrects the numbers again. The field owns
        // its validator.
        field->setValidator(new QIntValidator(0, 100000, field));
        field->setMaximumWidth(80);
        connect(field, &QLineEdit::editingFinished, this,
                &GeneralPaneController::applyGeneralPrefChanges);
    }
    sizeRow->addWidget(new QLabel(text("WINDOW_SIZE"), m_view));
    sizeRow->addWidget(new QLabel(text("WIDTH"), m_view));
    sizeRow->addWidget(m_width);
    sizeRow->addWidget(new QLabel(text("HEIGHT"), m_view));
    sizeRow->addWidget(m_height);
    sizeRow->addStretch();
    layout->addLayout(sizeRow);
    auto* buttons = new QHBoxLayout;
    m_currentSize = new QPushButton(text("CURRENT_SIZE"), m_view);
    m_restoreSize = new QPushButton(text("RESTORE_SIZE"), m_view);
    connect(m_currentSize, &QPushButton::clicked, this,
            &GeneralPaneController::windowCurrentSizeButtonPressed);
    connect(m_restoreSize, &QPushButton::clicked, this,
            &GeneralPaneController::windowRestoreSizeButtonPressed);
    buttons->addWidget(m_currentSize);
    buttons->addWidget(m_restoreSize);
    buttons->addStretch();
    layout->addLayout(buttons);

    // Each call appends its box at the bottom of the layout, so the order of the calls is the
    // order on screen. The reset switch is made by hand below because it shares a row with its
    // interval field.
    auto addSwitch = [&](const char* key) {
        auto* box = new QCheckBox(text(key), m_view);
        layout->addWidget(box);
        return box;
    };
    m_drawer = addSwitch("SHOW_DRAWER");
    m_remember = addSwitch("REMEMBER_WINDOW");
    m_launch = addSwitch("LAUNCH_AT_LOGIN");
    m_hide = addSwitch("HIDE_AT_LOGIN");
    m_hide->setContentsMargins(20, 0, 0, 0);
    m_newDocument = addSwitch("NEW_DOCUMENT_ON_ACTIVATE");
    m_livePreview = addSwitch("LIVE_PREVIEW_ONLY_IN_MAIN");
    m_autoSave = addSwitch("AUTOSAVE");
    auto* resetRow = new QHBoxLayout;
    m_resetVideo = new QCheckBox(text("RESET_VIDEO"), m_view);
    m_resetInterval = new QLineEdit(m_view);
    m_resetInterval->setValidator(
        new QIntValidator(MinimumResetInterval, MaximumResetInterval, m_resetInterval));
    m_resetInterval->setMaximumWidth(80);
    resetRow->addWidget(m_resetVideo);
    resetRow->addWidget(m_resetInterval);
    resetRow->addWidget(new QLabel(text("SECONDS"), m_view));
    resetRow->addStretch();
    layout->addLayout(resetRow);
    m_updates = addSwitch("CHECK_FOR_UPDATES");
    layout->addStretch();
    // Named like their accessors, for whoever finds them through the view.
    const std::pair<QWidget*, const char*> names[] = {{m_width, "windowWidthField"},
                                                      {m_height, "windowHeightField"},
                                                      {m_currentSize, "currentSizeButton"},
                                                      {m_restoreSize, "restoreSizeButton"},
                                                      {m_drawer, "showDrawerSwitch"},
                                                      {m_remember, "rememberWindowSwitch"},
                                                      {m_launch, "launchAtLoginSwitch"},
                                                      {m_hide, "hideAtLoginSwitch"},
                                                      {m_newDocument, "newDocumentSwitch"},
                                                      {m_livePreview, "livePreviewSwitch"},
                                                      {m_autoSave, "autoSaveSwitch"},
                                                      {m_resetVideo, "resetVideoSwitch"},
                                                      {m_resetInterval, "resetVideoIntervalField"},
                                                      {m_updates, "checkForUpdatesSwitch"}};
    for (const auto& [widget, name] : names)
        widget->setObjectName(QString::fromLatin1(name));

    // The clicked signal comes from a user's click and not from setChecked, so loading values into
    // the boxes does not write them back. The three switches connected separately below have an
    // extra step of their own besides the write.
    for (QCheckBox* box : {m_drawer, m_remember, m_hide, m_newDocument, m_livePreview, m_autoSave})
        connect(box, &QCheckBox::clicked, this, &GeneralPaneController::applyGeneralPrefChanges);
    connect(m_launch, &QCheckBox::clicked, this, &GeneralPaneController::launchAtLoginChange);
    connect(m_resetVideo, &QCheckBox::clicked, this, &GeneralPaneController::resetVideoChange);
    connect(m_updates, &QCheckBox::clicked, this, &GeneralPaneController::checkForUpdatesChange);
    connect(m_resetInterval, &QLineEdit::editingFinished, this,
            &GeneralPaneController::applyGeneralPrefChanges);
}

// Fills the controls from the stored preferences. Neither setChecked nor setText emits the signals
// connected in build, so nothing is saved while the pane is only half loaded.
void GeneralPaneController::awakeFromNib()
{
    PreferenceAppServices& s = *m_services;
    m_width->setText(QString::number(s.preferencesIntFor(prefDocumentWindowWidth)));
    m_height->setText(QString::number(s.preferencesIntFor(prefDocumentWindowHeight)));
    m_drawer->setChecked(s.preferencesBOOLFor(prefDocumentDrawerOpen));
    m_remember->setChecked(s.preferencesBOOLFor(prefRememberWindowSizeAndPos));
    m_launch->setChecked(s.preferencesBOOLFor(prefLaunchAtLogin));
    // Enabled follows launch at login, while the stored check mark is shown either way. The
    // interval field follows its own switch in the same manner below.
    m_hide->setEnabled(m_launch->isChecked());
    m_hide->setChecked(s.preferencesBOOLFor(prefHideAtLogin));
    m_newDocument->setChecked(s.preferencesBOOLFor(prefAppNewDocumentOnActivate));
    m_livePreview->setChecked(s.preferencesBOOLFor(prefLivePreviewOnlyInMain));
    m_autoSave->setChecked(s.preferencesBOOLFor(prefAutoSaveAfterScheduledUpload));
    m_resetVideo->setChecked(s.preferencesBOOLFor(prefResetVideo));
    m_resetInterval->setText(QString::number(s.preferencesIntFor(prefResetVideoInterval)));
    m_resetInterval->setEnabled(m_resetVideo->isChecked());
    m_updates->setChecked(s.preferencesBOOLFor(prefCheckForUpdates));
}

// The one place that writes preferences: every handler ends up here, and all controls are written
// whichever of them changed. The view must have been built, since the controls are read without a
// null check. Text that is no number reads as 0, so an empty width field becomes the minimum
// width.
void GeneralPaneController::applyGeneralPrefChanges()
{
    // The fields are corrected in place before anything is written.
    const int width = std::max(m_width->text().toInt(), int(Preferences::MinimumWindowWidth));
    const int height = std::max(m_height->text().toInt(), int(Preferences::MinimumWindowHeight));
    m_width->setText(QString::number(width));
    m_height->setText(QString::number(height));
    // An interval of 5 or an empty field becomes 30; a value within the bounds is kept. A click on
    // any switch also leads here, possibly while this field holds unfinished text.
    const int interval =
        std::clamp(m_resetInterval->text().toInt(), MinimumResetInterval, MaximumResetInterval);
    m_resetInterval->setText(QString::number(interval));

    PreferenceAppServices& s = *m_services;
    s.setPreferencesInt(width, prefDocumentWindowWidth);
    s.setPreferencesInt(height, prefDocumentWindowHeight);
    s.setPreferencesBOOL(m_drawer->isChecked(), prefDocumentDrawerOpen);
    s.setPreferencesBOOL(m_remember->isChecked(), prefRememberWindowSizeAndPos);
    // Launch at login before hide: the hide flag lives in the entry launch makes.
    s.setPreferencesBOOL(m_launch->isChecked(), prefLaunchAtLogin);
    s.setPreferencesBOOL(m_hide->isChecked(), prefHideAtLogin);
    s.setPreferencesBOOL(m_newDocument->isChecked(), prefAppNewDocumentOnActivate);
    s.setPreferencesBOOL(m_livePreview->isChecked(), prefLivePreviewOnlyInMain);
    s.setPreferencesBOOL(m_autoSave->isChecked(), prefAutoSaveAfterScheduledUpload);
    s.setPreferencesBOOL(m_resetVideo->isChecked(), prefResetVideo);
    s.setPreferencesInt(interval, prefResetVideoInterval);
    s.setPreferencesBOOL(m_updates->isChecked(), prefCheckForUpdates);

    // Asked only after all the writes, since setting the two login preferences is what may have
    // been refused. An empty string means there is nothing to report.
    const QString refused = s.takeLoginItemError();
    if (!refused.isEmpty()) {
        // The hide switch is read back from the stored preference, as the click may have shown a
        // state that was not taken over.
        m_hide->setChecked(s.preferencesBOOLFor(prefHideAtLogin));
        auto* box =
            new QMessageBox(QMessageBox::Warning, paneTitle(), refused, QMessageBox::Ok, m_view);
        // The open call returns at once instead of waiting for an answer, so the box lives on the
        // heap and deletes itself when closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}

void GeneralPaneController::windowCurrentSizeButtonPressed()
{
    const QSize size = m_services->frontDocumentContentSize();
    // A default QSize is -1 by -1 and therefore invalid: without a front document the fields and
    // the preferences stay as they are.
    if (!size.isValid()) return;
    m_width->setText(QString::number(size.width()));
    m_height->setText(QString::number(size.height()));
    // Setting the text in code does not emit editingFinished, so the save has to be called for. It
    // also raises a document size below the window minimums.
    applyGeneralPrefChanges();
}

void GeneralPaneController::windowRestoreSizeButtonPressed()
{
    m_width->setText(QString::number(RestoredWidth));
    m_height->setText(QString::number(RestoredHeight));
    applyGeneralPrefChanges();
}

// Hide at login has no meaning without launch at login, so it is greyed out. Its check mark is
// kept and still written, and shows again when launch is switched back on.
void GeneralPaneController::launchAtLoginChange(bool on)
{
    m_hide->setEnabled(on);
    applyGeneralPrefChanges();
}

// Only the field's availability changes; a disabled interval is still clamped and written, so the
// number survives switching off and on.
void GeneralPaneController::resetVideoChange(bool on)
{
    m_resetInterval->setEnabled(on);
    applyGeneralPrefChanges();
}

void GeneralPaneController::checkForUpdatesChange(bool on)
{
    // Saved first, so that the new setting is already handed to the services when the update check
    // is started.
    applyGeneralPrefChanges();
    if (on) m_services->autoUpdate();
}

#include "GeneralPane.moc"
