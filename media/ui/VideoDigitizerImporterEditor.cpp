/*
 * Builds a form of controls over one importer and keeps the two in step. A user's choice goes from
 * a pop-up to the importer's action. The other way, the importer's viewsNeedRefresh signal runs
 * refreshViews, which reads the state back into the controls. Typed sizes take a detour:
 * sizeChosen opens a sheet, and its buttons either apply the numbers or cancel the edit the
 * importer has begun. The importer may be destroyed before the editor, so its weak pointer is
 * tested before use.
 */
#include "media/ui/VideoDigitizerImporterEditor.h"

#include "media/ui/ImporterEditorParts.h"

#include "media/HXVideoDigitizerImporter.h"
#include "pipeline/ImageSizes.h"
#include "pipeline/ui/EditorRegistry.h"
#include "platform/Strings.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

namespace {
QString text(const char* key)
{
    return Strings::localized(QLatin1String(key));
}
} // namespace

PICTAVO_REGISTER_EDITOR(HXVideoDigitizerImporter, VideoDigitizerImporterEditor);

VideoDigitizerImporterEditor::VideoDigitizerImporterEditor(HXVideoDigitizerImporter& importer,
                                                           QWidget* parent)
    : QWidget(parent), m_importer(&importer)
{
    // The form and the rows hang on this widget, so Qt's parent ownership deletes the controls
    // with the editor.
    auto* form = new QFormLayout(this);
    auto* deviceRow = new QHBoxLayout;
    m_vDigPopUp = new QComboBox(this);
    m_vDigSelectButton = new QPushButton(text("SOURCE_LABEL_SETTINGS"), this);
    deviceRow->addWidget(m_vDigPopUp, 1);
    deviceRow->addWidget(m_vDigSelectButton);
    form->addRow(text("SOURCE_LABEL_DEVICE"), deviceRow);
    m_statusField = new QLabel(this);
    form->addRow(QString(), m_statusField);
    m_frameBufferSizePopUp = new QComboBox(this);
    ImporterEditorParts::fillSizes(m_frameBufferSizePopUp);
    form->addRow(text("SOURCE_LABEL_FRAME_SIZE"), m_frameBufferSizePopUp);
    m_imageSizePopUp = new QComboBox(this);
    ImporterEditorParts::fillSizes(m_imageSizePopUp);
    form->addRow(text("SOURCE_LABEL_IMAGE_SIZE"), m_imageSizePopUp);
    m_scalingPopUp = ImporterEditorParts::makeScalingPopUp(this);
    form->addRow(text("SOURCE_LABEL_SCALING"), m_scalingPopUp);
    m_rotationPopUp = ImporterEditorParts::makeRotationPopUp(this);
    form->addRow(text("SOURCE_LABEL_ROTATION"), m_rotationPopUp);

    // One sheet serves both size pop-ups. Which of the two sizes is being edited is told to the
    // importer in sizeChosen, not kept here.
    const auto sheet = ImporterEditorParts::makeCustomSizeSheet(this);
    m_imageSizeDialog = sheet.dialog;
    m_customWidthField = sheet.width;
    m_customHeightField = sheet.height;
    QDialogButtonBox* buttons = sheet.buttons;
    connect(buttons, &QDialogButtonBox::accepted, this,
            &VideoDigitizerImporterEditor::applyCustomSize);
    // Cancelling must also reach the importer, because beginCustomSize has started an edit there
    // that closing the sheet alone would leave open.
    connect(buttons, &QDialogButtonBox::rejected, this, [this] {
        m_imageSizeDialog->close();
        if (m_importer) m_importer->cancelImageSizeChange();
    });

    // The activated signal comes only from a user's choice, not from setCurrentIndex, so
    // refreshViews can set the pop-ups without sending their values back to the importer.
    connect(m_vDigPopUp, &QComboBox::activated, this, [this] {
        if (m_importer) m_importer->selectDigitizer(m_vDigPopUp->currentText());
    });
    connect(m_vDigSelectButton, &QPushButton::clicked, this, [this] {
        if (m_importer) m_importer->changeDigitizerSettings();
    });
    connect(m_frameBufferSizePopUp, &QComboBox::activated, this,
            [this] { sizeChosen(m_frameBufferSizePopUp, true); });
    connect(m_imageSizePopUp, &QComboBox::activated, this,
            [this] { sizeChosen(m_imageSizePopUp, false); });
    // The item's position is passed as the mode itself, and refreshViews uses the mode as a
    // position, so the order of the items must match the importer's mode numbers.
    connect(m_scalingPopUp, &QComboBox::activated, this, [this](int index) {
        if (m_importer) m_importer->scalingModeChanged(index);
    });
    // Unlike scaling, the angle travels as the item's data, so the order of these items is free.
    connect(m_rotationPopUp, &QComboBox::activated, this, [this] {
        if (m_importer)
            m_importer->rotationAngleChanged(float(m_rotationPopUp->currentData().toInt()));
    });
    connect(&importer, &HXImporter::viewsNeedRefresh, this,
            &VideoDigitizerImporterEditor::refreshViews);
    // Comes last because it writes to the controls created above.
    refreshViews();
}

