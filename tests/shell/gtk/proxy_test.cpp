// GIO made ready for proxy lookups on worker threads, as the program's start needs it: the
// toolkit makes GIO's settings on the main thread (GDK on Wayland reads the desktop's interface
// settings through GSettings) while the early info request makes the desktop's proxy resolver
// on its own thread. Each start runs in a fresh process, since GIO makes its defaults once.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <thread>

#include "shell/gtk/proxy.h"

namespace {

constexpr int STARTS = 100;
constexpr unsigned STUCK_SECONDS = 5;  // far beyond a start's tens of milliseconds
constexpr int NO_SCHEMA = 3;
constexpr const char* DESKTOP_INTERFACE = "org.gnome.desktop.interface";

// Both threads make their defaults at the same moment; a deadlock ends the child by SIGALRM.
[[noreturn]] void one_start()
{
    alarm(STUCK_SECONDS);
    solvane::gtk::prepare_proxy_lookups();
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(g_settings_schema_source_get_default(), DESKTOP_INTERFACE, TRUE);
    if (!schema) _exit(NO_SCHEMA);
    g_settings_schema_unref(schema);
    std::barrier together(2);
    std::thread lookup([&] {
        together.arrive_and_wait();
        (void)g_proxy_resolver_get_default();
    });
    together.arrive_and_wait();
    g_object_unref(g_settings_new(DESKTOP_INTERFACE));
    lookup.join();
    _exit(0);
}

TEST(ProxyLookups, PreparedGioNeverDeadlocksBesideTheToolkitsSettings)
{
    int stuck = 0;
    for (int i = 0; i < STARTS; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) one_start();
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == NO_SCHEMA) GTEST_SKIP() << "no " << DESKTOP_INTERFACE << " schema";
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++stuck;
    }
    EXPECT_EQ(stuck, 0) << "starts that deadlocked, of " << STARTS;
}

}  // namespace
