#pragma once
// The editor of a deliverer, made when its panel is first asked for.

class HXDeliverer;
class QWidget;

namespace DelivererEditors {

// A new editor for `deliverer`, or none for a deliverer without one.
QWidget* createPanelView(HXDeliverer& deliverer, QWidget* parent = nullptr);

} // namespace DelivererEditors
