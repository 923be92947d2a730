// The real program in an X server (run under xvfb-run), with no device:
//   startup [runs]   exec to the first painted window: the time from just before exec until the
//                    window "Orv Device Updater" is mapped and shows its silver title bar and
//                    screen background; median of the runs; peak resident size of each run
//                    (VmHWM, read 2 s after the window appeared);
//   idle [seconds [rounds [BASELINE]]]
//                    CPU time the running program uses while idle, from /proc over the given
//                    span, as a share of one core; with BASELINE (orv_bench_idle_baseline), the
//                    framework's bare window is measured in the same rounds for comparison.
// Each run gets a fresh HOME (first start: the settings file is written). The program allows
// one instance per machine, so the probe waits while another instance holds the lock; with
// --private-lock (root only) the probe and the programs it starts get a /var/tmp of their own,
// so that other instances on the machine (tests running meanwhile) and these runs never meet.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "tests/support/ScratchHome.h"

extern char** environ;

using namespace orv::bench;

namespace
{
const char* const windowTitle = "Orv Device Updater";
const char* const instanceLock = "/var/tmp/juceAppLock_Orv Device Updater";
constexpr unsigned long silver = 0xC0C0C0;

/** Time on a CPU of every thread of a process, in nanoseconds (/proc/<pid>/task/<tid>/schedstat). */
long long cpuNanoseconds (pid_t pid)
{
    const auto tasks = "/proc/" + std::to_string (pid) + "/task";
    long long total = 0;

    if (auto* dir = opendir (tasks.c_str()))
    {
        while (auto* entry = readdir (dir))
        {
            if (entry->d_name[0] == '.')
                continue;

            if (auto* f = std::fopen ((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r"))
            {
                long long ns = 0;

                if (std::fscanf (f, "%lld", &ns) == 1)
                    total += ns;

                std::fclose (f);
            }
        }

        closedir (dir);
    }

    return total;
}

bool anotherInstanceRuns()
{
    const int fd = open (instanceLock, O_RDONLY);

    if (fd < 0)
        return false;

    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = fcntl (fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close (fd);
    return held;
}

bool waitForTheInstanceLock (int seconds)
{
    for (int i = 0; i < seconds * 10 && anotherInstanceRuns(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

    return ! anotherInstanceRuns();
}

Window findWindow (Display* display, Window parent)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, parent, &root, &up, &children, &count) == 0)
        return 0;

    Window found = 0;

    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        // The framework sets WM_NAME as UTF8_STRING, which XFetchName does not return.
        XTextProperty name {};

        if (XGetWMName (display, children[i], &name) != 0 && name.value != nullptr)
        {
            XWindowAttributes attributes {};

            if (name.nitems == std::strlen (windowTitle)
                && std::memcmp (name.value, windowTitle, name.nitems) == 0
                && XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                found = children[i];

            XFree (name.value);
        }
    }

    if (children != nullptr)
        XFree (children);

    return found;
}

unsigned long pixelAt (Display* display, Window window, int x, int y)
{
    auto* image = XGetImage (display, window, x, y, 1, 1, AllPlanes, ZPixmap);

    if (image == nullptr)
        return 0;

    const auto pixel = XGetPixel (image, 0, 0) & 0xFFFFFF;
    XDestroyImage (image);
    return pixel;
}

// The title bar (40 pixels inside the 1-pixel frame) and the screen below it are silver once
// the window has been painted; an unpainted window shows whatever was under it.
bool painted (Display* display, Window window)
{
    return pixelAt (display, window, 3, 3) == silver && pixelAt (display, window, 1 + 5, 1 + 40 + 300) == silver;
}

struct Instance
{
    pid_t pid = -1;
    std::unique_ptr<orv::test::ScratchHome> home;
};

Instance launch (const std::string& app)
{
    Instance instance;
    instance.home = std::make_unique<orv::test::ScratchHome>();

    if (! instance.home->isReady())
        return instance;

    setenv ("LANG", "en_US.UTF-8", 1);

    char* argv[] = { const_cast<char*> (app.c_str()), nullptr };

    if (posix_spawn (&instance.pid, app.c_str(), nullptr, nullptr, argv, environ) != 0)
        instance.pid = -1;

    return instance;
}

void stop (Instance& instance)
{
    if (instance.pid > 0)
    {
        kill (instance.pid, SIGTERM);

        for (int i = 0; i < 100; ++i)
        {
            if (waitpid (instance.pid, nullptr, WNOHANG) == instance.pid)
            {
                instance.pid = -1;
                break;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        if (instance.pid > 0)
        {
            kill (instance.pid, SIGKILL);
            waitpid (instance.pid, nullptr, 0);
        }
    }

    instance.home.reset();
}

/** Milliseconds from just before exec to the first painted window; -1 when it never came. */
double timeToFirstPaint (Display* display, Instance& instance, const std::string& app)
{
    const auto start = nowNs();
    instance = launch (app);

    if (instance.pid <= 0)
        return -1;

    while (nowNs() - start < 20'000'000'000LL)
    {
        const auto window = findWindow (display, DefaultRootWindow (display));

        if (window != 0 && painted (display, window))
            return (double) (nowNs() - start) / 1e6;

        if (waitpid (instance.pid, nullptr, WNOHANG) == instance.pid)
        {
            instance.pid = -1;
            return -1;
        }

        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }

    return -1;
}

int startup (Display* display, const std::string& app, int runs)
{
    std::vector<double> times, peaks;

    for (int i = 0; i < runs; ++i)
    {
        if (! waitForTheInstanceLock (120))
        {
            std::printf ("another instance of the program keeps running\n");
            return 1;
        }

        Instance instance;
        const auto ms = timeToFirstPaint (display, instance, app);

        if (ms < 0)
        {
            stop (instance);
            std::printf ("run %d: no painted window\n", i + 1);
            return 1;
        }

        std::this_thread::sleep_for (std::chrono::seconds (2));
        const auto peak = statusFieldKiB (instance.pid, "VmHWM");
        stop (instance);
        times.push_back (ms);
        peaks.push_back ((double) peak);
        std::printf ("  run %2d: %7.1f ms to the first painted window, peak RSS %6.0f KiB\n", i + 1, ms, (double) peak);
    }

    std::printf ("start-up: exec to first painted window, %d runs: median %.1f ms (min %.1f, max %.1f); "
                 "peak RSS median %.0f KiB (%.1f MiB)\n",
                 runs, median (times), minimum (times), maximum (times), median (peaks), median (peaks) / 1024.0);
    return 0;
}

struct IdleFigures
{
    double wall = 0, statCpu = 0, schedCpu = 0;
    long rssKiB = 0;
    bool ok = false;
};

IdleFigures idleOnce (Display* display, const std::string& app, int seconds)
{
    IdleFigures f;

    if (! waitForTheInstanceLock (120))
        return f;

    Instance instance;

    if (timeToFirstPaint (display, instance, app) < 0)
    {
        stop (instance);
        return f;
    }

    // Past the start-up refresh (about 160 ms) and the first paints.
    std::this_thread::sleep_for (std::chrono::seconds (3));
    const auto ticksPerSecond = (double) sysconf (_SC_CLK_TCK);
    const auto before = cpuTicks (instance.pid);
    const auto beforeNs = cpuNanoseconds (instance.pid);
    const auto start = nowNs();
    std::this_thread::sleep_for (std::chrono::seconds (seconds));
    const auto after = cpuTicks (instance.pid);
    const auto afterNs = cpuNanoseconds (instance.pid);
    f.wall = (double) (nowNs() - start) / 1e9;
    f.rssKiB = statusFieldKiB (instance.pid, "VmRSS");
    stop (instance);

    f.statCpu = (double) (after - before) / ticksPerSecond;
    f.schedCpu = (double) (afterNs - beforeNs) / 1e9;
    f.ok = before >= 0 && after >= 0;
    return f;
}

// The program, and (when given) the framework's bare window without and with an empty 16 ms
// timer, one after the other in each round.
int idle (Display* display, const std::string& app, int seconds, int rounds, const std::string& baseline)
{
    struct Contender
    {
        const char* what;
        std::string program;
        const char* timerMs;
        const char* textEditors;
        std::vector<double> stat, sched;
    };
    std::vector<Contender> contenders { { "the program", app, nullptr, nullptr, {}, {} } };

    if (! baseline.empty())
    {
        contenders.push_back ({ "framework window alone", baseline, nullptr, nullptr, {}, {} });
        contenders.push_back ({ "framework window + empty 16 ms timer", baseline, "16", nullptr, {}, {} });
        // The screen's two text editors: each makes the framework poll the mouse position.
        contenders.push_back ({ "the same + 2 text editors", baseline, "16", "2", {}, {} });
    }

    for (int round = 0; round < rounds; ++round)
    {
        for (auto& c : contenders)
        {
            if (c.timerMs != nullptr)
                setenv ("ORV_BASELINE_TIMER_MS", c.timerMs, 1);
            else
                unsetenv ("ORV_BASELINE_TIMER_MS");

            if (c.textEditors != nullptr)
                setenv ("ORV_BASELINE_TEXT_EDITORS", c.textEditors, 1);
            else
                unsetenv ("ORV_BASELINE_TEXT_EDITORS");

            const auto f = idleOnce (display, c.program, seconds);

            if (! f.ok)
            {
                std::printf ("%s: no idle measurement\n", c.what);
                return 1;
            }

            c.stat.push_back (100.0 * f.statCpu / f.wall);
            c.sched.push_back (100.0 * f.schedCpu / f.wall);
            std::printf ("  round %d, %-38s %.3f %% (stat)  %.3f %% (schedstat)  VmRSS %ld KiB\n", round + 1, c.what,
                         c.stat.back(), c.sched.back(), f.rssKiB);
        }
    }

    std::printf ("idle, no device, %d s per measurement, %d round(s); CPU as a share of one core (median):\n", seconds,
                 rounds);

    for (const auto& c : contenders)
        std::printf ("  %-40s %.3f %% from /proc/<pid>/stat (10 ms ticks), %.3f %% from schedstat\n", c.what,
                     median (c.stat), median (c.sched));

    std::printf ("  expected for the program: <= 0.3 %%\n");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> args (argv + 1, argv + argc);
    const auto privateLock = std::find (args.begin(), args.end(), "--private-lock");

    if (privateLock != args.end())
    {
        args.erase (privateLock);

        if (unshare (CLONE_NEWNS) != 0 || mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount ("tmpfs", "/var/tmp", "tmpfs", 0, nullptr) != 0)
        {
            std::fprintf (stderr, "--private-lock: cannot make a private /var/tmp (%s)\n", std::strerror (errno));
            return 2;
        }
    }

    if (args.size() < 2)
    {
        std::fprintf (stderr, "usage: %s [--private-lock] APP startup [runs]\n"
                              "       %s [--private-lock] APP idle [seconds [rounds [BASELINE]]]\n",
                      argv[0], argv[0]);
        return 2;
    }

    auto* display = XOpenDisplay (nullptr);
    // Windows come and go while the probe looks at them: an error only means "not this one".
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    if (display == nullptr)
    {
        std::fprintf (stderr, "no X display (run under xvfb-run)\n");
        return 2;
    }

    const auto app = args[0], mode = args[1];
    const int amount = args.size() > 2 ? std::atoi (args[2].c_str()) : (mode == "idle" ? 20 : 10);
    const int rounds = args.size() > 3 ? std::atoi (args[3].c_str()) : 1;
    const auto baseline = args.size() > 4 ? args[4] : std::string();
    const int result = mode == "idle" ? idle (display, app, amount, rounds, baseline) : startup (display, app, amount);
    XCloseDisplay (display);
    return result;
}
