#pragma once
// Counts the beeps of its lifetime, the user's sign that an entry was refused.

#include "platform/Beep.h"

struct BeepCounter
{
    BeepCounter()
    {
        Beep::setHandler([this] { ++beeps; });
    }
    ~BeepCounter() { Beep::setHandler(nullptr); }
    int beeps = 0;
};
