/*
 * Paints one colour as a swatch over a tool button and lets a click replace it. The click opens a
 * dialog, whose accepted colour goes through setColor() and is then announced by colorChosen().
 * Calling setColor() directly stays silent, so code can load a colour without an echo.
 */
#include "overlay/ui/ColorWell.h"

#include <QColorDialog>
#include <QPainter>
#include <QStyleOptionToolButton>

ColorWell::ColorWell(QWidget* parent) : QToolButton(parent)
{
    setMinimumWidth(40);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    connect(this, &QToolButton::clicked, this, &ColorWell::openDialog);
}

void ColorWell::setColor(const QColor& color)
{
    if (!color.isValid() || color == m_color) return;
    m_color = color;
    update();
}

void ColorWell::openDialog()
{
    // The pointer clears itself when the closed dialog is deleted, which allows the next click to
    // open another.
    if (m_dialog) return;
    auto* dialog = new QColorDialog(m_color, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QColorDialog::ShowAlphaChannel, false);
    m_dialog = dialog;
    // One choice, one step: only the accepted colour counts.
    connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& color) {
        if (!color.isValid()) return;
        setColor(color);
        emit colorChosen(color);
    });
    dialog->open();
}

QColorDialog* ColorWell::dialog() const
{
    return m_dialog;
}

void ColorWell::deactivate()
{
    if (m_dialog) m_dialog->reject();
}

void ColorWell::paintEvent(QPaintEvent* event)
{
    QToolButton::paintEvent(event);
    QPainter painter(this);
    const QRect swatch = rect().adjusted(5, 5, -5, -5);
    painter.fillRect(swatch,
                     isEnabled() ? m_color : palette().color(QPalette::Disabled, QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    // The outline is drawn one pixel past the rectangle's size, hence the reduction.
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
}
