#pragma once
// The image-file importer's editor: retrieval mode, the path or URL field with
// Browse and Test, the verdict, retry count, image size with its custom-size
// sheet, scaling, rotation and a drop area for files and URLs. Every control
// calls the importer's action with its value.

#include "platform/ui/GenericDragReceiverView.h"

#include <QPointer>
#include <QWidget>

class HXImageFileImporter;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class ImageFileImporterEditor : public QWidget, public GenericDragTarget
{
    Q_OBJECT
public:
    explicit ImageFileImporterEditor(HXImageFileImporter& importer, QWidget* parent = nullptr);

    QComboBox* retrievalModePopup() const { return m_retrievalModePopup; }
    QLineEdit* pathOrURLField() const { return m_pathOrURLField; }
    QPushButton* browseButton() const { return m_browseButton; }
    QPushButton* testButton() const { return m_testButton; }
    QLabel* statusField() const { return m_statusField; }
    QSpinBox* retryCountField() const { return m_retryCountField; }
    QComboBox* sizePopUp() const { return m_sizePopUp; }
    QComboBox* scalingPopup() const { return m_scalingPopup; }
    QComboBox* rotationPopUp() const { return m_rotationPopUp; }
    GenericDragReceiverView* localReceiverView() const { return m_localReceiverView; }
    QDialog* customSizeWindow() const { return m_customSizeWindow; }
    QSpinBox* customWidthField() const { return m_customWidthField; }
    QSpinBox* customHeightField() const { return m_customHeightField; }

    void refreshViews();

    bool canHandleDrag(const QMimeData* pasteboard) override;
    void handleDrag(const QMimeData* pasteboard, const QPointF& point, QWidget* fromView) override;

private:
    // A half-typed path or URL is taken before anything else happens.
    void endEditing();
    void doBrowse();
    void doTest();
    void sizeChosen();
    void applyImageSizeChange();
    void cancelImageSizeChange();

    QPointer<HXImageFileImporter> m_importer;
    QComboBox* m_retrievalModePopup;
    QLineEdit* m_pathOrURLField;
    QPushButton* m_browseButton;
    QPushButton* m_testButton;
    QLabel* m_statusField;
    QSpinBox* m_retryCountField;
    QComboBox* m_sizePopUp;
    QComboBox* m_scalingPopup;
    QComboBox* m_rotationPopUp;
    GenericDragReceiverView* m_localReceiverView;
    QDialog* m_customSizeWindow;
    QSpinBox* m_customWidthField;
    QSpinBox* m_customHeightField;
};
