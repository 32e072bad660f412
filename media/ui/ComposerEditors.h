#pragma once
// The editor of a composer, shown inside the format stage's panel.

class HXComposer;
class QWidget;

// A new editor for the composer; an empty widget for a composer without one.
QWidget* CreateComposerEditor(HXComposer& composer, QWidget* parent);
