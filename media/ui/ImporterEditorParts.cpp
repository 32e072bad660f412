/*
 * Builds controls and hands them back unconnected: the calling editor wires their signals and
 * reads their values.
 */
#include "media/ui/ImporterEditorParts.h"

#include "pipeline/ImageSizes.h"
#include "platform/Strings.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

namespace ImporterEditorParts {

namespace {
QString text(const char* key)
{
    return Strings::localized(QLatin1String(key));
}
} // namespace

void fillSizes(QComboBox* popUp)
{
    // Items are appended without clearing first, so a pop-up should be filled once. The separator
    // takes an index of its own: after five titles (0 to 4) it sits at 5 and the custom item at 6.
    popUp->addItems(ImageSizes::tableTitles());
    popUp->insertSeparator(popUp->count());
    popUp->addItem(Strings::localized(ImageSizes::CustomKey));
}

QComboBox* makeScalingPopUp(QWidget* parent)
{
    auto* popUp = new QComboBox(parent);
    // These items carry no data, so their order is what tells them apart: 0 none, 1 fit, 2 fill.
    popUp->addItems({text("SCALING_NONE"), text("SCALING_FIT"), text("SCALING_FILL")});
    return popUp;
}

QComboBox* makeRotationPopUp(QWidget* parent)
{
    auto* popUp = new QComboBox(parent);
    popUp->addItem(text("ROTATION_NONE"), 0);
    popUp->addItem(text("ROTATION_90"), 90);
    popUp->addItem(text("ROTATION_180"), 180);
    popUp->addItem(text("ROTATION_270"), 270);
    return popUp;
}

CustomSizeSheet makeCustomSizeSheet(QWidget* parent)
{
    CustomSizeSheet sheet{};
    sheet.dialog = new QDialog(parent);
    sheet.dialog->setWindowTitle(text("CUSTOM_SIZE_TITLE"));
    sheet.dialog->setWindowModality(Qt::WindowModal);
    auto* form = new QFormLayout(sheet.dialog);
    // Wider than the accepted range, so out-of-range entries reach the check and its beep.
    sheet.width = new QSpinBox(sheet.dialog);
    sheet.height = new QSpinBox(sheet.dialog);
    for (QSpinBox* field : {sheet.width, sheet.height})
        field->setRange(0, 99999);
    form->addRow(text("CUSTOM_SIZE_WIDTH"), sheet.width);
    form->addRow(text("CUSTOM_SIZE_HEIGHT"), sheet.height);
    // The box does not close the dialog by itself; the caller must connect accepted and rejected.
    // The dialog owns it along with both fields.
    sheet.buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, sheet.dialog);
    form->addRow(sheet.buttons);
    return sheet;
}

} // namespace ImporterEditorParts
