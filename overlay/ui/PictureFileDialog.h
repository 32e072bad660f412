#pragma once
// The open dialog for a picture file: every readable picture type at once
// first, then each type; it starts in the user's pictures folder.

#include <QString>

class QFileDialog;
class QWidget;

namespace PictureFileDialog {

// A window-modal dialog (deleted on close) titled and labelled with the texts
// of the two string-table keys; the caller connects fileSelected and opens it.
QFileDialog* make(QWidget* parent, const QString& titleKey, const QString& acceptKey);

} // namespace PictureFileDialog
