// wm_ping: how long the program's GUI thread takes to answer, timed from
// outside the process. It finds the program's top-level window on an X
// server, sends it _NET_WM_PING every few milliseconds and times each answer.
// Qt answers the ping on the GUI thread by sending the event back to the root
// window, so an answer's delay is the time the GUI thread was busy. No window
// manager is needed: the answers are read from the root window directly.
//
// Plain Xlib, so that it depends on nothing of the program.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

volatile sig_atomic_t stop_requested = 0;

void request_stop(int)
{
    stop_requested = 1;
}

double now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double realtime_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Options
{
    long pid = 0;
    std::string title = "Sporvisaren";
    double interval_ms = 5;
    double duration_s = 0;      // 0: until SIGINT/SIGTERM
    double find_timeout_s = 30; // how long to wait for the window
    double grace_s = 2;         // how long to wait for outstanding answers at the end
    double since_epoch_ms = 0;  // for --wait-mapped: report the time since this moment
    double slow_ms = 10;        // answers at least this late count as a block
    bool wait_only = false;     // only wait until the window is mapped and first answers
    bool samples = false;
};

void usage()
{
    std::fputs("usage: wm_ping [--pid PID] [--title TEXT] [--interval MS] [--duration S]\n"
               "               [--find-timeout S] [--grace S] [--slow MS] [--samples]\n"
               "               [--wait-mapped [--since EPOCH_MS]]\n"
               "Finds the top-level window of process PID (by _NET_WM_PID) or with title TEXT\n"
               "(default \"Sporvisaren\"), sends _NET_WM_PING every MS milliseconds (default 5)\n"
               "and times each answer, until S seconds have passed or SIGINT/SIGTERM arrives.\n"
               "Prints one summary line: count, p50, p99, max, unanswered (milliseconds), and\n"
               "the end of the last answer later than --slow MS (default 10), in ms since start.\n"
               "--samples also prints every answer: sequence, sent (ms since start), delay (ms).\n"
               "--wait-mapped waits until the window is mapped and answers its first ping, prints\n"
               "the two times (ms since start, or since EPOCH_MS on the real-time clock) and exits.\n",
               stderr);
}

bool parse_options(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](double *out) {
            if (i + 1 >= argc)
                return false;
            char *end = nullptr;
            *out = std::strtod(argv[++i], &end);
            return end && *end == '\0';
        };
        const std::pair<const char *, double *> numbers[] = {
            {"--interval", &options->interval_ms},        {"--duration", &options->duration_s},
            {"--find-timeout", &options->find_timeout_s}, {"--grace", &options->grace_s},
            {"--since", &options->since_epoch_ms},        {"--slow", &options->slow_ms}};
        const auto number = std::find_if(std::begin(numbers), std::end(numbers),
                                         [&](const auto &option) { return arg == option.first; });
        double pid = 0;
        if (number != std::end(numbers)) {
            if (!value(number->second))
                return false;
        } else if (arg == "--pid" && value(&pid))
            options->pid = static_cast<long>(pid);
        else if (arg == "--title" && i + 1 < argc)
            options->title = argv[++i];
        else if (arg == "--samples")
            options->samples = true;
        else if (arg == "--wait-mapped")
            options->wait_only = true;
        else
            return false;
    }
    return options->interval_ms > 0;
}

// The X display, closed when it goes.
struct DisplayHandle
{
    Display *display = XOpenDisplay(nullptr);
    ~DisplayHandle()
    {
        if (display)
            XCloseDisplay(display);
    }
    DisplayHandle() = default;
    DisplayHandle(const DisplayHandle &) = delete;
    DisplayHandle &operator=(const DisplayHandle &) = delete;
};

// One window property as 32-bit items (Xlib hands them over as longs).
std::vector<unsigned long> long_property(Display *display, Window window, Atom property, Atom type)
{
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type, &actual_format, &count,
                           &after, &data) == Success &&
        data && actual_format == 32) {
        const auto *longs = reinterpret_cast<const unsigned long *>(data);
        items.assign(longs, longs + count);
    }
    if (data)
        XFree(data);
    return items;
}

