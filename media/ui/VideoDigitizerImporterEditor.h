/*
 * Declares a widget that keeps no settings of its own: values live in the importer, and the
 * controls only show them or pass on a choice. The constructor creates the controls and fills them
 * once; after that refreshViews is the way back from the importer to the screen.
 */
#pragma once
// The video-digitizer importer's editor: device choice and settings button,
// status, frame-buffer size, image size, scaling and rotation, and the
// custom-size sheet. Every control calls the importer's action with its value.

#include <QPointer>
#include <QWidget>

class HXVideoDigitizerImporter;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QSpinBox;

class VideoDigitizerImporterEditor : public QWidget
{
    Q_OBJECT
public:
    explicit VideoDigitizerImporterEditor(HXVideoDigitizerImporter& importer,
                                          QWidget* parent = nullptr);

    QComboBox* vDigPopUp() const { return m_vDigPopUp; }
    QComboBox* frameBufferSizePopUp() const { return m_frameBufferSizePopUp; }
    QComboBox* imageSizePopUp() const { return m_imageSizePopUp; }
    QComboBox* scalingPopUp() const { return m_scalingPopUp; }
    QComboBox* rotationPopUp() const { return m_rotationPopUp; }
    QLabel* statusField() const { return m_statusField; }
    QDialog* imageSizeDialog() const { return m_imageSizeDialog; }
    QSpinBox* customWidthField() const { return m_customWidthField; }
    QSpinBox* customHeightField() const { return m_customHeightField; }

    // Reloads the controls from the importer; it does nothing once the importer is gone.
    void refreshViews();

private:
    // The flag picks the frame-buffer size when true, the image size when false.
    void sizeChosen(QComboBox* popUp, bool frameBuffer);
    void applyCustomSize();
    static void selectSize(QComboBox* popUp, const QString& title);

    // Becomes null when the importer is destroyed, since the editor does not own it.
    QPointer<HXVideoDigitizerImporter> m_importer;
    // This and the pointers below are set in the constructor and belong to Qt's widget tree, so
    // they are not deleted here.
    QComboBox* m_vDigPopUp;
    QPushButton* m_vDigSelectButton;
    QLabel* m_statusField;
    QComboBox* m_frameBufferSizePopUp;
    QComboBox* m_imageSizePopUp;
    QComboBox* m_scalingPopUp;
    QComboBox* m_rotationPopUp;
    QDialog* m_imageSizeDialog;
    QSpinBox* m_customWidthField;
    QSpinBox* m_customHeightField;
};
