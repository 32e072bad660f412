/*
 * Drives four reusable Qt widgets through their public calls and synthetic events: a tab switch, a
 * setup sheet, a centring scroll container and a drag receiver. Small recording delegates play the
 * owner: the widgets call them back, and the tests then read their counters and fields. A slot
 * whose name ends in _data fills a Qt Test table, and the slot with the same name minus that
 * ending runs once per row. The widgets need the QApplication that QTEST_MAIN creates.
 */
#include "platform/ui/CenteredContainerView.h"
#include "platform/ui/GenericDragReceiverView.h"
#include "platform/ui/GenericSetupSheet.h"
#include "platform/ui/NVViewSwitch.h"
#include "support/TestSupport.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollArea>
#include <QtTest>

namespace {

struct CountingDelegate : ViewSwitchDelegate
{
    // A count, not a flag, so a repeated or needless message shows up as a wrong total.
    int changes = 0;
    void viewSwitchSelectionChanged(NVViewSwitch*) override { ++changes; }
};

struct SheetDelegate : GenericSetupSheetDelegate
{
    int padding = 0;
    // Starts at -1, which is neither Cancel's 0 nor OK's 1, so a callback that did not come cannot
    // pass for either button.
    int result = -1;
    void setupSheetComplete(int code) override { result = code; }
    int genericSheetPadding() override { return padding; }
};

struct DropTarget : GenericDragTarget
{
    // Set by the test before it sends events; it is the answer the receiver gets when it asks
    // about a drag.
    bool accept = true;
    int drops = 0;
    QPointF point;
    bool canHandleDrag(const QMimeData*) override { return accept; }
    void handleDrag(const QMimeData*, const QPointF& at, QWidget*) override
    {
        ++drops;
        point = at;
    }
};

} // namespace

class ReusableViewsTest : public QObject
{
    Q_OBJECT

private slots:
    void switchWidths()
    {
        NVViewSwitch tabs;
        const QStringList titles{"Source",   "Overlay",     "Format", "Web Page",
                                 "Schedule", "Destination", "Monitor"};
        int sum = 0;
        for (const QString& title : titles) {
            tabs.addCell(title);
            // A new cell goes to the end, so the one just added has index cellCount() - 1.
            QVERIFY(tabs.cellWidth(tabs.cellCount() - 1) >= NVViewSwitch::MinimumCellWidth);
            sum += tabs.cellWidth(tabs.cellCount() - 1);
        }
        // The 6 is one less than the seven titles, so adding or removing a title in the list means
        // changing this number too.
        QCOMPARE(tabs.width(), sum + 6);
        // Adding cells selects none of them; -1 stands for no selection.
        QCOMPARE(tabs.value(), -1);
        // A short title's measured width plus 8 is below the minimum.
        QFont font;
        font.setPointSize(NVViewSwitch::FontPointSize);
        QVERIFY(QFontMetricsF(font).horizontalAdvance("i") + 8 < 26);
        QCOMPARE(NVViewSwitch::widthForCell("i", QImage()), 26);
        // The cast drops the fraction: a measured 61.7 plus 8 is 69.7 and becomes 69, so a cell
        // width rounded up would fail.
        QCOMPARE(NVViewSwitch::widthForCell("Destination", QImage()),
                 int(QFontMetricsF(font).horizontalAdvance("Destination") + 8));
    }

