/*
 * Keeps one process-wide handler under a mutex; beeping copies it there and then runs the copy.
 */
#include "platform/Beep.h"

#include <mutex>

namespace {

struct State
{
    std::mutex mutex;
    std::function<void()> handler;
};

State& state()
{
    static State s;
    return s;
}

} // namespace

namespace Beep {

void beep()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(state().mutex);
        handler = state().handler;
    }
    // Called after the lock is released, so a handler may call setHandler() without deadlocking.
    if (handler) handler();
}

void setHandler(std::function<void()> handler)
{
    std::lock_guard lock(state().mutex);
    state().handler = std::move(handler);
}

} // namespace Beep
