/*
 * Hands Digitizer two callbacks: one runs the settings dialog modally and returns its answer, the
 * other queues a warning box on the event loop. The dialog asks the capture backend what the
 * chosen device can do and rebuilds its lower rows from that whenever the device changes.
 * settings() later reads those same widgets, so it depends on how showDevice() filled them: in the
 * four choice boxes, entry 0 carries an empty string and stands for automatic.
 */
#include "media/ui/CaptureDialogs.h"

#include "platform/Strings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QString text(const char* key)
{
    return Strings::localized(QLatin1String(key));
}

// A combo box of the offered values with "Automatic" first (no value).
QComboBox* choices(const QStringList& values, const QString& current, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->addItem(text("DEVICE_SETTINGS_AUTOMATIC"), QString());
    for (int i = 0; i < values.size(); ++i)
        box->addItem(values[i], values[i]);
    // A value that is not offered falls back to entry 0. With values A and B, a current B is found
    // at index 2, because the automatic entry comes first.
    const int found = box->findData(current);
    box->setCurrentIndex(found < 0 ? 0 : found);
    return box;
}
} // namespace

void InstallCaptureDialogs()
{
    Digitizer::setSettingsDialog(
        [](const DeviceSettingsRequest& request) -> std::optional<DeviceSettingsAnswer> {
            // The dialog lives on the stack and exec() blocks, so its widgets are still there when
            // the answer is read from them.
            DeviceSettingsDialog dialog(request, QApplication::activeWindow());
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return DeviceSettingsAnswer{dialog.device(), dialog.settings()};
        });
    // Shown after the document read has ended, so no half-read document meets the event loop.
    Digitizer::setAlertHandler([](const QString& title, const QString& message) {
        // Title and message are captured by value because the references end with the handler
        // call. They are keys, localized only when the box appears.
        QTimer::singleShot(0, qApp, [title, message] {
            QMessageBox::warning(QApplication::activeWindow(), Strings::localized(title),
                                 Strings::localized(message));
        });
    });
}

