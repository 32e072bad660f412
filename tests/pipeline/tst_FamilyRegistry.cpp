// The registries through which the pipeline makes the classes of the families:
// the default element lists of new stages and the editors of the panels.

#include "delivery/LocalFileDeliverer.h"
#include "pipeline/FamilyRegistry.h"
#include "pipeline/HXDeliverer.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/ui/EditorRegistry.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QtTest>

namespace {

class NamedDeliverer : public HXDeliverer
{
public:
    explicit NamedDeliverer(QString name) : m_name(std::move(name)) {}
    QString displayName() const override { return m_name; }
    std::shared_ptr<HXDeliverer> copy() const override
    {
        return std::make_shared<NamedDeliverer>(m_name);
    }

private:
    QString m_name;
};

// A deliverer class without an editor of its own.
class DerivedLocalDeliverer : public LocalFileDeliverer
{
    Q_OBJECT
};

QStringList names(const DelivererList& list)
{
    QStringList out;
    for (const auto& d : list)
        out << d->displayName();
    return out;
}

} // namespace

class FamilyRegistryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::resetPreferences(); }

    // What documents rely on: the camera importer first, then the image file or
    // URL, and FTP, SFTP, local folder in that order (the stored current index of
    // older documents).
    void defaultListsOfNewStages()
    {
        HXSourceStage source;
        QStringList importers;
        for (const auto& i : source.importers())
            importers << QString::fromLatin1(i->metaObject()->className());
        QCOMPARE(importers, (QStringList{"HXVideoDigitizerImporter", "HXImageFileImporter"}));
        HXDestinationStage destination;
        QStringList classes;
        for (const auto& d : destination.deliverers())
            classes << QString::fromLatin1(d->metaObject()->className());
        QCOMPARE(classes, (QStringList{"QRMFTPDeliverer", "SFTPDeliverer", "LocalFileDeliverer"}));
        for (const auto& d : destination.deliverers())
            QCOMPARE(d->container(), &destination);
    }

    // Ranks order the list; one rank keeps the order of registration; a class
    // registered again replaces its first registration; a factory that makes
    // nothing adds nothing.
    void ranksAndReplacement()
    {
        auto make = [](const char* name) {
            return [name] { return std::make_shared<NamedDeliverer>(QString::fromLatin1(name)); };
        };
        FamilyRegistry::registerDeliverer(1000, "Late", make("late"));
        FamilyRegistry::registerDeliverer(-1000, "Early", make("early"));
        FamilyRegistry::registerDeliverer(1000, "LateToo", make("late too"));
        FamilyRegistry::registerDeliverer(-1000, "Nothing", [] { return nullptr; });
        FamilyRegistry::registerDeliverer(-2000, "Early", make("earliest"));

        const QStringList made = names(FamilyRegistry::makeDeliverers());
        QCOMPARE(made.first(), QStringLiteral("earliest"));
        QCOMPARE(made.mid(made.size() - 2), (QStringList{"late", "late too"}));
        QVERIFY(!made.contains("early"));
        QCOMPARE(made.size(), 3 + 3); // the three real deliverers between them
        QVERIFY(!FamilyRegistry::makeStage("NoSuchStage"));
        QVERIFY(FamilyRegistry::makeStage("HXOverlayStage"));
    }

    // A class without its own editor takes its nearest base class's; a deliverer
    // without any has none, an importer or composer an empty widget.
    void editorsByClass()
    {
        QWidget parent;
        LocalFileDeliverer local;
        DerivedLocalDeliverer derived;
        NamedDeliverer plain("plain");
        QWidget* own = DelivererEditors::createPanelView(local, &parent);
        QWidget* inherited = DelivererEditors::createPanelView(derived, &parent);
        QVERIFY(own && inherited);
        QCOMPARE(inherited->metaObject(), own->metaObject());
        QVERIFY(!DelivererEditors::createPanelView(plain, &parent));
    }
};

QTEST_MAIN(FamilyRegistryTest)
#include "tst_FamilyRegistry.moc"
