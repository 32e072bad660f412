#pragma once
// The importer that takes the picture from a capture device: each document
// keeps its own device choice, its own copy of the device settings, the image
// size, a scaling mode and a rotation; the device and its frame-buffer size are
// shared. Every setting change is undoable on the document's undo manager.

#include "media/Digitizer.h"
#include "pipeline/HXImporter.h"
#include "platform/NotificationCenter.h"

#include <QDateTime>
#include <QMetaObject>
#include <optional>

class HXVideoDigitizerImporter : public HXImporter
{
    Q_OBJECT
public:
    enum ScalingMode
    {
        ScaleNone = 0,
        ScaleFit = 1,
        ScaleFill = 2
    };
    enum SizeHint
    {
        EditingImageSize = 0,
        EditingFrameBufferSize = 1
    };

    HXVideoDigitizerImporter();
    ~HXVideoDigitizerImporter() override;

    void setToDefaults();
    // 1 when the importer has a device that the registry holds, else 0.
    int verifySource() const;

    QString vDigName() const { return m_vDigName; }
    void setVDigName(const QString& name) { m_vDigName = name; }
    Digitizer::Ptr videoDigitizer() const { return m_videoDigitizer; }
    // Takes the device's current settings and follows its reconfigurations.
    void setVideoDigitizer(Digitizer::Ptr device);
    int scalingMode() const { return m_scalingMode; }
    void setScalingMode(int mode) { m_scalingMode = mode; }
    float rotationAngle() const { return m_rotationAngle; }
    void setRotationAngle(float angle) { m_rotationAngle = angle; }
    QDateTime lastProcessed() const { return m_lastProcessed; }
    void setLastProcessed(const QDateTime& date) { m_lastProcessed = date; }
    std::optional<QByteArray> digitizerSettings() const { return m_digitizerSettings; }
    void setDigitizerSettings(const std::optional<QByteArray>& settings)
    {
        m_digitizerSettings = settings;
    }
    int sizeHint() const { return m_sizeHint; }

    QImage importImage() override;
    QString displayName() const override;

    // ---- the panel's actions, also reached by undo and scripting ----
    void selectDigitizer(const QString& name);
    void selectDigitizerDevice(Digitizer::Ptr device);
    // The device's settings dialog; not undoable. False when cancelled.
    bool changeDigitizerSettings();
    void frameBufferSizeChanged(const QSizeF& size);
    void imageSizeChanged(const QSizeF& size);
    void scalingModeChanged(int mode);
    void rotationAngleChanged(float angle);
    // The custom-size sheet: choosing the custom item registers the undo step
    // and answers the size to edit; applying refuses sides outside 16..9999.
    QSizeF beginCustomSize(SizeHint hint);
    bool applyImageSizeChange(int width, int height);
    void cancelImageSizeChange();

    // The device was reconfigured.
    void digitizerUpdated();

    // ---- scripting ----
    QStringList availableDigitizers() const;
    QString digitizer() const { return m_vDigName; }
    void setDigitizer(const QString& name);
    int scaling() const { return m_scalingMode; }
    void setScaling(int mode);
    float rotation() const { return m_rotationAngle; }
    void setRotation(float angle);
    QString frameBufferSizeStr() const;
    void setFrameBufferSizeStr(const QString& text);

    std::shared_ptr<HXImporter> copy() const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

protected:
    QCborMap encodeOwnLevel() const override;

private:
    explicit HXVideoDigitizerImporter(FromArchive);
    void registerUndo(std::function<void()> action, const QString& actionKey);
    QString nonApplicable() const;

    QString m_vDigName;
    Digitizer::Ptr m_videoDigitizer;
    int m_scalingMode = ScaleFill;
    float m_rotationAngle = 0;
    std::optional<QByteArray> m_digitizerSettings;
    QDateTime m_lastProcessed;
    int m_sizeHint = EditingImageSize;
    ObserverToken m_deviceObserver;
    QMetaObject::Connection m_activation;
};