DeviceSettingsDialog::DeviceSettingsDialog(const DeviceSettingsRequest& request, QWidget* parent)
    : QDialog(parent), m_backend(request.backend)
{
    // Set before the width, which measures windowTitle(): a title of 150 pixels asks for 2 * 150 +
    // 160 = 460, one of 100 gets the floor of 380.
    setWindowTitle(text("DEVICE_SETTINGS_TITLE"));
    // Wide enough that a window manager's title bar shows the whole title
    // beside its buttons, also for a camera with few controls.
    setMinimumWidth(qMax(380, fontMetrics().horizontalAdvance(windowTitle()) * 2 + 160));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    m_device = new QComboBox(this);
    m_device->addItems(request.devices);
    // An unknown device gives -1 and selects the first one. With no devices the current text stays
    // empty, which showDevice() accepts.
    m_device->setCurrentIndex(qMax(0, int(request.devices.indexOf(request.device))));
    top->addRow(text("DEVICE_SETTINGS_DEVICE"), m_device);
    layout->addLayout(top);
    m_controlsBox = new QWidget(this);
    layout->addWidget(m_controlsBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Bytes that cannot be parsed count as default settings. The signal is connected only after
    // this first call, so filling the device box cannot replace the stored settings; a later
    // change of device starts from defaults, even when going back to the first one.
    const auto parsed = CaptureSettings::fromBytes(request.settings);
    showDevice(m_device->currentText(), parsed.value_or(CaptureSettings()));
    connect(m_device, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { showDevice(name, CaptureSettings()); });
}

void DeviceSettingsDialog::showDevice(const QString& name, const CaptureSettings& settings)
{
    // The old layout goes first because a widget accepts no second one. Deleting a layout leaves
    // its widgets alive, so they are deleted separately, direct children only, since each takes
    // its own children along.
    delete m_controlsBox->layout();
    qDeleteAll(m_controlsBox->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    m_controls.clear();
    m_form = new QFormLayout(m_controlsBox);
    const CaptureCapabilities caps =
        m_backend && !name.isEmpty() ? m_backend->capabilities(name) : CaptureCapabilities();
    const CaptureSettings checked = settings.checkedAgainst(caps);

    // The input is kept as a position in caps.inputs, the other three choices as text. A position
    // out of range yields an empty string and so selects automatic.
    m_input = choices(caps.inputs, checked.input ? caps.inputs.value(*checked.input) : QString(),
                      m_controlsBox);
    m_standard = choices(caps.standards, checked.standard, m_controlsBox);
    m_pixelFormat = choices(caps.pixelFormats, checked.pixelFormat, m_controlsBox);
    m_frameRate = choices(caps.frameRates, checked.frameRate, m_controlsBox);
    // All four boxes exist even when they get no row, so settings() needs no null tests.
    if (!caps.inputs.isEmpty()) m_form->addRow(text("DEVICE_SETTINGS_INPUT"), m_input);
    if (!caps.standards.isEmpty()) m_form->addRow(text("DEVICE_SETTINGS_STANDARD"), m_standard);
    if (!caps.pixelFormats.isEmpty())
        m_form->addRow(text("DEVICE_SETTINGS_PIXEL_FORMAT"), m_pixelFormat);
    if (!caps.frameRates.isEmpty()) m_form->addRow(text("DEVICE_SETTINGS_FRAME_RATE"), m_frameRate);
    // A box without a row is still a child of the container and would be drawn outside the layout,
    // so one holding only the automatic entry is hidden.
    for (QComboBox* box : {m_input, m_standard, m_pixelFormat, m_frameRate})
        box->setVisible(box->count() > 1);

    // One widget per camera control, as the camera describes it.
    for (const CaptureControl& c : caps.controls) {
        const auto stored = checked.controls.find(c.id);
        const qint32 value = stored != checked.controls.end() ? stored->second : c.defaultValue;
        QWidget* widget = nullptr;
        if (c.type == CaptureControl::Boolean) {
            auto* box = new QCheckBox(m_controlsBox);
            box->setChecked(value != 0);
            widget = box;
        } else if (c.type == CaptureControl::Menu) {
            auto* box = new QComboBox(m_controlsBox);
            for (const auto& [v, title] : c.menu)
                box->addItem(title, v);
            // A value missing from the menu selects its first entry.
            box->setCurrentIndex(qMax(0, box->findData(value)));
            widget = box;
        } else {
            auto* slider = new QSlider(Qt::Horizontal, m_controlsBox);
            // The range comes before the value because a slider clamps to its current range: with
            // the default 0 to 99, a value of 150 would become 99.
            slider->setRange(c.minimum, c.maximum);
            slider->setSingleStep(c.step);
            slider->setValue(value);
            widget = slider;
        }
        m_form->addRow(c.name, widget);
        m_controls.emplace_back(c.id, widget);
    }
}

QString DeviceSettingsDialog::device() const
{
    return m_device->currentText();
}

QByteArray DeviceSettingsDialog::settings() const
{
    CaptureSettings s;
    s.device = device();
    // Undoes the shift made by the automatic entry: index 2 is stored as input 1, and index 0
    // leaves the input unset.
    if (m_input->currentIndex() > 0) s.input = m_input->currentIndex() - 1;
    s.standard = m_standard->currentData().toString();
    s.pixelFormat = m_pixelFormat->currentData().toString();
    s.frameRate = m_frameRate->currentData().toString();
    // The widget's class tells which kind of control it is, so a new kind of widget in
    // showDevice() needs a branch here too.
    for (const auto& [id, widget] : m_controls) {
        if (auto* box = qobject_cast<QCheckBox*>(widget))
            s.controls[id] = box->isChecked() ? 1 : 0;
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            s.controls[id] = combo->currentData().toInt();
        else if (auto* slider = qobject_cast<QSlider*>(widget))
            s.controls[id] = slider->value();
    }
    return s.toBytes();
}
