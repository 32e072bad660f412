/*
 * Builds an open dialog whose filters come from what QImageReader can read at run time, so the
 * installed image plug-ins decide which files are offered.
 */
#include "overlay/ui/PictureFileDialog.h"

#include "platform/Strings.h"

#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QStandardPaths>

namespace PictureFileDialog {

QFileDialog* make(QWidget* parent, const QString& titleKey, const QString& acceptKey)
{
    auto* dialog = new QFileDialog(parent, Strings::localized(titleKey));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, Strings::localized(acceptKey));
    QStringList types;
    for (const QByteArray& type : QImageReader::supportedMimeTypes())
        types << QString::fromLatin1(type);
    dialog->setMimeTypeFilters(types);
    QStringList patterns;
    for (const QByteArray& suffix : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(suffix);
    const QString all =
        Strings::localized(QStringLiteral("PICTURE_FILES_FILTER")).arg(patterns.join(u' '));
    // setMimeTypeFilters() replaces the name filters, so it has to run first; the combined entry
    // is then put in front of the list read back. Suffixes png and jpg give the patterns "*.png
    // *.jpg".
    dialog->setNameFilters(QStringList{all} + dialog->nameFilters());
    dialog->selectNameFilter(all);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The pictures location may be unknown or not exist on disk; the home folder then takes its
    // place.
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    dialog->setDirectory(folder);
    return dialog;
}

} // namespace PictureFileDialog
