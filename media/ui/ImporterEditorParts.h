#pragma once
// Controls the importer editors share: the size, scaling and rotation pop-ups
// and the custom-size sheet.

class QComboBox;
class QDialog;
class QDialogButtonBox;
class QSpinBox;
class QWidget;

namespace ImporterEditorParts {

// The size items, then a separator and the custom item: the last two items.
void fillSizes(QComboBox* popUp);
QComboBox* makeScalingPopUp(QWidget* parent);
// Items carry their angle in degrees as data.
QComboBox* makeRotationPopUp(QWidget* parent);

struct CustomSizeSheet
{
    QDialog* dialog;
    QSpinBox* width;
    QSpinBox* height;
    QDialogButtonBox* buttons;
};
// A window-modal sheet with width and height fields, OK and Cancel.
CustomSizeSheet makeCustomSizeSheet(QWidget* parent);

} // namespace ImporterEditorParts
