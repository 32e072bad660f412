/*
 * Loads each template in the source tree's resources twice, with its options on and off, generates
 * its files into a fresh folder and runs the external tidy program on each page. The rows come
 * from the folder listing, so a new template is tested without a change here.
 */
#include "support/TestSupport.h"
#include "webpages/WebTemplate.h"

#include <QtTest>

// The templates we ship load, and every page they make is valid HTML as HTML
// Tidy reads it, with the options both on and off.
class ShippedTemplatesTest : public QObject
{
    Q_OBJECT

private slots:
    void pages_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("optionsOn");
        for (const QString& file : QDir(PICTAVO_SOURCE_DIR "/resources/Templates")
                                       .entryList({"*.ptvoTemplate"}, QDir::Files, QDir::Name)) {
            TemplatePtr t =
                WebTemplate::fromFile(PICTAVO_SOURCE_DIR "/resources/Templates/" + file);
            // A template that fails to load still gets its rows, with an empty name; pages() then
            // loads it again and fails with the reason.
            const QString name = t ? t->name() : QString();
            for (bool on : {true, false})
                QTest::addRow("%s, options %s", qPrintable(file), on ? "on" : "off")
                    << file << name << on;
        }
    }

    void pages()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(bool, optionsOn);
        QString why;
        TemplatePtr t =
            WebTemplate::fromFile(PICTAVO_SOURCE_DIR "/resources/Templates/" + file, &why);
        QVERIFY2(t, qPrintable(why));
        QCOMPARE(t->name(), name);
        QVERIFY(!t->description().isEmpty());
        // Options, picture name and picture size are set before the files are generated, since
        // they shape the HTML that is written.
        for (const auto& page : t->pages())
            for (const auto& option : page->optionSegments())
                option->setEnabled(optionsOn);
        t->assignImageFileNames({"camfile.jpg"});
        t->assignImageFileSize(QSizeF(640, 480));
        const QString folder = TestSupport::makeDir("pages");
        const QStringList written = t->generateFilesAtPath(folder, false);
        // One file per page and one per template image; the camera picture is only referred to by
        // name and adds none.
        QCOMPARE(written.size(), t->pageCount() + int(t->images().size()));
        for (const auto& image : t->images())
            QVERIFY2(!image->imageData().isEmpty(), qPrintable(image->name()));

        for (const auto& page : t->pages()) {
            QProcess tidy;
            tidy.start("tidy", {"-q", "-e", "--gnu-emacs", "yes", folder + "/" + page->filename()});
            QVERIFY2(tidy.waitForFinished(60000),
                     "tidy did not run (scripts/bootstrap installs it)");
            const QString report = QString::fromUtf8(tidy.readAllStandardError());
            // Tidy exits with 1 for warnings and 2 for errors, so a mere warning fails the page
            // too.
            QVERIFY2(tidy.exitCode() == 0 && report.isEmpty(), qPrintable(report));
        }
    }
};

QTEST_GUILESS_MAIN(ShippedTemplatesTest)
#include "tst_ShippedTemplates.moc"
