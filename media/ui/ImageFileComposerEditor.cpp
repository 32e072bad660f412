/*
 * Ties the widgets of a designed form to an ImageFileComposer: user changes go to the composer,
 * and its viewsNeedRefresh signal brings the stored state back through refreshViews(). A name
 * still being typed is committed before a change of format, options or colour profile. The
 * composer is held by a guarded pointer that the handlers test first, as it can be deleted while
 * the editor exists.
 */
#include "media/ui/ImageFileComposerEditor.h"

#include "pipeline/ui/EditorRegistry.h"

#include "media/ImageFileComposer.h"
#include "media/ui/ExporterOptionsDialog.h"
#include "platform/Beep.h"
#include "platform/Strings.h"
#include "platform/ui/DocumentUI.h"
#include "ui_ImageFileComposerEditor.h"

ImageFileComposerEditor::ImageFileComposerEditor(ImageFileComposer& composer, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::ImageFileComposerEditor>()), m_composer(&composer)
{
    m_ui->setupUi(this);
    // The entries come from the exporter, so that refreshViews() can find the active one by its
    // name.
    m_ui->fileFormatPopUp->clear();
    m_ui->fileFormatPopUp->addItems(composer.imageExporter()->exporterNames());

    connect(&composer, &HXComposer::viewsNeedRefresh, this, &ImageFileComposerEditor::refreshViews);
    connect(m_ui->fileNameEditField, &QLineEdit::editingFinished, this,
            &ImageFileComposerEditor::commitFileName);
    // activated, like clicked below, fires for the user's action only, so refreshViews() can set
    // these widgets without sending a change back.
    connect(m_ui->fileFormatPopUp, &QComboBox::activated, this,
            &ImageFileComposerEditor::fileFormatChange);
    connect(m_ui->fileFormatOptionsButton, &QPushButton::clicked, this,
            &ImageFileComposerEditor::fileFormatOptions);
    connect(m_ui->embedColorSyncSwitch, &QCheckBox::clicked, this,
            &ImageFileComposerEditor::colorSyncChanged);
    refreshViews();
}

// Defined here because the unique_ptr needs the complete Ui class to delete it.
ImageFileComposerEditor::~ImageFileComposerEditor() = default;

void ImageFileComposerEditor::refreshViews()
{
    if (!m_composer) return;
    Exporter& exporter = *m_composer->imageExporter();
    // setText() replaces text being typed and clears the modified flag, which is why the other
    // handlers call endEditing() before they change the composer.
    m_ui->fileNameEditField->setText(m_composer->fileName());
    const QSignalBlocker block(m_ui->fileFormatPopUp);
    m_ui->fileFormatPopUp->setCurrentIndex(
        m_ui->fileFormatPopUp->findText(exporter.activeExporterName()));
    m_ui->fileFormatOptionsButton->setEnabled(exporter.optionsAvailable());
    m_ui->embedColorSyncSwitch->setChecked(exporter.usesColorSync());
}

void ImageFileComposerEditor::endEditing()
{
    if (m_ui->fileNameEditField->isModified()) commitFileName();
}

void ImageFileComposerEditor::commitFileName()
{
    if (!m_composer) return;
    QLineEdit* field = m_ui->fileNameEditField;
    field->setModified(false);
    const QString typed = field->text();
    // An empty field stands for the default name. A name equal to the stored one never reaches the
    // composer; the refresh just puts the full name back into an emptied field.
    if ((typed.isEmpty() ? ImageFileComposer::DefaultFileName : typed) == m_composer->fileName()) {
        refreshViews();
        return;
    }
    if (m_composer->fileNameChanged(typed)) return;

    // Refused: the field shows the stored name again and the user is told why.
    Beep::beep();
    refreshViews();
    DocumentUI::showAlert(window(), Strings::localized(QStringLiteral("ALERT_BAD_FILE_NAME_TITLE")),
                          Strings::localized(QStringLiteral("ALERT_BAD_FILE_NAME_MSG")));
}

void ImageFileComposerEditor::fileFormatChange()
{
    if (!m_composer) return;
    // Taken first: applying a typed name shows the settings again.
    const QString chosen = m_ui->fileFormatPopUp->currentText();
    endEditing();
    m_composer->fileFormatChange(chosen);
}

void ImageFileComposerEditor::fileFormatOptions()
{
    if (!m_composer) return;
    endEditing();
    Exporter& exporter = *m_composer->imageExporter();
    exporter.applyConfig();
    const ExporterFormatInfo* format = exporter.activeFormat();
    if (!format || !exporter.optionsAvailable()) return;
    // open() returns at once, so the answer arrives in the slot below. There the dialog still
    // exists and can be read, but the composer may have gone in the meantime and is tested again.
    auto* dialog = new ExporterOptionsDialog(*format, exporter.activeSettings(), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // A cancelled dialog changes nothing and leaves no undo step.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        if (m_composer) m_composer->fileFormatOptions(dialog->settingsBytes());
    });
    dialog->open();
}

void ImageFileComposerEditor::colorSyncChanged(bool checked)
{
    if (!m_composer) return;
    endEditing();
    m_composer->colorSyncChanged(checked);
}

PICTAVO_REGISTER_EDITOR(ImageFileComposer, ImageFileComposerEditor);
