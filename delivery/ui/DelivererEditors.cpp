#include "delivery/ui/DelivererEditors.h"

#include "delivery/LocalFileDeliverer.h"
#include "delivery/ui/LocalFileDelivererEditor.h"

namespace DelivererEditors {

QWidget* createPanelView(HXDeliverer& deliverer, QWidget* parent)
{
    if (auto* local = dynamic_cast<LocalFileDeliverer*>(&deliverer))
        return new LocalFileDelivererEditor(*local, parent);
    return nullptr;
}

} // namespace DelivererEditors
