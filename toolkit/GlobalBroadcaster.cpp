#include "toolkit/GlobalBroadcaster.h"

namespace juce
{
namespace
{
GlobalBroadcaster*& instanceSlot()
{
    static GlobalBroadcaster* instance = nullptr;
    return instance;
}
} // namespace

GlobalBroadcaster* GlobalBroadcaster::getInstance()
{
    auto& slot = instanceSlot();

    if (slot == nullptr)
        slot = new GlobalBroadcaster();

    return slot;
}

GlobalBroadcaster* GlobalBroadcaster::getInstanceWithoutCreating() { return instanceSlot(); }

void GlobalBroadcaster::deleteInstance()
{
    auto& slot = instanceSlot();
    delete slot;
    slot = nullptr;
}

void GlobalBroadcaster::addListener (Listener* listener)
{
    const ScopedLock sl (lock);
    listeners.add (listener);
}

void GlobalBroadcaster::removeListener (Listener* listener)
{
    const ScopedLock sl (lock);

    for (int i = listeners.size(); --i >= 0;)
        if (listeners.getUnchecked (i) == listener)
            listeners.remove (i);
}

void GlobalBroadcaster::removeListenerIfPresent (Listener* listener)
{
    if (auto* instance = getInstanceWithoutCreating())
        instance->removeListener (listener);
}

template <typename Call>
void GlobalBroadcaster::callListeners (Call&& call)
{
    // Walk by index, reading the count and each entry under the lock but calling without
    // it: a listener that changes the list does not deadlock, and changes made during the
    // walk are seen or missed according to the index alone.
    auto countNow = [this] {
        const ScopedLock sl (lock);
        return listeners.size();
    };

    for (int i = 0, count = countNow(); i < count; ++i, count = countNow())
    {
        Listener* listener = nullptr;

        {
            const ScopedLock sl (lock);
            listener = listeners[i];
        }

        if (listener != nullptr)
            call (*listener);
    }
}

void GlobalBroadcaster::broadcastNumbers (int a, int b, int c)
{
    getInstance()->callListeners ([=] (Listener& l) { l.handleNumbers (a, b, c); });
}

void GlobalBroadcaster::broadcastText (const String& text, int b, int c)
{
    getInstance()->callListeners ([&] (Listener& l) { l.handleText (text, b, c); });
}
} // namespace juce
