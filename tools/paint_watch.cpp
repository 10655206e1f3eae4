// Watches the X screen for the moment a page appears on it: the first time at least
// MIN_PIXELS pixels of the colour RRGGBB (within TOLERANCE per channel) are drawn in one go.
// Event-driven through the DAMAGE extension on the root window, so it costs nothing
// while nothing is drawn, and it sees a program and the benchmark floor the same way.
//
//   paint-watch RRGGBB TOLERANCE TIMEOUT_SECONDS MIN_PIXELS...
//
// stdout: "ready <t>" once it watches, then "painted <min> <t>" for each MIN_PIXELS
// reached (a larger count tells a fuller page), or "timeout <t>"; t is the
// CLOCK_MONOTONIC time in seconds at which the drawing that showed the pixels was reported.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double now_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Target {
    int r, g, b, tolerance;
};

bool close_to(unsigned long pixel, const XImage& image, const Target& t)
{
    // Visuals here are TrueColor with 8 bits per channel (Xvfb -screen ...x24).
    const auto channel = [&](unsigned long mask) {
        if (mask == 0) return 0;
        const int shift = __builtin_ctzl(mask);
        return static_cast<int>((pixel & mask) >> shift);
    };
    return std::abs(channel(image.red_mask) - t.r) <= t.tolerance &&
           std::abs(channel(image.green_mask) - t.g) <= t.tolerance &&
           std::abs(channel(image.blue_mask) - t.b) <= t.tolerance;
}

long count_in(Display* display, Window root, const XRectangle& box, const Target& target)
{
    if (box.width == 0 || box.height == 0) return 0;
    XImage* image = XGetImage(display, root, box.x, box.y, box.width, box.height, AllPlanes, ZPixmap);
    if (!image) return 0;
    long count = 0;
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < image->height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(image->data + static_cast<long>(y) * image->bytes_per_line);
        for (int x = 0; x < image->width; ++x) {
            unsigned long pixel;
            if (direct) {
                std::uint32_t value;
                std::memcpy(&value, row + 4 * x, 4);
                pixel = value;
            } else {
                pixel = XGetPixel(image, x, y);
            }
            if (close_to(pixel, *image, target)) ++count;
        }
    }
    XDestroyImage(image);
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || std::strlen(argv[1]) != 6) {
        std::fputs("usage: paint-watch RRGGBB TOLERANCE TIMEOUT_SECONDS MIN_PIXELS...\n", stderr);
        return 2;
    }
    const unsigned long rgb = std::strtoul(argv[1], nullptr, 16);
    const Target target{static_cast<int>((rgb >> 16) & 0xff), static_cast<int>((rgb >> 8) & 0xff),
                        static_cast<int>(rgb & 0xff), std::atoi(argv[2])};
    const double deadline = now_seconds() + std::atof(argv[3]);
    std::vector<long> thresholds;
    for (int i = 4; i < argc; ++i) thresholds.push_back(std::atol(argv[i]));
    std::sort(thresholds.begin(), thresholds.end());
    std::size_t reached = 0;

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("paint-watch: cannot open the display\n", stderr);
        return 1;
    }
    int damage_event = 0, damage_error = 0, fixes_event = 0, fixes_error = 0;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error) ||
        !XFixesQueryExtension(display, &fixes_event, &fixes_error)) {
        std::fputs("paint-watch: the X server lacks DAMAGE or XFIXES\n", stderr);
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const int screen_width = DisplayWidth(display, DefaultScreen(display));
    const int screen_height = DisplayHeight(display, DefaultScreen(display));
    // Damage on the root window includes what is drawn into its children.
    const Damage damage = XDamageCreate(display, root, XDamageReportNonEmpty);
    const XserverRegion region = XFixesCreateRegion(display, nullptr, 0);
    XSync(display, False);
    std::printf("ready %.6f\n", now_seconds());
    std::fflush(stdout);

    const int fd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display) == 0) {
            const double left = deadline - now_seconds();
            if (left <= 0) {
                std::printf("timeout %.6f\n", now_seconds());
                return 1;
            }
            pollfd waiting{fd, POLLIN, 0};
            poll(&waiting, 1, static_cast<int>(left * 1000) + 1);
        }
        bool damaged = false;
        const double seen = now_seconds();  // when the drawing reached the screen, before the look
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damage_event + XDamageNotify) damaged = true;
        }
        if (!damaged) continue;
        // Take what was drawn since the last look, and look at it.
        XDamageSubtract(display, damage, None, region);
        int count = 0;
        XRectangle* boxes = XFixesFetchRegion(display, region, &count);
        long found = 0;
        for (int i = 0; i < count; ++i) {
            XRectangle box = boxes[i];
            const int right = std::min<int>(box.x + box.width, screen_width);
            const int bottom = std::min<int>(box.y + box.height, screen_height);
            box.x = std::max<short>(box.x, 0);
            box.y = std::max<short>(box.y, 0);
            if (right <= box.x || bottom <= box.y) continue;
            box.width = static_cast<unsigned short>(right - box.x);
            box.height = static_cast<unsigned short>(bottom - box.y);
            found += count_in(display, root, box, target);
        }
        if (boxes) XFree(boxes);
        while (reached < thresholds.size() && found >= thresholds[reached]) {
            std::printf("painted %ld %.6f\n", thresholds[reached], seen);
            ++reached;
        }
        std::fflush(stdout);
        if (reached == thresholds.size()) return 0;
    }
}
