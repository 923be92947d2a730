#pragma once

#include <juce_core/juce_core.h>

namespace juce
{
/** One process-wide broadcaster that passes numbers or a text to every registered listener.
    Listeners are called on the broadcasting thread, without the list's lock held, so a
    listener may add or remove listeners (itself included) while being called. The instance
    slot itself is not guarded: create and delete it on the message thread. */
class GlobalBroadcaster
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void handleNumbers (int a, int b, int c) = 0;
        virtual void handleText (String text, int b, int c) = 0;
    };

    static GlobalBroadcaster* getInstance();
    static GlobalBroadcaster* getInstanceWithoutCreating();
    static void deleteInstance();

    /** Appends the listener; one added twice is called twice. */
    void addListener (Listener*);

    /** Removes every entry of the listener. */
    void removeListener (Listener*);

    /** removeListener on the existing instance; nothing when there is none. */
    static void removeListenerIfPresent (Listener*);

    static void broadcastNumbers (int a, int b, int c);
    static void broadcastText (const String& text, int b, int c);

private:
    GlobalBroadcaster() = default;

    template <typename Call>
    void callListeners (Call&&);

    Array<Listener*> listeners;
    CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (GlobalBroadcaster)
};
} // namespace juce
