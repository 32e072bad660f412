#pragma once
// The panel of a destination that cannot deliver yet: it says so, instead of
// an empty panel. Shown for the SFTP deliverer until its own editor exists
// (that editor's registration replaces this file's).

#include <QWidget>

class SFTPDeliverer;

class UnavailableDelivererEditor : public QWidget
{
    Q_OBJECT
public:
    UnavailableDelivererEditor(SFTPDeliverer& deliverer, QWidget* parent = nullptr);
};
