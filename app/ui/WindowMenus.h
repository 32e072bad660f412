#pragma once
// The program's own items in every document window's menus: Check for
// Updates and About in the Help menu, Preferences in the Edit menu.

#include <QObject>
#include <functional>

class QMainWindow;

class WindowMenus : public QObject
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void()> checkForUpdates;
        std::function<void()> about;
        std::function<void()> preferences;
    };
    explicit WindowMenus(Actions actions, QObject* parent = nullptr);

    // Adds the items to the window's menus once.
    void decorate(QMainWindow& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Actions m_actions;
};
