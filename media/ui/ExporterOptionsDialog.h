#pragma once
// The settings dialog of one still-image format: only the controls the format has.

#include "media/Exporter.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QSlider;
class QSpinBox;

class ExporterOptionsDialog : public QDialog
{
    Q_OBJECT
public:
    ExporterOptionsDialog(const ExporterFormatInfo& format, const ExporterSettings& settings,
                          QWidget* parent = nullptr);

    // The settings as the controls show them.
    ExporterSettings settings() const;
    // Their bytes, as the writer stores them.
    QByteArray settingsBytes() const { return Exporter::encodeSettings(m_format, settings()); }

private:
    ExporterFormatInfo m_format;
    ExporterSettings m_initial;
    QSlider* m_quality = nullptr;
    QSpinBox* m_qualityValue = nullptr;
    QCheckBox* m_progressive = nullptr;
    QCheckBox* m_optimized = nullptr;
    QSpinBox* m_compressionLevel = nullptr;
    QComboBox* m_tiffCompression = nullptr;
};