// Handles a choice in either size pop-up; frameBuffer tells which one. A title leads to the custom
// sheet, to a refresh when it names no size, or to the matching action of the importer.
void VideoDigitizerImporterEditor::sizeChosen(QComboBox* popUp, bool frameBuffer)
{
    if (!m_importer) return;
    const QString title = popUp->currentText();
    if (title == Strings::localized(ImageSizes::CustomKey)) {
        // Starts the edit and gives the size to show first. The spin boxes hold whole numbers, so
        // a width of 720.5 would be shown as 720.
        const QSizeF size = m_importer->beginCustomSize(
            frameBuffer ? HXVideoDigitizerImporter::EditingFrameBufferSize
                        : HXVideoDigitizerImporter::EditingImageSize);
        m_customWidthField->setValue(int(size.width()));
        m_customHeightField->setValue(int(size.height()));
        // open() returns at once instead of waiting for the sheet, so the result arrives later
        // through applyCustomSize or the cancel handler.
        m_imageSizeDialog->open();
        return;
    }
    QSizeF size;
    if (!ImageSizes::sizeForTitle(title, &size)) {
        // The pop-up already shows the unusable title; refreshing puts the size in force back.
        refreshViews();
        return;
    }
    if (frameBuffer)
        m_importer->frameBufferSizeChanged(size);
    else
        m_importer->imageSizeChanged(size);
}

void VideoDigitizerImporterEditor::applyCustomSize()
{
    if (!m_importer) return;
    // A refused size leaves the sheet open with the typed numbers, so the user can correct them.
    if (!m_importer->applyImageSizeChange(m_customWidthField->value(),
                                          m_customHeightField->value())) {
        QApplication::beep();
        return;
    }
    m_imageSizeDialog->close();
}

// Selects the item with this title, adding it first when it is missing. The list must end with the
// separator and the custom item: with 8 items these are 6 and 7, so a new title goes in at 6. It
// stays in the list, and a later call finds it there.
void VideoDigitizerImporterEditor::selectSize(QComboBox* popUp, const QString& title)
{
    int index = popUp->findText(title);
    if (index < 0) {
        // Any other size: an item of its own, just before the separator and the custom item.
        index = qMax(0, popUp->count() - 2);
        popUp->insertItem(index, title);
    }
    popUp->setCurrentIndex(index);
}

void VideoDigitizerImporterEditor::refreshViews()
{
    if (!m_importer) return;
    // The blockers keep currentIndexChanged and similar signals quiet while the lists are rebuilt
    // and half filled.
    const QSignalBlocker b1(m_vDigPopUp), b2(m_frameBufferSizePopUp), b3(m_imageSizePopUp),
        b4(m_scalingPopUp), b5(m_rotationPopUp);
    m_vDigPopUp->setEnabled(true);
    m_vDigPopUp->clear();
    // Setting defaults may provide a device, so the pointer is read again afterwards and may still
    // be null.
    if (!m_importer->videoDigitizer()) m_importer->setToDefaults();
    const Digitizer::Ptr device = m_importer->videoDigitizer();
    int selected = -1;
    if (device) m_vDigPopUp->addItems(device->availableDevices(&selected));
    const bool none = m_vDigPopUp->count() == 0;
    // The placeholder makes the count 1, which is why emptiness was recorded before it was added.
    if (none)
        m_vDigPopUp->addItem(Strings::localized(QStringLiteral("NON_APPLICABLE")));
    else if (selected >= 0)
        m_vDigPopUp->setCurrentIndex(selected);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_vDigPopUp, m_imageSizePopUp, m_vDigSelectButton,
                                         m_scalingPopUp, m_rotationPopUp, m_frameBufferSizePopUp})
        w->setEnabled(!none);
    m_statusField->setText(
        text(m_importer->verifySource() ? "VALID_IMAGE_SOURCE" : "INVALID_IMAGE_SOURCE"));
    selectSize(m_frameBufferSizePopUp, device ? ImageSizes::titleForSize(device->frameBufferSize())
                                              : text("IMAGE_SIZE_NATURAL"));
    selectSize(m_imageSizePopUp, ImageSizes::titleForSize(m_importer->imageSize()));
    m_scalingPopUp->setCurrentIndex(m_importer->scalingMode());
    // Must follow the loop above, which would enable the pop-up again. Scaling is offered only
    // with a device and an image size that is not 0 by 0.
    m_scalingPopUp->setEnabled(!none && !m_importer->imageSize().isNull());
    // findData answers -1 for an angle without an item; qMax turns that into the first item.
    m_rotationPopUp->setCurrentIndex(
        qMax(0, m_rotationPopUp->findData(int(m_importer->rotationAngle()))));
}
