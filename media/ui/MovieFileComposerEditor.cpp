/*
 * Shows a movie composer's settings in a scrolling form and turns edits into calls on the
 * composer. Values come back the other way: viewsNeedRefresh runs refreshViews, which rereads the
 * composer and its exporter and overwrites the controls. Text fields commit on editingFinished,
 * while the radio cells, pop-ups, switches and settings button first call endEditing so that a
 * half-typed value is not lost to that overwrite. The composer is held weakly and tested before
 * use, since it may go away before the editor does.
 */
#include "media/ui/MovieFileComposerEditor.h"

#include "media/MovieFileComposer.h"
#include "media/ui/MovieSettingsDialog.h"
#include "pipeline/ui/EditorRegistry.h"
#include "platform/Beep.h"
#include "platform/Strings.h"
#include "platform/ui/DocumentUI.h"
#include "ui_MovieFileComposerEditor.h"

#include <QButtonGroup>
#include <QDoubleValidator>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

MovieFileComposerEditor::MovieFileComposerEditor(MovieFileComposer& composer, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::MovieFileComposerEditor>()), m_composer(&composer),
      m_limitTypeMatrix(new QButtonGroup(this)), m_limitActionMatrix(new QButtonGroup(this))
{
    // The panel can be shorter than the editor: it scrolls then.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's size, so only a lack of height calls for a scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    m_ui->setupUi(content);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // The button ids are the exporter's own enum values, so idClicked and checkedId can be passed
    // to the composer or compared with the exporter without a mapping.
    m_limitTypeMatrix->addButton(m_ui->limitSizeCell, MovieExporter::SizeLimit);
    m_limitTypeMatrix->addButton(m_ui->limitDurationCell, MovieExporter::DurationLimit);
    m_limitActionMatrix->addButton(m_ui->limitOverwriteCell, MovieExporter::Overwrite);
    m_limitActionMatrix->addButton(m_ui->limitStartOverCell, MovieExporter::StartOver);
    m_limitActionMatrix->addButton(m_ui->limitDropFirstCell, MovieExporter::DropFirst);
    for (QLineEdit* field : {m_ui->limitFileSizeField, m_ui->limitDurationField}) {
        auto* validator = new QDoubleValidator(0.0, 1.0e9, 3, field);
        // The C locale matches the one used to write and parse these fields, so the decimal sign
        // is a point whatever the user's locale. Text the validator finds incomplete, such as an
        // empty field, emits no editingFinished and is dealt with by endEditing instead.
        validator->setLocale(QLocale::c());
        validator->setNotation(QDoubleValidator::StandardNotation);
        field->setValidator(validator);
    }

    connect(&composer, &HXComposer::viewsNeedRefresh, this, &MovieFileComposerEditor::refreshViews);
    connect(m_ui->fileNameEditField, &QLineEdit::editingFinished, this,
            &MovieFileComposerEditor::commitFileName);
    connect(m_ui->settingsButton, &QPushButton::clicked, this,
            &MovieFileComposerEditor::changeSettings);
    connect(m_ui->limitFileSizeField, &QLineEdit::editingFinished, this,
            &MovieFileComposerEditor::commitLimitSize);
    connect(m_ui->limitDurationField, &QLineEdit::editingFinished, this,
            &MovieFileComposerEditor::commitLimitDuration);
    // idClicked, activated and clicked come from user action only. When refreshViews sets the same
    // controls from code they stay silent, so a refresh does not call back into the composer.
    connect(m_limitTypeMatrix, &QButtonGroup::idClicked, this,
            &MovieFileComposerEditor::limitTypeChanged);
    connect(m_limitActionMatrix, &QButtonGroup::idClicked, this, [this](int action) {
        endEditing();
        if (m_composer) m_composer->limitActionChanged(action);
    });
    connect(m_ui->limitFileSizeUnitPopUp, &QComboBox::activated, this, [this](int index) {
        endEditing();
        if (m_composer) m_composer->limitSizeUnitsChanged(index);
    });
    connect(m_ui->limitDurationUnitsPopUp, &QComboBox::activated, this, [this](int index) {
        endEditing();
        if (m_composer) m_composer->limitDurationUnitsChanged(index);
    });
    // The new state travels as an argument because endEditing may commit a field and trigger a
    // refresh, which puts the box back to its stored state before the action runs. Reading the box
    // afterwards could give the old value.
    auto onSwitch = [this](QCheckBox* box, void (MovieFileComposer::*action)(bool)) {
        connect(box, &QCheckBox::clicked, this, [this, action](bool checked) {
            endEditing();
            if (m_composer) (m_composer->*action)(checked);
        });
    };
    onSwitch(m_ui->limitSwitch, &MovieFileComposer::limitSwitchChanged);
    onSwitch(m_ui->webOptimizeSwitch, &MovieFileComposer::webOptimizeChanged);
    onSwitch(m_ui->deliverCompleteSwitch, &MovieFileComposer::deliverCompleteChanged);
    onSwitch(m_ui->allowPermutationsSwitch, &MovieFileComposer::allowPermutationsChanged);
    connect(m_ui->clearMovieButton, &QPushButton::clicked, this, [this] {
        if (m_composer) m_composer->doClearMovie();
    });
    refreshViews();
}

