#pragma once
// The capture devices' own dialogs: the settings dialog (device, input,
// standard, pixel format, frame rate and the camera's controls) and the alert
// for a document's missing camera. InstallCaptureDialogs() hands both to the
// capture devices; the program calls it once at start.

#include "media/Digitizer.h"

#include <QDialog>

class QComboBox;
class QFormLayout;

void InstallCaptureDialogs();

class DeviceSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DeviceSettingsDialog(const DeviceSettingsRequest& request, QWidget* parent = nullptr);

    QString device() const;
    // The settings shown, as bytes for the chosen device.
    QByteArray settings() const;

private:
    void showDevice(const QString& name, const CaptureSettings& settings);

    std::shared_ptr<CaptureBackend> m_backend;
    QComboBox* m_device = nullptr;
    QFormLayout* m_form = nullptr;
    QComboBox* m_input = nullptr;
    QComboBox* m_standard = nullptr;
    QComboBox* m_pixelFormat = nullptr;
    QComboBox* m_frameRate = nullptr;
    std::vector<std::pair<quint32, QWidget*>> m_controls;
    QWidget* m_controlsBox = nullptr;
};
