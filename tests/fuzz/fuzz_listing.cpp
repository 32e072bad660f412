// Feeds arbitrary bytes to the listing parser: it must end, never crash, and
// no name it gives that could steer a path may pass as usable.

#include "delivery/RemoteListing.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const RemoteItem& item : RemoteListing::parse(bytes)) {
        if (!RemoteListing::isUsableName(item.name)) continue;
        if (item.name.contains(u'/') || item.name == QLatin1String("..")) abort();
        for (QChar c : item.name)
            if (c.unicode() < 0x20) abort();
    }
    return 0;
}
