// Feeds arbitrary bytes to the document reader: it must refuse what it cannot
// read, never crash, and leave the document as it was.

#include "app/Families.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "platform/Archive.h"

#include <QGuiApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_document";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        RegisterFamilies();
        return new QGuiApplication(argc, argv);
    }();
    (void)app;

    static CamDocument* document = new CamDocument();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const auto root = Archive::openRoot(bytes, &error);
    if (!root) return 0;
    const QCborMap before = document->encodeRoot();
    if (!document->readRoot(*root, &error)) {
        const QCborMap after = document->encodeRoot();
        if (after != before) {
            // Name what changed, so the finding can be read without a debugger.
            for (auto it = before.begin(); it != before.end(); ++it)
                if (!(after.value(it.key()) == it.value()))
                    fprintf(stderr, "refused read changed %s:\n%s\n%s\n",
                            qPrintable(it.key().toString()),
                            qPrintable(it.value().toDiagnosticNotation()),
                            qPrintable(after.value(it.key()).toDiagnosticNotation()));
            abort();
        }
    }
    return 0;
}
