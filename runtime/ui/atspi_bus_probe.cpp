/*
 * Probes for an accessibility bus. An AT_SPI_BUS_ADDRESS value is taken at face value; otherwise a
 * private session-bus connection asks whether org.a11y.Bus has an owner and is then closed.
 */
#include "runtime/ui/atspi_bus_probe.h"

#include <dbus/dbus.h>

#include <cstdlib>

namespace zarn_ui::a11y {

bool accessibility_bus_present()
{
    if (char const* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address)
        return true;
    char const* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!session || !*session)
        return false;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(session, &error);
    if (!connection) {
        dbus_error_free(&error);
        return false;
    }
    // Keeps a dropped connection from ending the process.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    bool present = false;
    // The connection must be registered with the bus before the bus answers its method calls.
    if (dbus_bus_register(connection, &error)) {
        // Asks whether the bus launcher runs without activating it: starting a bus nobody
        // listens on is exactly the cost the window must not pay.
        DBusMessage* call =
            dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "NameHasOwner");
        char const* name = "org.a11y.Bus";
        if (call && dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
            DBusMessage* reply =
                dbus_connection_send_with_reply_and_block(connection, call, 500, &error);
            dbus_bool_t owned = FALSE;
            if (reply &&
                dbus_message_get_args(reply, &error, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID))
                present = owned;
            if (reply)
                dbus_message_unref(reply);
        }
        if (call)
            dbus_message_unref(call);
    }
    dbus_error_free(&error);
    // A private connection is closed before its last reference is dropped, as libdbus requires.
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return present;
}

} // namespace zarn_ui::a11y