    void switchSelection()
    {
        NVViewSwitch tabs;
        CountingDelegate delegate;
        tabs.setDelegate(&delegate);
        for (const char* title : {"Source", "Overlay", "Format"})
            tabs.addCell(title);
        // Filling the switch sends no message, so the counts below start from zero.
        QCOMPARE(delegate.changes, 0);
        // Titles match without regard to case, and a selection made from code tells the delegate
        // just as a click does.
        tabs.selectWithTitle("oVERLAY");
        QCOMPARE(tabs.value(), 1);
        QCOMPARE(delegate.changes, 1);
        // An unknown title leaves the current selection in place instead of clearing it.
        tabs.selectWithTitle("none");
        QCOMPARE(tabs.value(), 1);
        // The selected cell again: no message.
        QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.cellRect(1).center());
        QCOMPARE(delegate.changes, 1);
        // Pressed in one cell, released outside it: nothing.
        QTest::mousePress(&tabs, Qt::LeftButton, {}, tabs.cellRect(2).center());
        // Built by hand with the left button held, so the switch sees a drag from cell 2 to cell 0
        // and not a plain hover. sendEvent delivers it before returning, which keeps it ahead of
        // the release.
        QMouseEvent move(QEvent::MouseMove, QPointF(tabs.cellRect(0).center()), QPointF(),
                         Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(&tabs, &move);
        QTest::mouseRelease(&tabs, Qt::LeftButton, {}, tabs.cellRect(0).center());
        QCOMPARE(tabs.value(), 1);
        QCOMPARE(delegate.changes, 1);
        // The counterpart of the case above: press and release in the same unselected cell do
        // select it, with one message.
        QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.cellRect(2).center());
        QCOMPARE(tabs.value(), 2);
        QCOMPARE(delegate.changes, 2);
    }

    void sheetGrowsByTheViewAndItsPadding()
    {
        QWidget parent;
        parent.show();
        SheetDelegate delegate;
        delegate.padding = 10;
        auto* view = new QWidget;
        GenericSetupSheet probe(&parent);
        const QSize container = probe.viewContainer()->minimumSize();
        // Wider than the container's minimum by 40 and no taller, so the sheet has to grow in
        // width to hold it.
        view->resize(container.width() + 40, container.height());
        // Must be read before runSheet, which is what the growth is measured across.
        const int before = probe.width();
        probe.setContainedView(view);
        probe.setDelegate(&delegate);
        probe.runSheet();
        // The view's extra 40 plus the padding of 10 on both the left and the right side: 40 + 2 *
        // 10 = 60.
        QCOMPARE(probe.width(), before + 60);
        QCOMPARE(view->pos(), QPoint(10, 10));
        probe.doCancelButton();
        QCOMPARE(delegate.result, 0);
    }

    void okCommitsTheFieldAndCancelDoesNot_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void okCommitsTheFieldAndCancelDoesNot()
    {
        QFETCH(bool, ok);
        QWidget parent;
        parent.show();
        SheetDelegate delegate;
        QString committed = "old";
        auto* field = new QLineEdit;
        // QLineEdit emits editingFinished on Return or on losing focus, not while typing, so
        // "committed" keeps "old" until something ends the edit.
        connect(field, &QLineEdit::editingFinished, this, [&] { committed = field->text(); });
        // QPointer turns null when the sheet is destroyed, which is how the end of the test can
        // wait for that.
        QPointer<GenericSetupSheet> sheet =
            GenericSetupSheet::runGenericSheetOnWindow(&parent, field, &delegate);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        sheet->activateWindow();
        field->setFocus();
        // Focus arrives through the event loop, hence the polling. Without real focus the field
        // would have none to lose, and the OK row could not show a commit.
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, "typed");
        if (ok)
            sheet->doOKButton();
        else
            sheet->doCancelButton();
        QCOMPARE(delegate.result, ok ? 1 : 0);
        QCOMPARE(committed, ok ? QString("typed") : QString("old"));
        // The sheet lets itself go.
        QTRY_VERIFY(!sheet);
    }

    void centredContainerScrollsOnlyWhereTheViewDoesNotFit_data()
    {
        QTest::addColumn<QSize>("viewSize");
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        // Sizes are judged against the 400 by 300 area set below: 100 by 80 fits both ways, a
        // width of 600 exceeds 400, and a height of 500 exceeds 300.
        QTest::newRow("smaller") << QSize(100, 80) << false << false;
        QTest::newRow("wider") << QSize(600, 80) << true << false;
        QTest::newRow("taller") << QSize(100, 500) << false << true;
    }

    void centredContainerScrollsOnlyWhereTheViewDoesNotFit()
    {
        QFETCH(QSize, viewSize);
        auto* container = new CenteredContainerView;
        QScrollArea* area = CenteredContainerView::makeScrollArea(container);
        area->resize(400, 300);
        area->show();
        auto* view = new QWidget;
        view->resize(viewSize);
        container->setContainedView(view);
        // Checks the policy the container sets on the area, not whether a bar is on the screen.
        // QTEST compares the result with the named column of the current row.
        QTEST(area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, "horizontal");
        QTEST(area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, "vertical");
        // The container may not be smaller than the view in either direction, or part of the view
        // would lie outside it.
        QVERIFY(container->width() >= viewSize.width() && container->height() >= viewSize.height());
        // Centred in the container, on whole points.
        QCOMPARE(view->geometry().center().x(), QRect(QPoint(), container->size()).center().x());
        delete area;
    }

    void dragReceiverAsksItsTarget_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("declined") << false;
    }

    void dragReceiverAsksItsTarget()
    {
        QFETCH(bool, accept);
        GenericDragReceiverView view;
        view.resize(100, 100);
        DropTarget target;
        target.accept = accept;
        view.setupForDragTypes({"text/uri-list"}, &target);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile("/tmp/a.png")});
        QDragEnterEvent enter(QPoint(20, 30), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&view, &enter);
        QCOMPARE(enter.isAccepted(), accept);
        // The highlight follows the target's answer, so a declined drag leaves the view unmarked.
        QCOMPARE(view.dragHilightState(), accept);
        // Sent in the declined row as well: the receiver must then keep the drop from its target,
        // which the count of 0 below shows.
        QDropEvent drop(QPointF(20, 30), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&view, &drop);
        QVERIFY(!view.dragHilightState());
        QCOMPARE(target.drops, accept ? 1 : 0);
        // The target gets the drop position unchanged, in the receiver's own coordinates.
        if (accept) QCOMPARE(target.point, QPointF(20, 30));
    }
};

QTEST_MAIN(ReusableViewsTest)
#include "tst_ReusableViews.moc"