// Defined here, where the generated Ui class is complete; the header only declares it, and
// unique_ptr needs the full type to delete it.
MovieFileComposerEditor::~MovieFileComposerEditor() = default;

// Setting a field's text replaces what is being typed and clears its modified flag, so uncommitted
// text does not survive this call.
void MovieFileComposerEditor::refreshViews()
{
    if (!m_composer) return;
    const MovieExporter& writer = *m_composer->imageExporter();
    m_ui->fileNameEditField->setText(m_composer->fileName());
    m_ui->settingsField->setText(writer.description());
    m_ui->settingsButton->setEnabled(writer.optionsAvailable());
    m_ui->webOptimizeSwitch->setChecked(writer.webOptimize());
    if (writer.canDispose()) {
        // Whole seconds, rounded down, split into hours, minutes and seconds: 3725.9 becomes 3725,
        // which gives 1, 02 and 05.
        const qint64 seconds = qint64(std::floor(writer.durationInSeconds()));
        m_ui->movieDurationField->setText(
            Strings::localized(QStringLiteral("CACHED_MOVIE_DURATION"))
                .arg(seconds / 3600)
                .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'))
                .arg(seconds % 60, 2, 10, QLatin1Char('0')));
        m_ui->clearMovieButton->setEnabled(true);
    } else {
        m_ui->movieDurationField->setText(Strings::localized(QStringLiteral("NO_CACHED_MOVIE")));
        m_ui->clearMovieButton->setEnabled(false);
    }
    updateLimitState();
}

void MovieFileComposerEditor::updateLimitState()
{
    if (!m_composer) return;
    const MovieExporter& writer = *m_composer->imageExporter();
    const QLocale c = QLocale::c();
    m_ui->limitSwitch->setChecked(writer.limitEnabled());
    if (QAbstractButton* cell = m_limitTypeMatrix->button(writer.limitType())) {
        cell->setChecked(true);
    } else {
        // A type no cell has: none is shown chosen.
        m_limitTypeMatrix->setExclusive(false);
        // An exclusive group will not let its checked button be unchecked, so exclusivity is
        // lifted around this loop; otherwise the old choice would stay visible.
        for (QAbstractButton* b : m_limitTypeMatrix->buttons())
            b->setChecked(false);
        m_limitTypeMatrix->setExclusive(true);
    }
    // Seven significant digits hide the noise of widening a float: 0.1f becomes 0.10000000149 as a
    // double but is shown as 0.1.
    m_ui->limitFileSizeField->setText(c.toString(double(writer.limitSize()), 'g', 7));
    m_ui->limitFileSizeUnitPopUp->setCurrentIndex(writer.limitSizeUnits());
    m_ui->limitDurationField->setText(c.toString(double(writer.limitDuration()), 'g', 7));
    m_ui->limitDurationUnitsPopUp->setCurrentIndex(writer.limitDurationUnits());
    if (QAbstractButton* cell = m_limitActionMatrix->button(writer.limitAction()))
        cell->setChecked(true);
    m_ui->deliverCompleteSwitch->setChecked(writer.deliverComplete());
    m_ui->allowPermutationsSwitch->setChecked(writer.allowPermutations());

    const bool on = writer.limitEnabled();
    // Read from the cells, so it has to come after they are set above. With the limit on and the
    // size type chosen, the size field and its unit are enabled and the duration pair is disabled.
    const bool bySize = m_limitTypeMatrix->checkedId() == MovieExporter::SizeLimit;
    for (QAbstractButton* b : m_limitTypeMatrix->buttons())
        b->setEnabled(on);
    for (QAbstractButton* b : m_limitActionMatrix->buttons())
        b->setEnabled(on);
    m_ui->limitFileSizeField->setEnabled(on && bySize);
    m_ui->limitFileSizeUnitPopUp->setEnabled(on && bySize);
    m_ui->limitDurationField->setEnabled(on && !bySize);
    m_ui->limitDurationUnitsPopUp->setEnabled(on && !bySize);
    m_ui->deliverCompleteSwitch->setEnabled(on);
    // Needs both the limit and complete delivery; its check mark still shows the stored value
    // while disabled.
    m_ui->allowPermutationsSwitch->setEnabled(on && writer.deliverComplete());
    m_ui->limitReachedLabel->setEnabled(on);
}

