#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/WindowHandoff.h"

// One window per user and display: a later start hands its file to the window and ends. Each
// case has a folder of its own; two handoff objects in one process stand for two starts (the
// lock is taken per open file, so they exclude each other as two processes do).
namespace
{
using Claim = WindowHandoff::Claim;

class WindowHandoffTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orv-handoff-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        parent = pattern;
        folder = parent + "/run";
    }

    void TearDown() override { juce::File (parent).deleteRecursively(); }

    /** The window's receiver: collects what was handed over. */
    WindowHandoff::Receiver collect()
    {
        return [this] (const juce::String& path)
        {
            std::lock_guard<std::mutex> lock (mutex);
            received.push_back (path.toStdString());
            arrived.notify_all();
        };
    }

    std::vector<std::string> receivedPaths()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return received;
    }

    /** Sends BYTES to the window's socket as a foreign program might, and closes. */
    void sendRaw (const std::string& display, const std::string& bytes, bool closeAtOnce = true)
    {
        const auto fd = socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = folder + "/window-" + display + ".socket";
        std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path.c_str());
        ASSERT_EQ (connect (fd, (const sockaddr*) &address, sizeof (address)), 0) << path;
        ASSERT_EQ (write (fd, bytes.data(), bytes.size()), (ssize_t) bytes.size());

        if (closeAtOnce)
            close (fd);
        else
            silentPeers.push_back (fd);
    }

    ~WindowHandoffTest() override
    {
        for (const auto fd : silentPeers)
            close (fd);
    }

    std::string parent, folder;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> received;
    std::vector<int> silentPeers;
};
} // namespace

TEST_F (WindowHandoffTest, ALaterStartHandsItsFileToTheWindowAndEnds)
{
    WindowHandoff window (folder, ":7");
    ASSERT_EQ (window.claim (std::nullopt, collect()), Claim::thisIsTheWindow) << window.problem();

    struct stat info
    {
    };
    ASSERT_EQ (stat (folder.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u) << "the folder is the user's alone";

    // With a file: handed over (the claim returns once the window has it).
    WindowHandoff later (folder, ":7");
    EXPECT_EQ (later.claim (juce::File ("/tmp/some dir/fx \"1\".bin"), collect()), Claim::anotherWindowRuns);
    EXPECT_EQ (later.problem(), "");
    EXPECT_EQ (receivedPaths(), std::vector<std::string> { "/tmp/some dir/fx \"1\".bin" });

    // Without one: the start ends and nothing reaches the window.
    WindowHandoff bare (folder, ":7");
    EXPECT_EQ (bare.claim (std::nullopt, collect()), Claim::anotherWindowRuns);
    EXPECT_EQ (receivedPaths().size(), 1u);

    // Another display has a window of its own.
    WindowHandoff elsewhere (folder, "localhost:10.0");
    EXPECT_EQ (elsewhere.claim (juce::File ("/tmp/fx.bin"), collect()), Claim::thisIsTheWindow);
    EXPECT_EQ (receivedPaths().size(), 1u);
}

TEST_F (WindowHandoffTest, TheWindowsPlaceIsFreeOnceItEnds)
{
    {
        WindowHandoff window (folder, ":7");
        ASSERT_EQ (window.claim (std::nullopt, collect()), Claim::thisIsTheWindow);
    }

    // Its socket went with it; a window that died leaves one behind, which the next one replaces.
    EXPECT_FALSE (juce::File (folder + "/window-_7.socket").exists());
    ASSERT_TRUE (juce::File (folder + "/window-_7.socket").create());

    WindowHandoff next (folder, ":7");
    ASSERT_EQ (next.claim (std::nullopt, collect()), Claim::thisIsTheWindow) << next.problem();
    WindowHandoff later (folder, ":7");
    EXPECT_EQ (later.claim (juce::File ("/tmp/fx.bin"), collect()), Claim::anotherWindowRuns);
    EXPECT_EQ (receivedPaths(), std::vector<std::string> { "/tmp/fx.bin" });
}

TEST_F (WindowHandoffTest, AFolderOthersMayEnterIsNotUsed)
{
    const struct
    {
        const char* what;
        mode_t mode;
    } cases[] = { { "others may write", 0777 }, { "the group may enter", 0750 }, { "others may read", 0704 } };

    for (const auto& c : cases)
    {
        ASSERT_EQ (mkdir (folder.c_str(), 0700), 0);
        ASSERT_EQ (chmod (folder.c_str(), c.mode), 0);

        WindowHandoff window (folder, ":7");
        EXPECT_EQ (window.claim (juce::File ("/tmp/fx.bin"), collect()), Claim::unguarded) << c.what;
        EXPECT_NE (window.problem().find ("not a folder of this user's alone"), std::string::npos) << c.what;
        EXPECT_FALSE (juce::File (folder + "/window-_7.lock").exists()) << c.what;
        ASSERT_EQ (rmdir (folder.c_str()), 0);
    }

    // A link in its place, even to a folder of ours, is not the folder.
    ASSERT_EQ (mkdir ((parent + "/real").c_str(), 0700), 0);
    ASSERT_EQ (symlink ((parent + "/real").c_str(), folder.c_str()), 0);
    WindowHandoff linked (folder, ":7");
    EXPECT_EQ (linked.claim (std::nullopt, collect()), Claim::unguarded);
}

TEST_F (WindowHandoffTest, WhatNoStartOfOursSendsIsNotTakenAndTheWindowStillListens)
{
    WindowHandoff window (folder, ":7");
    ASSERT_EQ (window.claim (std::nullopt, collect()), Claim::thisIsTheWindow);

    sendRaw ("_7", "relative/fx.bin");
    sendRaw ("_7", std::string ("/tmp/a\0b.bin", 12));
    sendRaw ("_7", "/tmp/" + std::string (WindowHandoff::maxPathBytes, 'a'));
    sendRaw ("_7", "/tmp/\xff\xfe.bin");
    sendRaw ("_7", "");
    sendRaw ("_7", "/tmp/silent.bin", false); // never closes: dropped after a while

    WindowHandoff later (folder, ":7");
    EXPECT_EQ (later.claim (juce::File ("/tmp/fx.bin"), collect()), Claim::anotherWindowRuns);
    EXPECT_EQ (later.problem(), "");
    EXPECT_EQ (receivedPaths(), std::vector<std::string> { "/tmp/fx.bin" });
}
