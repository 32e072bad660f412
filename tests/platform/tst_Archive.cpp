/*
 * Checks the archive format from both ends: objects and values are written and read back, and CBOR
 * made by hand, good and bad, is given to the reader. The test classes stack their data in levels,
 * one dictionary for each class, and decoding must take the levels in the order in which they were
 * written. A DictReader hands out typed values and records trouble in the ArchiveReader it shares
 * with nested reads, so a test looks there after reading. The helpers build encoded objects
 * directly, which allows shapes the writer would not produce. Class registration in initTestCase
 * has to come before the first object is decoded.
 */
#include "platform/Archive.h"
#include "support/TestSupport.h"

#include <QtEndian>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

namespace {

// Two class levels: the base writes its label, the node its value and children.
class TestBase : public Archivable
{
public:
    // Written when it holds text; a missing key reads back as an empty string, so an empty label
    // survives the trip without being stored.
    QString label;
    // Adds level 0. The dictionary is appended even when it is empty, because the levels are found
    // by position and the derived class expects its own at level 1.
    void encodeLevels(QCborArray& levels) const override
    {
        QCborMap base;
        if (!label.isEmpty()) base.insert(QStringLiteral("label"), label);
        levels.append(base);
    }
    // Takes the next level, so a derived class must call this before it asks for its own. The
    // answer is false once the shared reader holds an error, wherever that error arose.
    bool decodeBase(ArchiveDecoder& decoder)
    {
        const DictReader dict = decoder.nextLevel();
        label = dict.string(QStringLiteral("label")).value_or(QString());
        return !decoder.reader().failed();
    }
};

// A tree node with a single child and a list of children, kept apart because they are read by
// different calls: object for one, objectList for the other.
class TestNode : public TestBase
{
public:
    qint64 value = 0;
    std::shared_ptr<TestNode> child;
    std::vector<std::shared_ptr<TestNode>> children;

    // Must be the name given to registerClass in initTestCase, and the helper node() writes the
    // same text.
    QString archiveClassName() const override { return QStringLiteral("TestNode"); }
    // The base goes first so that its dictionary lands at level 0, where decodeBase looks for it.
    void encodeLevels(QCborArray& levels) const override
    {
        TestBase::encodeLevels(levels);
        QCborMap own{{QStringLiteral("value"), value}};
        // An absent child leaves no key behind, and the reader answers a missing key with null and
        // no error.
        if (child) own.insert(QStringLiteral("child"), Archive::encodeObject(*child));
        if (!children.empty())
            own.insert(QStringLiteral("children"), Archive::encodeObjectList(children));
        levels.append(own);
    }
    // Mirrors encodeLevels: base level, then own level. Missing keys fall back to defaults, while
    // a value of the wrong type marks the reader as failed, and the node is then given up as a
    // whole.
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder)
    {
        auto node = std::make_shared<TestNode>();
        if (!node->decodeBase(decoder)) return nullptr;
        const DictReader dict = decoder.nextLevel();
        node->value = dict.integer(QStringLiteral("value")).value_or(0);
        // Nested nodes come back through this same function by way of the registered class name,
        // so a chain of children is read recursively.
        node->child = dict.object<TestNode>(QStringLiteral("child"));
        if (auto list = dict.objectList<TestNode>(QStringLiteral("children")))
            node->children = *list;
        // Asked after the last read, so one check covers the value, the child and the list
        // together.
        if (decoder.reader().failed()) return nullptr;
        return node;
    }
};

// Registered, but never what a node slot expects.
class TestOther : public Archivable
{
public:
    QString archiveClassName() const override { return QStringLiteral("TestOther"); }
    // One empty level, matched by the single nextLevel call in the decoder registered for this
    // class.
    void encodeLevels(QCborArray& levels) const override { levels.append(QCborMap()); }
};

// Builds the encoded form by hand: tag 27 around an array holding the class name and then the
// levels in order. Nothing is checked, so a test can leave levels out or name a class that is not
// registered.
QCborValue object(const QString& className, const QCborArray& levels)
{
    QCborArray body{className};
    for (const auto& l : levels)
        body.append(l);
    return QCborValue(QCborTag(27), body);
}

