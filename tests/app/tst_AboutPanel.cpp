// The About panel's rolling credits and the panel's timer.

#include "app/ui/SplashPanelController.h"
#include "platform/ui/NVRollingView.h"
#include "support/TestSupport.h"

#include <QtTest>

class AboutPanelTest : public QObject
{
    Q_OBJECT

private slots:
    // The credits start just below the view, rise a point a roll, leave at the
    // top, are followed by one empty view height, and start again at the bottom.
    void creditsRollThroughTheirCycle_data()
    {
        QTest::addColumn<QString>("html");
        QTest::newRow("long credits") << QString("<p>a</p>").repeated(40);
        QTest::newRow("shorter than the view") << QString("<p>a</p>");
        QTest::newRow("no credits: the fallback lines") << QString();
    }

    void creditsRollThroughTheirCycle()
    {
        QFETCH(QString, html);
        NVRollingView view(QSize(200, 100), html);
        const int full = view.fullTextRect().height();
        const int textHeight = full - view.height();
        QVERIFY(textHeight > 0);
        QCOMPARE(view.fullTextImage().size(), view.fullTextRect().size());
        QCOMPARE(view.displayRect().top(), view.height());
        view.roll();
        QCOMPARE(view.displayRect().top(), view.height() - 1);
        // Until the text has left at the top the image is not moved back.
        for (int i = 1; i <= view.height() + textHeight; ++i)
            view.roll();
        QCOMPARE(view.displayRect().top(), -textHeight - 1 + full);
        QCOMPARE(view.displayRect().top(), view.height() - 1);
        view.reset();
        QCOMPARE(view.displayRect().top(), view.height());
    }

    // Showing twice keeps one timer and restarts the credits; hiding stops the
    // timer and the next showing starts it again.
    void oneTimerWhileShown()
    {
        SplashPanelController controller;
        controller.showPanel();
        QVERIFY(controller.rollingTimer().isActive());
        QVERIFY(controller.panel()->isVisible());
        const int start = controller.creditsView()->displayRect().top();
        QTRY_VERIFY(controller.creditsView()->displayRect().top() < start);
        controller.showPanel();
        QCOMPARE(controller.creditsView()->displayRect().top(), start);
        QVERIFY(controller.rollingTimer().isActive());
        controller.dismissSplashPanel();
        QVERIFY(!controller.rollingTimer().isActive());
        QVERIFY(!controller.panel()->isVisible());
        controller.showPanel();
        QVERIFY(controller.rollingTimer().isActive());
    }
};

QTEST_MAIN(AboutPanelTest)
#include "tst_AboutPanel.moc"
