/*
 * Edits a movie's compression settings on a private copy and returns them as a CBOR map. The
 * constructor stores the exporter's dictionary in m_initial and fills the controls; the exporter
 * is not written to. settings() starts from that copy and replaces only the entries the controls
 * cover, so the others pass through unchanged. accept() keeps the dialog open until the frame rate
 * is valid, so settings read after acceptance hold the rate the user entered.
 */
#include "media/ui/MovieSettingsDialog.h"

#include "media/MovieExporter.h"
#include "platform/Strings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QSlider>
#include <QSpinBox>
#include <QtEndian>

namespace {

// The most significant byte comes first on every platform: 0x00180000 is stored as 00 18 00 00.
QByteArray fourBytes(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

} // namespace

MovieSettingsDialog::MovieSettingsDialog(const MovieExporter& writer, QWidget* parent)
    : QDialog(parent), m_initial(writer.encodeInDictionary())
{
    setWindowTitle(Strings::localized(QStringLiteral("MOVIE_SETTINGS_TITLE")));
    auto* form = new QFormLayout;

    m_codec = new QComboBox(this);
    m_codec->setObjectName(QStringLiteral("codecPopUp"));
    for (const MovieCodecInfo& codec : MovieCodecs::available())
        m_codec->addItem(codec.name, qint64(codec.type));
    // findData gives -1 for a type that is not listed; qMax turns that into the first item, so the
    // pop-up is not left without a choice.
    m_codec->setCurrentIndex(
        qMax(0, m_codec->findData(qint64(MovieCodecs::lookup(writer.codecType(), 0).type))));
    form->addRow(Strings::localized(QStringLiteral("MOVIE_SETTINGS_CODEC")), m_codec);

    m_quality = new QSlider(Qt::Horizontal, this);
    m_quality->setObjectName(QStringLiteral("qualitySlider"));
    m_quality->setRange(0, 1024);
    m_quality->setTickInterval(256);
    m_quality->setTickPosition(QSlider::TicksBelow);
    m_quality->setValue(writer.codecQuality());
    m_quality->setMinimumWidth(220);
    m_qualityText = new QLabel(this);
    m_qualityText->setMinimumWidth(80);
    auto* qualityRow = new QHBoxLayout;
    qualityRow->addWidget(m_quality, 1);
    qualityRow->addWidget(m_qualityText);
    form->addRow(Strings::localized(QStringLiteral("MOVIE_SETTINGS_QUALITY")), qualityRow);
    connect(m_quality, &QSlider::valueChanged, this, &MovieSettingsDialog::showQuality);
    // The slider got its value before the signal was connected, so the label needs this first
    // call.
    showQuality(writer.codecQuality());

    m_frameRate = new QComboBox(this);
    m_frameRate->setObjectName(QStringLiteral("frameRatePopUp"));
    m_frameRate->setEditable(true);
    const QLocale c = QLocale::c();
    for (double rate : {1.0, 5.0, 10.0, 12.0, 15.0, 24.0, 25.0, 29.97, 30.0})
        m_frameRate->addItem(c.toString(rate, 'g', 4));
    // The exporter's rate is fixed point with 16 fraction bits: 1964114 / 65536 is 29.970001,
    // shown as 29.97.
    m_frameRate->setEditText(c.toString(double(writer.codecFrameRate()) / 65536.0, 'g', 6));
    form->addRow(Strings::localized(QStringLiteral("MOVIE_SETTINGS_FRAME_RATE")), m_frameRate);

    m_keyFrames = new QSpinBox(this);
    m_keyFrames->setObjectName(QStringLiteral("keyFrameSpin"));
    m_keyFrames->setRange(0, 100000);
    // A spin box shows this text in place of its minimum, here 0.
    m_keyFrames->setSpecialValueText(
        Strings::localized(QStringLiteral("MOVIE_SETTINGS_NO_KEY_FRAMES")));
    m_keyFrames->setSuffix(Strings::localized(QStringLiteral("MOVIE_SETTINGS_KEY_FRAMES_SUFFIX")));
    m_keyFrames->setValue(writer.codecKeyFrameRate());
    form->addRow(Strings::localized(QStringLiteral("MOVIE_SETTINGS_KEY_FRAMES")), m_keyFrames);

    // Kept with the settings; the encoders here aim at a quality, not a rate.
    m_dataRate = new QSpinBox(this);
    m_dataRate->setObjectName(QStringLiteral("dataRateSpin"));
    m_dataRate->setRange(0, 2000000);
    m_dataRate->setSuffix(Strings::localized(QStringLiteral("MOVIE_SETTINGS_DATA_RATE_SUFFIX")));
    // Shown in units of 1024, rounded down, with negative rates shown as 0: 100000 appears as 97.
    m_dataRate->setValue(qMax(0, writer.codecDataRate()) / 1024);
    form->addRow(Strings::localized(QStringLiteral("MOVIE_SETTINGS_DATA_RATE")), m_dataRate);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &MovieSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void MovieSettingsDialog::showQuality(int quality)
{
    m_qualityText->setText(Strings::localized(MovieExporter::qualityKey(quality)));
}

// Parses the editable text, so typed rates work as well as listed ones. The negated comparison
// also turns away NaN, for which each comparison is false.
std::optional<double> MovieSettingsDialog::frameRate() const
{
    bool ok = false;
    const double rate = QLocale::c().toDouble(m_frameRate->currentText().trimmed(), &ok);
    // At most 600 frames a second: a frame lasts at least one time unit.
    if (!ok || !(rate > 0.0) || rate > 600.0) return std::nullopt;
    return rate;
}

QCborMap MovieSettingsDialog::settings() const
{
    QCborMap settings = m_initial;
    const qint64 type = m_codec->currentData().toLongLong();
    // An unchanged type keeps its stored codec ID; a new type clears it, since the old ID was
    // stored with the other type.
    if (type != m_initial.value(MovieExporter::CodecTypeKey).toInteger())
        settings.insert(MovieExporter::CodecIDKey, fourBytes(0)); // any codec of the type
    settings.insert(MovieExporter::CodecTypeKey, type);
    settings.insert(MovieExporter::CodecQualityKey, m_quality->value());
    // Back to 16 fraction bits: 29.97 becomes 1964114. The limit of 600 gives 39321600, well
    // within an int. An invalid rate leaves the initial entry in place.
    if (const auto rate = frameRate())
        settings.insert(MovieExporter::FrameRateKey, fourBytes(quint32(qRound(*rate * 65536.0))));
    settings.insert(MovieExporter::KeyFrameRateKey, m_keyFrames->value());
    const qint64 dataRate = m_initial.value(MovieExporter::DataRateKey).toInteger();
    // Written only if the shown value was changed, so rounding does not alter the stored rate:
    // 100000 shows as 97 and stays 100000, not 99328. Entering 100 stores 102400.
    if (m_dataRate->value() != qMax<qint64>(0, dataRate) / 1024)
        settings.insert(MovieExporter::DataRateKey, qint64(m_dataRate->value()) * 1024);
    return settings;
}

void MovieSettingsDialog::accept()
{
    // OK arrives here. On a bad rate the base accept is not called, so the dialog stays open with
    // its entries and accepted is not emitted.
    if (!frameRate()) {
        auto* alert = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                      Strings::localized(QStringLiteral("MOVIE_SETTINGS_BAD_RATE")),
                                      QMessageBox::Ok, this);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
        return;
    }
    QDialog::accept();
}