// A TestNode with an empty base level. The extra entries join the node's own level beside the
// value, and an extra "value" would replace the number.
QCborValue node(qint64 value, const QCborMap& extra = {})
{
    QCborMap own{{QStringLiteral("value"), value}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        own.insert(it.key(), it.value());
    return object(QStringLiteral("TestNode"), {QCborMap(), own});
}

// Builds from the inside out: for a depth of 3 it starts with node 3, wraps it in node 2 and then
// in node 1. The result holds as many nodes as the depth, counting the outermost.
QCborValue chain(int depth)
{
    QCborValue v = node(depth);
    for (int i = depth - 1; i >= 1; --i)
        v = node(i, {{QStringLiteral("child"), v}});
    return v;
}

// Counts the node itself and follows child links alone; a null start gives 0.
int chainLength(const std::shared_ptr<TestNode>& n)
{
    int length = 0;
    for (auto p = n; p; p = p->child)
        ++length;
    return length;
}

// A file that cannot be opened reads as empty, which cannot equal an encoded root, so the
// comparisons below fail rather than pass by accident.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class ArchiveTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Archive::registerClass(QStringLiteral("TestNode"), TestNode::decode);
        Archive::registerClass(QStringLiteral("TestOther"),
                               [](ArchiveDecoder& d) -> std::shared_ptr<Archivable> {
                                   // The level is taken although it holds nothing of use, in step
                                   // with the one level that TestOther writes.
                                   d.nextLevel();
                                   return std::make_shared<TestOther>();
                               });
    }

    // Sends one value of each kind through a file and back, with the extremes of the integer
    // range, text beyond ASCII, an empty string and a tree of objects.
    void roundTripOfEveryValueType()
    {
        TestNode tree;
        tree.label = QStringLiteral("root");
        tree.value = -7;
        tree.child = std::make_shared<TestNode>();
        tree.child->value = 1;
        tree.child->child = std::make_shared<TestNode>();
        tree.child->child->value = 2;
        for (int i = 0; i < 3; ++i) {
            tree.children.push_back(std::make_shared<TestNode>());
            tree.children.back()->value = 10 + i;
        }

        // Milliseconds and a zone one hour ahead of UTC are both set, so losing either would
        // change the moment that is compared.
        const QDateTime date(QDate(2005, 3, 1), QTime(14, 5, 0, 123), QTimeZone(3600));
        // The length is given because of the zero byte in the middle. The last byte, ff, cannot
        // occur in UTF-8, so this content cannot pass as text.
        const QByteArray bytes("a\0b\xff", 4);
        QCborMap root;
        root.insert(QStringLiteral("int"), std::numeric_limits<qint64>::min());
        root.insert(QStringLiteral("big"), std::numeric_limits<qint64>::max());
        root.insert(QStringLiteral("double"), 0.1);
        root.insert(QStringLiteral("float"), double(128.0f));
        root.insert(QStringLiteral("bool"), false);
        root.insert(QStringLiteral("text"), QStringLiteral("Grüße, 東京 🎥"));
        root.insert(QStringLiteral("empty"), QString());
        root.insert(QStringLiteral("bytes"), bytes);
        root.insert(QStringLiteral("date"), Archive::encodeDate(date));
        root.insert(QStringLiteral("list"), QCborArray{1, QStringLiteral("two"), 3.5});
        root.insert(QStringLiteral("dict"),
                    QCborMap{{QStringLiteral("inner"), QCborMap{{QStringLiteral("x"), 1}}}});
        root.insert(QStringLiteral("object"), Archive::encodeObject(tree));

        const QString path = TestSupport::makeDir("archive") + "/round.pictavo";
        QString error;
        QVERIFY2(Archive::writeFile(path, root, &error), qPrintable(error));
        const auto read = Archive::readFile(path, &error);
        QVERIFY2(read, qPrintable(error));
        QVERIFY(read->isMap());

        // Gathers errors from the reads below, nested objects included; the check at the end of
        // the test therefore covers them together.
        ArchiveReader reader;
        const DictReader dict(read->toMap(), reader, QStringLiteral("root"));
        QCOMPARE(dict.integer("int"), std::optional<qint64>(std::numeric_limits<qint64>::min()));
        QCOMPARE(dict.integer("big"), std::optional<qint64>(std::numeric_limits<qint64>::max()));
        QCOMPARE(dict.number("double"), std::optional<double>(0.1));
        QCOMPARE(dict.number("float"), std::optional<double>(128.0));
        // An integer may also be read as a number. The smallest one is a power of two, minus 2 to
        // the 63rd, so the conversion to double loses nothing.
        QCOMPARE(dict.number("int"),
                 std::optional<double>(double(std::numeric_limits<qint64>::min())));
        QCOMPARE(dict.boolean("bool"), std::optional<bool>(false));
        QCOMPARE(dict.string("text"), std::optional<QString>(QStringLiteral("Grüße, 東京 🎥")));
        QCOMPARE(dict.string("empty"), std::optional<QString>(QString()));
        QCOMPARE(dict.bytes("bytes"), std::optional<QByteArray>(bytes));
        QCOMPARE(dict.date("date"), std::optional<QDateTime>(date));
        QCOMPARE(dict.date("date")->toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
        QCOMPARE(dict.array("list")->size(), 3);
        QCOMPARE(dict.array("list")->at(1).toString(), QStringLiteral("two"));
        QCOMPARE(dict.map("dict")->value("inner").toMap().value("x").toInteger(), 1);

        const auto back = dict.object<TestNode>("object");
        QVERIFY2(back, qPrintable(reader.error()));
        QCOMPARE(back->label, QStringLiteral("root"));
        QCOMPARE(back->value, -7);
        // Root, child and grandchild make 3; the three nodes in the children list are not part of
        // this chain.
        QCOMPARE(chainLength(back), 3);
        QCOMPARE(back->child->child->value, 2);
        QCOMPARE(back->children.size(), size_t(3));
        QCOMPARE(back->children[2]->value, 12);
        QVERIFY(!reader.failed());
    }

    // A list holding no object where one was expected must still read back.
    void objectListWithAHoleReadsBack()
    {
        TestNode parent;
        parent.children = {std::make_shared<TestNode>(), nullptr, std::make_shared<TestNode>()};
        parent.children[2]->value = 3;
        const QByteArray bytes = Archive::encodeRoot(Archive::encodeObject(parent));
        QString error;
        const auto root = Archive::decodeRoot(bytes, &error);
        QVERIFY2(root, qPrintable(error));
        ArchiveReader reader;
        const auto back = reader.readObject<TestNode>(*root, QStringLiteral("root"));
        QVERIFY2(back, qPrintable(reader.error()));
        // Three entries went in and two come back: the hole is dropped, and the node with the
        // value 3 moves from index 2 to index 1.
        QCOMPARE(back->children.size(), size_t(2));
        QCOMPARE(back->children[1]->value, 3);
    }

    // Pairs each accessor with values it must take and values it must refuse. Conversion is
    // narrow: an integer passes as a number, but 1.0 is no integer, true is no integer and 1 is no
    // boolean.
    void dictReaderTypes_data()
    {
        QTest::addColumn<QString>("accessor");
        QTest::addColumn<QCborValue>("stored");
        QTest::addColumn<bool>("accepted");

        const QCborValue text(QStringLiteral("12"));
        QTest::newRow("string of text") << "string" << text << true;
        QTest::newRow("string of integer") << "string" << QCborValue(12) << false;
        QTest::newRow("string of bytes") << "string" << QCborValue(QByteArray("12")) << false;
        QTest::newRow("integer of integer") << "integer" << QCborValue(-3) << true;
        QTest::newRow("integer of double") << "integer" << QCborValue(1.0) << false;
        QTest::newRow("integer of text") << "integer" << text << false;
        QTest::newRow("integer of bool") << "integer" << QCborValue(true) << false;
        QTest::newRow("number of integer") << "number" << QCborValue(4) << true;
        QTest::newRow("number of double") << "number" << QCborValue(2.5) << true;
        QTest::newRow("number of text") << "number" << text << false;
        QTest::newRow("number of null") << "number" << QCborValue(nullptr) << false;
        QTest::newRow("boolean of bool") << "boolean" << QCborValue(true) << true;
        QTest::newRow("boolean of integer") << "boolean" << QCborValue(1) << false;
        QTest::newRow("bytes of bytes") << "bytes" << QCborValue(QByteArray()) << true;
        QTest::newRow("bytes of text") << "bytes" << text << false;
        QTest::newRow("date of date")
            << "date" << QCborValue(QDateTime::currentDateTimeUtc()) << true;
        // The text is a well-formed date, yet without the date tag it stays plain text and is
        // refused.
        QTest::newRow("date of text")
            << "date" << QCborValue(QStringLiteral("2005-03-01T14:05:00Z")) << false;
        QTest::newRow("date of bad date")
            << "date" << QCborValue(QCborKnownTags::DateTimeString, QStringLiteral("yesterday"))
            << false;
        QTest::newRow("date of integer") << "date" << QCborValue(1109685900) << false;
        QTest::newRow("array of array") << "array" << QCborValue(QCborArray{1}) << true;
        QTest::newRow("array of map") << "array" << QCborValue(QCborMap()) << false;
        QTest::newRow("map of map") << "map" << QCborValue(QCborMap()) << true;
        QTest::newRow("map of array") << "map" << QCborValue(QCborArray()) << false;
        QTest::newRow("object of node") << "object" << node(1) << true;
        QTest::newRow("object of map") << "object" << QCborValue(QCborMap()) << false;
        QTest::newRow("object of other class")
            << "object" << object("TestOther", {QCborMap()}) << false;
        QTest::newRow("object list of nodes")
            << "objectList" << QCborValue(QCborArray{node(1), node(2)}) << true;
        QTest::newRow("object list of one node") << "objectList" << node(1) << false;
        // A single wrong item refuses the whole list; the good node before it is not handed out.
        QTest::newRow("object list with text")
            << "objectList" << QCborValue(QCborArray{node(1), text}) << false;
    }
    void dictReaderTypes()
    {
        QFETCH(QString, accessor);
        QFETCH(QCborValue, stored);
        QFETCH(bool, accepted);

        ArchiveReader reader;
        const QCborMap map{{QStringLiteral("key"), stored}};
        // The name given here begins the path in error messages, so a refused read of "key" must
        // report "Thing.key".
        const DictReader dict(map, reader, QStringLiteral("Thing"));
        // Turns the accessor name from the row into the matching typed call and answers whether a
        // value came back. A misspelt name would answer false and so show up in the rows that
        // expect acceptance.
        auto read = [&](const QString& key) -> bool {
            if (accessor == "string") return dict.string(key).has_value();
            if (accessor == "integer") return dict.integer(key).has_value();
            if (accessor == "number") return dict.number(key).has_value();
            if (accessor == "boolean") return dict.boolean(key).has_value();
            if (accessor == "bytes") return dict.bytes(key).has_value();
            if (accessor == "date") return dict.date(key).has_value();
            if (accessor == "array") return dict.array(key).has_value();
            if (accessor == "map") return dict.map(key).has_value();
            if (accessor == "object") return dict.object<TestNode>(key) != nullptr;
            if (accessor == "objectList") return dict.objectList<TestNode>(key).has_value();
            return false;
        };

        // An absent key answers none and is no error.
        QVERIFY(!read("absent"));
        QVERIFY(!reader.failed());

        QCOMPARE(read("key"), accepted);
        // Refusal and error go together: a present value of the wrong type must leave the reader
        // failed, unlike the absent key above.
        QCOMPARE(reader.failed(), !accepted);
        if (!accepted) QVERIFY2(reader.error().startsWith("Thing.key"), qPrintable(reader.error()));
    }

    // Keys are found in dictionaries as they are encoded, with or without a
    // count, keys in pieces, repeated keys, and large values before them.
    void lookupsWhereTheBytesLie_data()
    {
        QTest::addColumn<QByteArray>("map");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QCborValue>("expected"); // undefined: absent

        const auto encoded = [](const QCborMap& m) { return QCborValue(m).toCbor(); };
        QTest::newRow("counted") << encoded({{"a", 1}, {"b", 2}}) << "b" << QCborValue(2);
        // The byte bf opens a map without a count, 61 61 01 and 61 62 02 are "a": 1 and "b": 2,
        // and ff ends it.
        QTest::newRow("until the end mark")
            << QByteArray::fromHex("bf616101616202ff") << "b" << QCborValue(2);
        // The key is text in pieces: 7f opens it, "ke" and "y" follow, and ff closes it. A lookup
        // has to join them before comparing.
        QTest::newRow("key in pieces")
            << QByteArray::fromHex("bf7f626b656179ff05ff") << "key" << QCborValue(5);
        // The map holds "k" twice, with 1 and then 2. The first one wins.
        QTest::newRow("first of two equal keys")
            << QByteArray::fromHex("a2616b01616b02") << "k" << QCborValue(1);
        // The first entry has the integer 1 as its key and the value 2; the second has the text
        // "1" and the value 3. Only the text may match.
        QTest::newRow("an integer key is no text key")
            << QByteArray::fromHex("a20102613103") << "1" << QCborValue(3);
        QTest::newRow("a bytes key is no text key")
            << QByteArray::fromHex("a1416b07") << "k" << QCborValue();
        QTest::newRow("absent") << encoded({{"a", 1}}) << "b" << QCborValue();

        QCborMap many;
        for (int i = 0; i < 5000; ++i)
            many.insert(QStringLiteral("k%1").arg(i), i);
        // The last, the first and a missing key: the search has to work at both ends of the map
        // and stop cleanly when it runs out.
        QTest::newRow("many keys, last") << encoded(many) << "k4999" << QCborValue(4999);
        QTest::newRow("many keys, first") << encoded(many) << "k0" << QCborValue(0);
        QTest::newRow("many keys, absent") << encoded(many) << "k5000" << QCborValue();

        // A value of 100000 items placed before the wanted key, which the lookup has to step over
        // to reach the next entry.
        QCborArray large;
        for (int i = 0; i < 100000; ++i)
            large.append(0);
        QTest::newRow("after a large value")
            << encoded({{"junk", large}, {"k", "v"}}) << "k" << QCborValue("v");
        QTest::newRow("after large values in large values")
            << encoded({{"junk", QCborArray{large, QCborMap{{"x", large}}, large}}, {"k", 9}})
            << "k" << QCborValue(9);
    }
    void lookupsWhereTheBytesLie()
    {
        QFETCH(QByteArray, map);
        QFETCH(QString, key);
        QFETCH(QCborValue, expected);

        // An encoded empty root ends in the single byte of the empty map. Cutting that byte off
        // leaves the frame, and the row's own bytes take its place as the root.
        const QByteArray bytes = Archive::encodeRoot(QCborMap()).chopped(1) + map;
        QString error;
        const auto root = Archive::openRoot(bytes, &error);
        QVERIFY2(root, qPrintable(error));
        ArchiveReader reader;
        const DictReader dict(*root, reader, QStringLiteral("root"));
        // An undefined expectation stands for an absent key: has() must then say no, and raw()
        // must answer undefined, both without an error.
        QCOMPARE(dict.has(key), !expected.isUndefined());
        QCOMPARE(dict.raw(key), expected);
        QVERIFY2(!reader.failed(), qPrintable(reader.error()));
    }

    // Values nobody asks for may be as large as the file; a built value is
    // bounded, and a known key holding more fails the read.
    void onlyAskedForValuesAreBuilt_data()
    {
        QTest::addColumn<QString>("accessor");
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("accepted");

        const int most = int(Archive::MaximumBuiltItems) - 1; // the list itself counts
        // The accessor "none" matches no branch in the test, so the list is merely passed over on
        // the way to "text", and its size does no harm.
        QTest::newRow("unknown key") << "none" << 200000 << true;
        QTest::newRow("list at the bound") << "array" << most << true;
        QTest::newRow("list beyond the bound") << "array" << most + 1 << false;
        QTest::newRow("raw beyond the bound") << "raw" << most + 1 << false;
        // The list is of the wrong type as well as very large, and the read must fail just as it
        // does for other values of a wrong type.
        QTest::newRow("a number, given a large list") << "number" << 200000 << false;
        QTest::newRow("a date, given a large list") << "date" << 200000 << false;
        QTest::newRow("objects, given a large list") << "objectList" << 200000 << false;
    }
    void onlyAskedForValuesAreBuilt()
    {
        QFETCH(QString, accessor);
        QFETCH(int, items);
        QFETCH(bool, accepted);

        // A list of one-byte values: [0, 0, ...]
        QByteArray list = QByteArray::fromHex("9a") + QByteArray(4, '\0');
        // Writes the count over the four zero bytes behind 9a, highest byte first as CBOR
        // requires; 200000 becomes 00 03 0d 40.
        qToBigEndian(quint32(items), list.data() + 1);
        list += QByteArray(items, '\0');
        // The root is a map of two entries, a2, with the list first, so that "text" can be reached
        // only by getting past the list.
        const QByteArray bytes = Archive::encodeRoot(QCborMap()).chopped(1) +
                                 QByteArray::fromHex("a2646c697374") + list +
                                 QByteArray::fromHex("6474657874627878"); // "text": "xx"
        QString error;
        const auto root = Archive::openRoot(bytes, &error);
        QVERIFY2(root, qPrintable(error));
        ArchiveReader reader;
        const DictReader dict(*root, reader, QStringLiteral("root"));
        if (accessor == "array") QCOMPARE(dict.array("list").has_value(), accepted);
        if (accessor == "raw") QCOMPARE(dict.raw("list").isArray(), accepted);
        if (accessor == "number") QVERIFY(!dict.number("list"));
        if (accessor == "date") QVERIFY(!dict.date("list"));
        if (accessor == "objectList") QVERIFY(!dict.objectList<TestNode>("list"));
        // Still readable after a refused list: an error is remembered by the reader but does not
        // stop later reads from finding their values.
        QCOMPARE(dict.string("text"), std::optional<QString>("xx"));
        QCOMPARE(reader.failed(), !accepted);
        if (accessor == "array" && accepted) QCOMPARE(dict.array("list")->size(), items);
    }

    // Lists are read item by item, counted or up to their end mark.
    void objectListsWhereTheBytesLie()
    {
        std::vector<std::shared_ptr<TestNode>> many;
        for (int i = 0; i < 3000; ++i) {
            many.push_back(std::make_shared<TestNode>());
            many.back()->value = i;
        }
        // The edit below relies on the count taking two bytes, which holds for lengths from 256 to
        // 65535. With another size of list the bytes to remove would differ.
        const QByteArray counted = Archive::encodeObjectList(many).toCborValue().toCbor();
        QByteArray open = counted;
        open[0] = char(0x9f); // the count was 3000 in two bytes: 99 0b b8
        open.remove(1, 2);
        // A list opened without a count needs an end mark, which takes over the job of the two
        // count bytes removed above.
        open.append(char(0xff));
        for (const QByteArray& list : {counted, open}) {
            // The list itself is the root here, with no map around it, and is read straight
            // through the reader.
            const QByteArray bytes = Archive::encodeRoot(QCborMap()).chopped(1) + list;
            QString error;
            const auto root = Archive::openRoot(bytes, &error);
            QVERIFY2(root, qPrintable(error));
            ArchiveReader reader;
            const auto back = reader.readObjectList<TestNode>(*root, QStringLiteral("list"));
            QVERIFY2(back, qPrintable(reader.error()));
            QCOMPARE(back->size(), many.size());
            QCOMPARE(back->back()->value, 2999);
        }
    }

    // Each row damages an object in one way and gives a part of the message it must cause, often
    // with the path to the bad spot.
    void malformedObjects_data()
    {
        QTest::addColumn<QCborValue>("value");
        QTest::addColumn<QString>("error");

        QTest::newRow("unknown class") << object("NSTask", {QCborMap()}) << "unknown class NSTask";
        QTest::newRow("no class name")
            << QCborValue(QCborTag(27), QCborArray()) << "without a class name";
        QTest::newRow("class name not text")
            << QCborValue(QCborTag(27), QCborArray{7, QCborMap()}) << "without a class name";
        QTest::newRow("other tag")
            << QCborValue(QCborTag(28), QCborArray{"TestNode"}) << "expected an object";
        // TestNode reads two levels and is given one: the base takes level 0, and the node's own
        // read then finds nothing at level 1.
        QTest::newRow("missing level")
            << object("TestNode", {QCborMap()}) << "TestNode level 1: missing";
        QTest::newRow("level not a dictionary") << object("TestNode", {QCborMap(), QCborArray()})
                                                << "TestNode level 1: expected a dictionary";
        QTest::newRow("wrong type inside")
            << object("TestNode", {QCborMap(), QCborMap{{"value", "7"}}})
            << "value: expected an integer";
        QTest::newRow("unknown class nested")
            << node(1, {{"child", object("Evil", {})}}) << "child: unknown class Evil";
        // The class is registered and decodes well, but the slot asks for a TestNode, so being a
        // known class is not enough.
        QTest::newRow("other class in a slot")
            << node(1, {{"child", object("TestOther", {QCborMap()})}})
            << "unexpected object of class TestOther";
        // The list holds a good node and then an undefined value. The index in the path, counted
        // from 0, points at the second.
        QTest::newRow("null in a list")
            << node(1, {{"children", QCborArray{node(2), QCborValue()}}}) << "children[1]";
        // One node more than the chain that deepestAllowedNesting reads successfully; the two
        // tests together pin the limit from both sides.
        QTest::newRow("too deep") << chain(Archive::MaximumObjectDepth + 1) << "nested too deeply";
    }
    void malformedObjects()
    {
        QFETCH(QCborValue, value);
        QFETCH(QString, error);
        ArchiveReader reader;
        QVERIFY(!reader.readObject<TestNode>(value, QStringLiteral("root")));
        QVERIFY(reader.failed());
        // Compares by containment, since the rows give just the telling part of a message.
        QVERIFY2(reader.error().contains(error), qPrintable(reader.error()));
    }

    // The limit counts the objects themselves, so a chain of exactly the maximum depth is still
    // read, down to its innermost node.
    void deepestAllowedNesting()
    {
        ArchiveReader reader;
        const auto n =
            reader.readObject<TestNode>(chain(Archive::MaximumObjectDepth), QStringLiteral("root"));
        QVERIFY2(n, qPrintable(reader.error()));
        QCOMPARE(chainLength(n), Archive::MaximumObjectDepth);
    }

    // Names are matched with their case, and an empty name is not registered.
    void registry()
    {
        QVERIFY(Archive::isRegistered("TestNode"));
        QVERIFY(!Archive::isRegistered("testnode"));
        QVERIFY(!Archive::isRegistered(QString()));
    }

    // Damage below the level of objects: broken CBOR, a wrong frame around the root, and lengths
    // or depths that cannot be right.
    void malformedBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");

        const QByteArray good = Archive::encodeRoot(QCborMap{{"KF_1", 512}});
        // Gives a body the leading tag that an archive starts with, so the rows using it differ
        // from a good archive in the body alone.
        auto signed_ = [](const QCborArray& body) {
            return QCborValue(QCborKnownTags::Signature, body).toCbor();
        };
        QTest::newRow("empty") << QByteArray() << "not a readable archive";
        QTest::newRow("text file") << QByteArray("hello, world\n") << "not a";
        // The number 512 is the last thing written and takes three bytes, 19 02 00. Cutting three
        // bytes leaves the key "KF_1" with no value.
        QTest::newRow("truncated") << good.left(good.size() - 3) << "not a readable archive";
        QTest::newRow("trailing bytes") << good + QByteArray("\x00", 1) << "not a readable archive";
        QTest::newRow("untagged")
            << QCborArray{"pictavo-archive", 1, QCborMap()}.toCborValue().toCbor()
            << "not a pictavo archive";
        QTest::newRow("wrong magic")
            << signed_({"pictavo-archivX", 1, QCborMap()}) << "not a pictavo archive";
        QTest::newRow("magic not text") << signed_({7, 1, QCborMap()}) << "not a pictavo archive";
        QTest::newRow("version not integer")
            << signed_({"pictavo-archive", "1", QCborMap()}) << "not a pictavo archive";
        QTest::newRow("newer version")
            << signed_({"pictavo-archive", 2, QCborMap()}) << "version 2";
        // The frame holds exactly three elements, name, version and root; this row has one too few
        // and the next one too many.
        QTest::newRow("no root") << signed_({"pictavo-archive", 1}) << "not a pictavo archive";
        QTest::newRow("extra element")
            << signed_({"pictavo-archive", 1, QCborMap(), 0}) << "not a pictavo archive";
        // Each byte 81 opens a list of one item, so this is 100000 lists inside each other around
        // a single 0. It must be refused with an error and not exhaust the stack.
        QTest::newRow("nested too deep for the parser")
            << QByteArray(100000, '\x81') + QByteArray("\x00", 1) << "not a readable archive";
        // Well-formedness anywhere, also in values that no class reads.
        const QByteArray framed = Archive::encodeRoot(QCborMap()).chopped(1); // the root goes last
        // The value is a text of two bytes, c3 28. The first announces a second byte of the same
        // character, but 28 cannot continue it.
        QTest::newRow("text that is not UTF-8")
            << framed + QByteArray::fromHex("a1616b62c328") << "invalid UTF-8";
        // The map says it has one entry, so ff stands where the value of "k" belongs and closes
        // nothing.
        QTest::newRow("end mark outside a list")
            << framed + QByteArray::fromHex("a1616bff") << "unexpected end mark";
        // After "k": 1 comes the key "l", and then the end mark stands in place of its value.
        QTest::newRow("key without a value")
            << framed + QByteArray::fromHex("bf616b01616cff") << "without a value";
        QTest::newRow("reserved value") << framed + QByteArray::fromHex("a1616b1c") << "reserved";
        // The bytes f8 14 spell simple value 20 in the long form. CBOR keeps that form for values
        // from 32 up, since the smaller ones fit in one byte.
        QTest::newRow("simple value in two bytes")
            << framed + QByteArray::fromHex("a1616bf814") << "simple value";
        QTest::newRow("integer without a length")
            << framed + QByteArray::fromHex("a1616b1f") << "without a length";
        // A text in pieces, opened by 7f, whose piece 41 61 is a byte string. Pieces must be of
        // the same kind as the whole.
        QTest::newRow("piece of text not text")
            << framed + QByteArray::fromHex("a1616b7f4161ff") << "piece";
        // The list claims 2 to the 64th minus 1 items and then the input ends. The count has to be
        // refused by comparing it with the bytes left, before room is made for it.
        QTest::newRow("more values than bytes")
            << framed + QByteArray::fromHex("a1616b9bffffffffffffffff") << "more values";
        // These lists lie inside the root map, which lies inside the frame's own list, so the
        // outer layers come on top of the lists counted here.
        QTest::newRow("values nested deeper than allowed")
            << framed + QByteArray::fromHex("a1616b") +
                   QByteArray(Archive::MaximumNesting, '\x81') + QByteArray("\x00", 1)
            << "nested too deeply";
        // A correct frame whose root is a byte string announcing 2 to the 63rd minus 1 bytes, with
        // none following.
        QTest::newRow("huge length") << QByteArray::fromHex("d9d9f7836f") + "pictavo-archive" +
                                            QByteArray::fromHex("015b7fffffffffffffff")
                                     << "not a readable archive";
    }
    void malformedBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QString text;
        QVERIFY(!Archive::decodeRoot(bytes, &text));
        QVERIFY2(text.contains(error), qPrintable(text));
    }

    // Cuts a good archive at each possible length, from nothing to one byte short. The untouched
    // bytes are decoded first, so a refusal can be put down to the cut.
    void everyTruncationIsRefused()
    {
        TestNode tree;
        tree.label = "x";
        tree.child = std::make_shared<TestNode>();
        const QByteArray good = Archive::encodeRoot(
            QCborMap{{"object", Archive::encodeObject(tree)}, {"bytes", QByteArray(40, 'b')}});
        QString error;
        QVERIFY(Archive::decodeRoot(good, &error));
        for (qsizetype n = 0; n < good.size(); ++n) {
            // Cleared on each round, so a message left from a shorter cut cannot pass for this
            // one.
            error.clear();
            QVERIFY2(!Archive::decodeRoot(good.left(n), &error), qPrintable(QString::number(n)));
            QVERIFY(!error.isEmpty());
        }
    }

    // Three files that must not be read, each with a message: one that does not exist, a
    // directory, and one that is a single byte over the size limit.
    void readFileErrors()
    {
        const QString dir = TestSupport::makeDir("read");
        QString error;
        QVERIFY(!Archive::readFile(dir + "/missing.pictavo", &error));
        QVERIFY(!error.isEmpty());

        error.clear();
        QVERIFY(!Archive::readFile(dir, &error));
        QVERIFY(!error.isEmpty());

        QFile huge(dir + "/huge.pictavo");
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.resize(Archive::MaximumFileSize + 1)); // sparse
        huge.close();
        error.clear();
        QVERIFY(!Archive::readFile(huge.fileName(), &error));
        QVERIFY2(error.contains("too large"), qPrintable(error));
    }

    void writeFileReplacesWholly()
    {
        const QString path = TestSupport::makeDir("write") + "/doc.pictavo";
        QString error;
        // The first content is more than 4096 bytes and the second a few dozen at most, so
        // anything left of the old file would show behind the new bytes.
        QVERIFY(Archive::writeFile(path, QCborMap{{"pad", QByteArray(4096, 'p')}}, &error));
        QVERIFY(Archive::writeFile(path, QCborMap{{"k", 1}}, &error));
        QCOMPARE(readAll(path), Archive::encodeRoot(QCborMap{{"k", 1}}));
    }

    // The target's parent is a plain file, so nothing can be created under it, whatever rights the
    // test runs with. The folder must hold the same one entry afterwards.
    void failedWriteCreatesNothing()
    {
        const QString dir = TestSupport::makeDir("blocked");
        QFile file(dir + "/plain");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QString error;
        QVERIFY(!Archive::writeFile(dir + "/plain/doc.pictavo", QCborMap(), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"plain"});
    }

    // The file size limit makes the write fail part way, even for root.
    void failedWriteKeepsTheOldFile()
    {
        const QString dir = TestSupport::makeDir("limited");
        const QString path = dir + "/doc.pictavo";
        const QCborMap old{{"KF_1", 512}};
        QString error;
        QVERIFY(Archive::writeFile(path, old, &error));

        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Going over the file size limit raises SIGXFSZ, which by default ends the process. While
        // it is ignored, the write returns an error that writeFile can report.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Lowers the soft limit alone. The hard limit stays as it was, so the saved value can be
        // set again without special rights.
        small.rlim_cur = 64 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The content is 1 MiB against a limit of 64 KiB, so the write is bound to run into the
        // limit.
        const bool written =
            Archive::writeFile(path, QCborMap{{"big", QByteArray(1024 * 1024, 'x')}}, &error);
        // Limit and handler belong to the whole process and are put back before the checks,
        // because a failed check leaves the function at once and later tests would inherit them.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!written);
        QVERIFY(!error.isEmpty());
        // The old document must be there byte for byte, and the listing below shows that the
        // failed attempt left no partly written file beside it.
        QCOMPARE(readAll(path), Archive::encodeRoot(old));
        QCOMPARE(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"doc.pictavo"});
    }
};

// Runs on a core application without a GUI, so these tests need no display.
QTEST_GUILESS_MAIN(ArchiveTest)
#include "tst_Archive.moc"
