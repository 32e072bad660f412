/*
 * Builds a dialog with controls only for the options the format reports, and reads them back into
 * an ExporterSettings. A control that was not built stays a null pointer, which tells settings()
 * to keep the value the dialog was given. A negative quality or compression counts as not set.
 */
#include "media/ui/ExporterOptionsDialog.h"

#include "platform/Strings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

ExporterOptionsDialog::ExporterOptionsDialog(const ExporterFormatInfo& format, const ExporterSettings& settings,
                                             QWidget* parent)
    : QDialog(parent), m_format(format), m_initial(settings)
{
    setWindowTitle(Strings::localized(QStringLiteral("FORMAT_OPTIONS_TITLE")).arg(format.name));
    auto* form = new QFormLayout;
    using F = ExporterFormatInfo;

    if (format.has(F::Quality)) {
        m_quality = new QSlider(Qt::Horizontal);
        m_quality->setRange(0, 100);
        m_qualityValue = new QSpinBox;
        m_qualityValue->setRange(0, 100);
        // An unset quality takes the format's default, and 0 if that is negative too: -1 with a
        // default of 75 shows 75, -1 with -1 shows 0.
        const int quality = settings.quality >= 0 ? settings.quality : qMax(0, format.defaults.quality);
        m_quality->setValue(quality);
        m_qualityValue->setValue(quality);
        // Slider and number box drive each other. This ends after one round because neither emits
        // valueChanged when it is set to the value it already has.
        connect(m_quality, &QSlider::valueChanged, m_qualityValue, &QSpinBox::setValue);
        connect(m_qualityValue, &QSpinBox::valueChanged, m_quality, &QSlider::setValue);
        auto* row = new QHBoxLayout;
        row->addWidget(m_quality, 1);
        row->addWidget(m_qualityValue);
        const bool webp = format.qtFormat == "webp";
        form->addRow(Strings::localized(webp ? QStringLiteral("FORMAT_OPTION_QUALITY_WEBP")
                                             : QStringLiteral("FORMAT_OPTION_QUALITY")),
                     row);
    }
    if (format.has(F::CompressionLevel)) {
        m_compressionLevel = new QSpinBox;
        m_compressionLevel->setRange(0, 9);
        // The same fallback as for quality; the range set before it clamps a stored level above 9
        // to 9.
        m_compressionLevel->setValue(settings.compression >= 0 ? settings.compression
                                                               : qMax(0, format.defaults.compression));
        form->addRow(Strings::localized(QStringLiteral("FORMAT_OPTION_COMPRESSION_LEVEL")), m_compressionLevel);
    }
    if (format.has(F::TiffCompression)) {
        m_tiffCompression = new QComboBox;
        m_tiffCompression->addItem(Strings::localized(QStringLiteral("FORMAT_OPTION_TIFF_NONE")), 0);
        m_tiffCompression->addItem(Strings::localized(QStringLiteral("FORMAT_OPTION_TIFF_LZW")), 1);
        // Only a stored 0 selects no compression; any other value, including an unset -1, selects
        // LZW.
        m_tiffCompression->setCurrentIndex(settings.compression == 0 ? 0 : 1);
        form->addRow(Strings::localized(QStringLiteral("FORMAT_OPTION_COMPRESSION")), m_tiffCompression);
    }
    if (format.has(F::Progressive)) {
        m_progressive = new QCheckBox(Strings::localized(QStringLiteral("FORMAT_OPTION_PROGRESSIVE")));
        m_progressive->setChecked(settings.progressive);
        form->addRow(m_progressive);
    }
    if (format.has(F::Optimized)) {
        m_optimized = new QCheckBox(Strings::localized(QStringLiteral("FORMAT_OPTION_OPTIMIZED")));
        m_optimized->setChecked(settings.optimized);
        form->addRow(m_optimized);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The controls were made without a parent. Adding the form to the dialog's own layout makes
    // them children of the dialog, which then deletes them.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

ExporterSettings ExporterOptionsDialog::settings() const
{
    // Starting from the initial settings carries over options that have no control here. The
    // compression level and the TIFF choice write the same field, so the latter would win if a
    // format had both.
    ExporterSettings s = m_initial;
    if (m_quality) s.quality = m_quality->value();
    if (m_compressionLevel) s.compression = m_compressionLevel->value();
    if (m_tiffCompression) s.compression = m_tiffCompression->currentData().toInt();
    if (m_progressive) s.progressive = m_progressive->isChecked();
    if (m_optimized) s.optimized = m_optimized->isChecked();
    return s;
}
