/*
 * Chooses the editor widget by the deliverer's run-time type. The editor keeps working on the
 * deliverer passed in, and a type matching neither cast gets nullptr, which callers must expect.
 */
#include "delivery/ui/DelivererEditors.h"

#include "delivery/LocalFileDeliverer.h"
#include "delivery/QRMFTPDeliverer.h"
#include "delivery/ui/LocalFileDelivererEditor.h"
#include "delivery/ui/QRMFTPDelivererEditor.h"

namespace DelivererEditors {

QWidget* createPanelView(HXDeliverer& deliverer, QWidget* parent)
{
    if (auto* local = dynamic_cast<LocalFileDeliverer*>(&deliverer))
        return new LocalFileDelivererEditor(*local, parent);
    if (auto* ftp = dynamic_cast<QRMFTPDeliverer*>(&deliverer))
        return new QRMFTPDelivererEditor(*ftp, parent);
    return nullptr;
}

} // namespace DelivererEditors
