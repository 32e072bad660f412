/*
 * Lays out an information icon beside the deliverer's own "not available" message, read once
 * during construction, so the deliverer is not kept.
 */
#include "delivery/ui/UnavailableDelivererEditor.h"

#include "delivery/SFTPDeliverer.h"
#include "pipeline/ui/EditorRegistry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

UnavailableDelivererEditor::UnavailableDelivererEditor(SFTPDeliverer& deliverer, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("unavailableDelivererEditor"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    // The style supplies the icon size, so the panel matches the platform's message boxes.
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);
    auto* message = new QLabel(deliverer.messageForError(SFTPDeliverer::NotAvailableError), this);
    message->setObjectName(QStringLiteral("unavailableMessage"));
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    // The stretch factor gives the message all the spare width, which its word wrap then fills.
    row->addWidget(message, 1);
    layout->addLayout(row);
    // Takes up the remaining height and keeps the row at the top.
    layout->addStretch();
}

PICTAVO_REGISTER_EDITOR(SFTPDeliverer, UnavailableDelivererEditor);
