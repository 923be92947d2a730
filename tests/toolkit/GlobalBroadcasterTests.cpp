/*
 * Tests the GlobalBroadcaster singleton. It is created on first use, never by
 * removeListenerIfPresent, and deleteInstance ends it. Listeners are called in the order they were
 * added, duplicates included, and nullptr is skipped. Changes made to the listener list during a
 * broadcast follow an index walk. Each Recorder writes "name:arguments" into one shared log, and
 * an optional hook lets it change the list while it is being called.
 */
#include "toolkit/GlobalBroadcaster.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace juce;

namespace
{
struct Recorder : GlobalBroadcaster::Listener
{
    explicit Recorder (StringArray& logToUse, String nameToUse) : log (logToUse), name (std::move (nameToUse)) {}

    // The hook runs after logging, so the log shows the call that made the change.
    void handleNumbers (int a, int b, int c) override
    {
        log.add (name + ":" + String (a) + "," + String (b) + "," + String (c));

        if (onCall)
            onCall();
    }

    void handleText (String text, int b, int c) override
    {
        log.add (name + ":" + text + "," + String (b) + "," + String (c));

        if (onCall)
            onCall();
    }

    StringArray& log;
    String name;
    std::function<void()> onCall;
};

struct Broadcaster : ::testing::Test
{
    // The instance is deleted before the recorders are destroyed, and each test starts without
    // one, which the first test checks.
    ~Broadcaster() override { GlobalBroadcaster::deleteInstance(); }

    StringArray log;
    Recorder a { log, "a" }, b { log, "b" }, c { log, "c" };
};
} // namespace

TEST_F (Broadcaster, IsOneInstanceCreatedOnFirstUse)
{
    EXPECT_EQ (GlobalBroadcaster::getInstanceWithoutCreating(), nullptr);

    GlobalBroadcaster::removeListenerIfPresent (&a); // must not create it
    EXPECT_EQ (GlobalBroadcaster::getInstanceWithoutCreating(), nullptr);

    auto* instance = GlobalBroadcaster::getInstance();
    EXPECT_NE (instance, nullptr);
    EXPECT_EQ (GlobalBroadcaster::getInstance(), instance);
    EXPECT_EQ (GlobalBroadcaster::getInstanceWithoutCreating(), instance);

    GlobalBroadcaster::deleteInstance();
    EXPECT_EQ (GlobalBroadcaster::getInstanceWithoutCreating(), nullptr);

    GlobalBroadcaster::broadcastNumbers (1, 2, 3); // a broadcast creates it too
    EXPECT_NE (GlobalBroadcaster::getInstanceWithoutCreating(), nullptr);
}

TEST_F (Broadcaster, CallsEveryEntryInOrderAndRemovesAllEntriesOfAListener)
{
    auto* instance = GlobalBroadcaster::getInstance();
    instance->addListener (&a);
    // A nullptr entry never reaches the log.
    instance->addListener (nullptr); // skipped
    instance->addListener (&b);
    instance->addListener (&a);

    GlobalBroadcaster::broadcastNumbers (1, -2, 3);
    GlobalBroadcaster::broadcastText ("hi", 4, 5);
    // a was added twice, so it is called twice per broadcast, in its places.
    EXPECT_EQ (log, StringArray ({ "a:1,-2,3", "b:1,-2,3", "a:1,-2,3", "a:hi,4,5", "b:hi,4,5", "a:hi,4,5" }));

    log.clear();
    // One removeListener removes both entries of a.
    instance->removeListener (&a);
    GlobalBroadcaster::removeListenerIfPresent (&b);
    instance->addListener (&c);
    GlobalBroadcaster::broadcastNumbers (7, 8, 9);
    EXPECT_EQ (log, StringArray ({ "c:7,8,9" }));
}

TEST_F (Broadcaster, ChangesDuringABroadcastFollowTheIndexWalk)
{
    auto* instance = GlobalBroadcaster::getInstance();
    instance->addListener (&a);
    instance->addListener (&b);
    instance->addListener (&c);

    // a removes itself while at index 0: b moves to index 0 and is passed over, c is called.
    a.onCall = [&] { instance->removeListener (&a); };
    // The list becomes b, c; the walk goes on at index 1, which is now c.
    GlobalBroadcaster::broadcastNumbers (1, 1, 1);
    EXPECT_EQ (log, StringArray ({ "a:1,1,1", "c:1,1,1" }));

    // b appends a listener: the walk reaches it in the same broadcast.
    log.clear();
    Recorder late (log, "late");
    bool added = false;
    b.onCall = [&] {
        // std::exchange returns the old value and sets the flag, so late is added on the first
        // call only.
        if (! std::exchange (added, true))
            instance->addListener (&late);
    };
    GlobalBroadcaster::broadcastNumbers (2, 2, 2);
    // The list is now b, c; late is appended and reached at index 2 in the same walk.
    EXPECT_EQ (log, StringArray ({ "b:2,2,2", "c:2,2,2", "late:2,2,2" }));

    // b removes c, which is not called any more.
    log.clear();
    b.onCall = [&] { instance->removeListener (&c); };
    GlobalBroadcaster::broadcastNumbers (3, 3, 3);
    // c sat at index 1 behind b; once it is removed, index 1 holds late, which is called next.
    EXPECT_EQ (log, StringArray ({ "b:3,3,3", "late:3,3,3" }));
}
