// The document window with the real stage panels: on every tab, at the
// default size and at the smallest size the window allows, with the options
// drawer open and closed, every widget shown gets at least its minimum size and
// lies inside the window. A clipped panel fails here.

#include "app/ui/PictavoApplication.h"
#include "pipeline/CamDocument.h"
#include "pipeline/ui/CamWindowController.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QDockWidget>
#include <QLabel>
#include <QLayout>
#include <QtTest>

namespace {

bool inLayout(const QLayout* layout, const QWidget* widget)
{
    for (int i = 0; layout && i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget || inLayout(item->layout(), widget)) return true;
    }
    return false;
}

// Laid out by its parent's layout; widgets placed by hand (a canvas's text
// editor, a dock's title buttons) keep the sizes their owner gives them.
bool laidOut(const QWidget* widget)
{
    const QWidget* parent = widget->parentWidget();
    return parent && inLayout(parent->layout(), widget);
}

// Widgets shown but squeezed below their minimum, or reaching out of the window.
QStringList clipped(QWidget* window)
{
    QStringList found;
    const QRect inside = window->rect();
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Qt's own parts ("qt_" names, a dock's title buttons) are sized by Qt.
        if (!w->isVisibleTo(window) || w->isWindow() || !laidOut(w) ||
            w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QSizePolicy policy = w->sizePolicy();
        const QSize minimum = w->minimumSizeHint();
        const QRect area(w->mapTo(window, QPoint(0, 0)), w->size());
        const QString name =
            QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName() +
            (qobject_cast<QLabel*>(w)            ? u' ' + qobject_cast<QLabel*>(w)->text()
             : qobject_cast<QAbstractButton*>(w) ? u' ' + qobject_cast<QAbstractButton*>(w)->text()
                                                 : QString());
        if (policy.horizontalPolicy() != QSizePolicy::Ignored && minimum.width() > 0 &&
            w->width() < minimum.width())
            found << QStringLiteral("%1: width %2 < %3")
                         .arg(name)
                         .arg(w->width())
                         .arg(minimum.width());
        if (policy.verticalPolicy() != QSizePolicy::Ignored && minimum.height() > 0 &&
            w->height() < minimum.height())
            found << QStringLiteral("%1: height %2 < %3")
                         .arg(name)
                         .arg(w->height())
                         .arg(minimum.height());
        if (!inside.contains(area) && area.isValid())
            found << QStringLiteral("%1: outside the window").arg(name);
    }
    return found;
}

} // namespace

class DocumentWindowFitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        PictavoApplication::installDocumentHooks();
        DocumentController::shared().setLastDocumentClosedHandler({});
    }

    void everyTabFits_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("drawer");
        for (int tab = 0; tab < 7; ++tab)
            for (bool drawer : {false, true})
                QTest::addRow("tab %d, drawer %s", tab, drawer ? "open" : "closed")
                    << tab << drawer;
    }

    void everyTabFits()
    {
        QFETCH(int, tab);
        QFETCH(bool, drawer);
        Preferences::shared().setPreferencesBOOL(drawer, prefDocumentDrawerOpen);
        auto document =
            std::dynamic_pointer_cast<CamDocument>(DocumentController::shared().newDocument());
        QVERIFY(document);
        auto* window = dynamic_cast<CamWindowController*>(document->mainController());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(!window->openTimerActive());
        QCOMPARE(window->optionsDrawer()->isVisible(), drawer);
        window->setTabByLabel(window->viewSwitcher()->titles()[tab]);
        QCOMPARE(window->curSelectedTabIndex(), tab);

        QTRY_VERIFY2(clipped(window).isEmpty(), qPrintable(clipped(window).join(u'\n')));
        // The smallest the window may become.
        window->resize(window->minimumSize());
        QTRY_VERIFY2(clipped(window).isEmpty(), qPrintable(clipped(window).join(u'\n')));
    }

    void cleanup() { DocumentController::shared().closeAllDocuments(); }
};

QTEST_MAIN(DocumentWindowFitTest)
#include "tst_DocumentWindowFit.moc"