// Surrounding spaces are dropped and zero is allowed: " 12.5 " gives 12.5, while empty text, "-1",
// infinities and values above 1.0e9 give none. The range is checked again here because endEditing
// can pass text the validator has not accepted.
std::optional<float> MovieFileComposerEditor::typedNumber(const QLineEdit* field)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(field->text().trimmed(), &ok);
    if (!ok || !std::isfinite(value) || value < 0.0 || value > 1.0e9) return std::nullopt;
    return float(value);
}

// Only fields the user has modified are committed. Each commit clears the flag first, so the same
// text is not taken twice.
void MovieFileComposerEditor::endEditing()
{
    if (m_ui->fileNameEditField->isModified()) commitFileName();
    if (m_ui->limitFileSizeField->isModified()) commitLimitSize();
    if (m_ui->limitDurationField->isModified()) commitLimitDuration();
}

void MovieFileComposerEditor::commitFileName()
{
    if (!m_composer) return;
    QLineEdit* field = m_ui->fileNameEditField;
    field->setModified(false);
    const QString typed = field->text();
    // An empty field stands for the default name. If that or the typed name is already stored, no
    // action is sent, and the refresh writes the stored name back into the field.
    if ((typed.isEmpty() ? MovieFileComposer::DefaultFileName : typed) == m_composer->fileName()) {
        refreshViews();
        return;
    }
    if (m_composer->fileNameChanged(typed)) return;

    // Refused: the field shows the stored name again and the user is told why.
    Beep::beep();
    // Must come before the alert: the alert takes the focus, which makes the field emit
    // editingFinished again. By then the text equals the stored name, so a second commit ends
    // quietly instead of raising another alert.
    refreshViews();
    DocumentUI::showAlert(window(), Strings::localized(QStringLiteral("ALERT_BAD_FILE_NAME_TITLE")),
                          Strings::localized(QStringLiteral("ALERT_BAD_FILE_NAME_MSG")));
}

void MovieFileComposerEditor::commitLimitSize()
{
    m_ui->limitFileSizeField->setModified(false);
    if (!m_composer) return;
    const auto size = typedNumber(m_ui->limitFileSizeField);
    // Only a valid, different number reaches the composer. Otherwise the refresh restores the
    // stored form: with 5 stored, "5.00" turns back into "5", and so does an empty field.
    if (size && *size != m_composer->imageExporter()->limitSize())
        m_composer->limitSizeChanged(*size);
    else
        refreshViews();
}

void MovieFileComposerEditor::commitLimitDuration()
{
    m_ui->limitDurationField->setModified(false);
    if (!m_composer) return;
    // Follows the same path as the size: a bad or unchanged number sends no action and the field
    // is rewritten from the exporter.
    const auto duration = typedNumber(m_ui->limitDurationField);
    if (duration && *duration != m_composer->imageExporter()->limitDuration())
        m_composer->limitDurationChanged(*duration);
    else
        refreshViews();
}

void MovieFileComposerEditor::limitTypeChanged(int type)
{
    // The typed limit is committed under the old type before the switch, which disables that
    // field.
    endEditing();
    if (!m_composer || !m_composer->limitTypeChanged(type)) return;
    QLineEdit* field =
        type == MovieExporter::SizeLimit ? m_ui->limitFileSizeField : m_ui->limitDurationField;
    // A disabled field does not take the focus, so this relies on updateLimitState having enabled
    // it for the new type. Selecting the text lets the user type straight over the old limit.
    field->setFocus();
    field->selectAll();
}

void MovieFileComposerEditor::changeSettings()
{
    if (!m_composer) return;
    endEditing();
    // The dialog copies the exporter's settings when built, so pending edits are committed first.
    // open() returns at once and the outcome arrives through accepted, by which time the composer
    // may be gone, hence the second test. The dialog deletes itself on closing, and its settings
    // are read while it still exists.
    auto* dialog = new MovieSettingsDialog(*m_composer->imageExporter(), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // A cancelled dialog changes nothing and leaves no undo step.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        if (m_composer) m_composer->changeSettings(dialog->settings());
    });
    dialog->open();
}

PICTAVO_REGISTER_EDITOR(MovieFileComposer, MovieFileComposerEditor);