std::string text_property(Display *display, Window window, Atom property, Atom type)
{
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type, &actual_format, &count,
                           &after, &data) == Success &&
        data && actual_format == 8)
        text.assign(reinterpret_cast<const char *>(data), count);
    if (data)
        XFree(data);
    return text;
}

struct Atoms
{
    Atom wm_protocols;
    Atom net_wm_ping;
    Atom net_wm_pid;
    Atom net_wm_name;
    Atom utf8_string;
};

// The top-level window that takes _NET_WM_PING and belongs to the process
// (or has the title); None while there is none. Without a window manager the
// top-level windows are the root's children.
Window find_window(Display *display, const Atoms &atoms, const Options &options, bool *mapped)
{
    Window root_return = None;
    Window parent = None;
    Window *children = nullptr;
    unsigned int count = 0;
    Window found = None;
    *mapped = false;
    // A window can go between the listing and the look at its properties.
    auto previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == None; ++i) {
            const Window window = children[i];
            const std::vector<unsigned long> protocols = long_property(display, window, atoms.wm_protocols, XA_ATOM);
            if (std::find(protocols.begin(), protocols.end(), atoms.net_wm_ping) == protocols.end())
                continue;
            bool matches = false;
            if (options.pid > 0) {
                const std::vector<unsigned long> pid = long_property(display, window, atoms.net_wm_pid, XA_CARDINAL);
                matches = !pid.empty() && static_cast<long>(pid[0]) == options.pid;
            } else {
                std::string name = text_property(display, window, atoms.net_wm_name, atoms.utf8_string);
                if (name.empty())
                    name = text_property(display, window, XA_WM_NAME, XA_STRING);
                matches = name == options.title;
            }
            if (!matches)
                continue;
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, window, &attributes)) {
                found = window;
                *mapped = attributes.map_state == IsViewable;
            }
        }
    }
    if (children)
        XFree(children);
    XSync(display, False);
    XSetErrorHandler(previous);
    return found;
}

void send_ping(Display *display, const Atoms &atoms, Window window, unsigned long sequence)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atoms.wm_protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atoms.net_wm_ping);
    // The timestamp slot carries the sequence number; Qt sends it back unchanged.
    event.xclient.data.l[1] = static_cast<long>(sequence);
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Waits up to `timeout_ms` for X events, handing each ping answer to `answered`.
template <typename Answered>
void read_answers(Display *display, const Atoms &atoms, Window window, double timeout_ms, Answered answered)
{
    if (XPending(display) == 0) {
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        poll(&descriptor, 1, std::max(0, static_cast<int>(timeout_ms)));
    }
    while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != atoms.wm_protocols ||
            static_cast<Atom>(event.xclient.data.l[0]) != atoms.net_wm_ping ||
            static_cast<Window>(event.xclient.data.l[2]) != window)
            continue;
        answered(static_cast<unsigned long>(event.xclient.data.l[1]), now_ms());
    }
}

double percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return 0;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<size_t>(std::lround(p / 100.0 * static_cast<double>(sorted.size() - 1)));
    return sorted[std::min(rank, sorted.size() - 1)];
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse_options(argc, argv, &options)) {
        usage();
        return 2;
    }
    signal(SIGINT, request_stop);
    signal(SIGTERM, request_stop);

    DisplayHandle handle;
    Display *display = handle.display;
    if (!display) {
        std::fprintf(stderr, "wm_ping: cannot open display %s\n", XDisplayName(nullptr));
        return 2;
    }
    const Atoms atoms{XInternAtom(display, "WM_PROTOCOLS", False), XInternAtom(display, "_NET_WM_PING", False),
                      XInternAtom(display, "_NET_WM_PID", False), XInternAtom(display, "_NET_WM_NAME", False),
                      XInternAtom(display, "UTF8_STRING", False)};
    // Qt sends its answer to the root window with StructureNotify and
    // SubstructureRedirect; StructureNotify is the one a client other than
    // the window manager may select.
    XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);

    const double start = now_ms();
    const double start_real = realtime_ms();
    Window window = None;
    bool mapped = false;
    double mapped_at = -1;
    while (!stop_requested) {
        window = find_window(display, atoms, options, &mapped);
        if (window != None && (mapped || !options.wait_only))
            break;
        if (now_ms() - start > options.find_timeout_s * 1e3) {
            std::printf("wm_ping: no window after %.1f s\n", options.find_timeout_s);
            std::fflush(stdout);
            return 1;
        }
        read_answers(display, atoms, None, 5, [](unsigned long, double) {});
    }
    if (window == None)
        return 1;
    mapped_at = now_ms();

    if (options.wait_only) {
        // The first answer: the GUI thread has reached its event loop.
        send_ping(display, atoms, window, 1);
        double answered_at = -1;
        while (!stop_requested && answered_at < 0 && now_ms() - start < options.find_timeout_s * 1e3)
            read_answers(display, atoms, window, 50, [&](unsigned long, double at) { answered_at = at; });
        const double offset = options.since_epoch_ms > 0 ? start_real - options.since_epoch_ms : 0;
        std::printf("window=0x%lx mapped_ms=%.1f first_answer_ms=%.1f\n", window, mapped_at - start + offset,
                    answered_at < 0 ? -1.0 : answered_at - start + offset);
        std::fflush(stdout);
        return answered_at < 0 ? 1 : 0;
    }

    std::vector<double> sent_at;  // by sequence number - 1
    std::vector<double> delay_ms; // -1 while unanswered
    double last_slow_end = -1;
    auto answered = [&](unsigned long sequence, double at) {
        if (sequence == 0 || sequence > sent_at.size() || delay_ms[sequence - 1] >= 0)
            return;
        const double delay = at - sent_at[sequence - 1];
        delay_ms[sequence - 1] = delay;
        if (delay >= options.slow_ms)
            last_slow_end = std::max(last_slow_end, at - start);
    };
    double next = now_ms();
    const double end = options.duration_s > 0 ? start + options.duration_s * 1e3 : 0;
    while (!stop_requested && (end == 0 || now_ms() < end)) {
        const double now = now_ms();
        if (now >= next) {
            sent_at.push_back(now);
            delay_ms.push_back(-1);
            send_ping(display, atoms, window, sent_at.size());
            next += options.interval_ms;
            // Never a burst to catch up when this process itself was held.
            if (next < now)
                next = now + options.interval_ms;
        }
        read_answers(display, atoms, window, next - now_ms(), answered);
    }
    // The answers still due, for a while.
    const double grace_end = now_ms() + options.grace_s * 1e3;
    auto outstanding = [&] { return std::count(delay_ms.begin(), delay_ms.end(), -1.0); };
    while (outstanding() > 0 && now_ms() < grace_end)
        read_answers(display, atoms, window, grace_end - now_ms(), answered);

    // An unanswered ping counts with the time from its sending to the end:
    // the window was held at least that long.
    const double finished = now_ms();
    std::vector<double> delays;
    size_t answered_count = 0;
    for (size_t i = 0; i < delay_ms.size(); ++i) {
        answered_count += delay_ms[i] >= 0 ? 1 : 0;
        delays.push_back(delay_ms[i] >= 0 ? delay_ms[i] : finished - sent_at[i]);
    }
    const double longest = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
    if (options.samples)
        for (size_t i = 0; i < delay_ms.size(); ++i)
            std::printf("sample %zu %.1f %.3f\n", i + 1, sent_at[i] - start, delay_ms[i]);
    std::printf("pings=%zu answered=%zu unanswered=%zu p50_ms=%.2f p99_ms=%.2f max_ms=%.1f last_slow_end_ms=%.1f\n",
                sent_at.size(), answered_count, sent_at.size() - answered_count, percentile(delays, 50),
                percentile(delays, 99), longest, last_slow_end);
    std::fflush(stdout);
    return 0;
}
