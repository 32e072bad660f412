#pragma once
// The movie writer's compression settings dialog: compressor, quality, frame
// rate, key frames and data rate. It edits a copy of the writer's settings
// dictionary; the composer takes the confirmed one, so it can be undone.

#include <QCborMap>
#include <QDialog>

class MovieExporter;
class QComboBox;
class QLabel;
class QSlider;
class QSpinBox;

class MovieSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit MovieSettingsDialog(const MovieExporter& writer, QWidget* parent = nullptr);

    // The writer's dictionary with the dialog's values.
    QCborMap settings() const;
    // The frame rate typed, in frames a second; none for one the writer cannot take.
    std::optional<double> frameRate() const;

    void accept() override;

private:
    void showQuality(int quality);

    QCborMap m_initial;
    QComboBox* m_codec = nullptr;
    QSlider* m_quality = nullptr;
    QLabel* m_qualityText = nullptr;
    QComboBox* m_frameRate = nullptr;
    QSpinBox* m_keyFrames = nullptr;
    QSpinBox* m_dataRate = nullptr;
};
