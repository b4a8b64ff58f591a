/*
 * Records, for each process, when an X display first mapped one of its top-level windows. open()
 * connects through xcb, asks the root window for substructure notifications, looks up the
 * _NET_WM_PID atom and starts the clock. A QSocketNotifier on the connection's descriptor then
 * drives readEvents from the Qt event loop. For each MapNotify of a window that is not
 * override-redirect, readEvents asks windowPid for the window's _NET_WM_PID and stores the clock
 * reading under that pid once, calling onMapped the first time.
 */
#include "mapwatcher.h"

#include <QSocketNotifier>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

MapWatcher::MapWatcher(QObject *parent)
    : QObject(parent)
{ }

MapWatcher::~MapWatcher()
{
    // The notifier goes before the connection, so it never watches a descriptor that
    // xcb_disconnect has closed.
    delete m_notifier;
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool MapWatcher::open(const QString &display)
{
    // xcb_connect hands back a connection object even on failure, so xcb_connection_has_error is
    // what tells failure apart.
    m_connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (!m_connection || xcb_connection_has_error(m_connection))
        return false;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // The checked request lets xcb_request_check report a refusal here, instead of as a later
    // asynchronous error.
    xcb_void_cookie_t selected = xcb_change_window_attributes_checked(
        m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t *error = xcb_request_check(m_connection, selected)) {
        std::free(error);
        return false;
    }
    const char name[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
    if (!atom)
        return false;
    m_pidAtom = atom->atom;
    std::free(atom);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &MapWatcher::readEvents);
    m_clock.start();
    return true;
}

void MapWatcher::readEvents()
{
    // The notifier fires once per readable descriptor, so every queued event is drained here
    // without blocking.
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The top bit of response_type marks an event sent by another client; masking it counts
        // those maps too.
        if ((event->response_type & ~0x80) == XCB_MAP_NOTIFY) {
            // The time is read before the pid query, whose blocking round trip would otherwise be
            // counted in it.
            const qint64 at = m_clock.nsecsElapsed();
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            // Menus and tooltips bypass the window manager; a main window never does.
            if (!map->override_redirect) {
                const qint64 pid = windowPid(map->window);
                // Windows without a 32-bit pid come back as -1 and are skipped; later windows of a
                // known pid leave the first time in place.
                if (pid > 0 && !m_mapped.contains(pid)) {
                    m_mapped.insert(pid, at);
                    if (onMapped)
                        onMapped(pid);
                }
            }
        }
        // xcb allocates each event with malloc, so it is released with free whether it was used or
        // not.
        std::free(event);
    }
}

qint64 MapWatcher::windowPid(quint32 window) const
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    qint64 pid = -1;
    // A property holding one 32-bit value reads 4 bytes; any other length, or no reply, leaves -1.
    if (reply && xcb_get_property_value_length(reply) == 4)
        pid = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
    std::free(reply);
    return pid;
}
